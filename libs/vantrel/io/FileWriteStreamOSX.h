#pragma once
// The write stream over a POSIX file descriptor; no buffering in user space.
// Use CreateFileWriteStream. Not thread-safe: one thread at a time.
#include "vantrel/io/FileStream.h"

namespace Vantrel::IO {

class FileWriteStreamOSX : public IFileWriteStream {
 public:
  explicit FileWriteStreamOSX(const std::string& path);
  ~FileWriteStreamOSX() override;
  FileWriteStreamOSX(const FileWriteStreamOSX&) = delete;
  FileWriteStreamOSX& operator=(const FileWriteStreamOSX&) = delete;

  void Write(const uint8_t* data, uint32_t length) override;
  void WriteAt(const uint8_t* data, uint32_t length, uint64_t offset) override;
  void Truncate(uint64_t length) override;
  void Sync() override;
  void StartWriteBack(uint64_t offset, uint64_t length) noexcept override;
  uint64_t Seek(uint64_t offset) override;
  uint64_t Tell() override;
  uint64_t Size() override;
  std::string Path() override { return m_path; }
  int64_t CreatedAt() override;
  int64_t ModifiedAt() override;

 private:
  int m_fd = -1;
  std::string m_path;
};

}  // namespace Vantrel::IO
