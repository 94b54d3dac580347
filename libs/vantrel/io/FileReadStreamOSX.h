#pragma once
// The read stream over a POSIX file descriptor. Use CreateFileReadStream.
// Not thread-safe: one thread at a time.
#include <vector>

#include "vantrel/io/FileStream.h"

namespace Vantrel::IO {

class FileReadStreamOSX : public IFileReadStream {
 public:
  explicit FileReadStreamOSX(const std::string& path);
  ~FileReadStreamOSX() override;
  FileReadStreamOSX(const FileReadStreamOSX&) = delete;
  FileReadStreamOSX& operator=(const FileReadStreamOSX&) = delete;

  const uint8_t* Read(uint32_t size, uint32_t* got) override;
  uint64_t Seek(uint64_t offset) override;
  uint64_t Tell() override;
  uint64_t Size() override;
  int64_t CreatedAt() override;
  int64_t ModifiedAt() override;
  void SetLowPriority(bool) override {}
  std::string Path() override { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
  std::vector<uint8_t> m_buffer;  // only grows, so equal-sized reads allocate once
};

}  // namespace Vantrel::IO
