#pragma once
// Copies a file's data with progress reports, on the calling thread, and lets
// another thread cancel the copy through a handle.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/files/FileSystem.h"

namespace Vantrel::FS {

// Bytes copied so far, and the source's size when the copy was set up.
using CopyProgress = std::function<void(uint64_t copied, uint64_t total)>;

// The data moves in pieces of this size; progress is reported after each.
inline constexpr uint64_t kCopyChunkBytes = uint64_t{1} << 20;

// A running copy. Cancel may be called from any thread, also from the progress
// callback and after the copy has ended (then it does nothing).
class CopyHandle {
 public:
  virtual ~CopyHandle() = default;
  virtual void Cancel() = 0;
};

class OSXCopyFileWithProgress : public CopyHandle {
 public:
  // Reads the source's size (following links). Throws std::runtime_error
  // "Could not determine size of <source>" when it cannot.
  OSXCopyFileWithProgress(const std::string& destination, const std::string& source, CopyProgress progress,
                          std::shared_ptr<Platform::FileSystem> files);

  void Cancel() override { cancelled_.store(true); }

  // Copies the data; see CopyFileWithProgress. Call once.
  void Run();

 private:
  [[noreturn]] void fail(int error) const;

  std::string destination_;
  std::string source_;
  CopyProgress progress_;
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<Platform::FileSystem> files_;
  uint64_t total_ = 0;
};

// Copies the data of `source` (a regular file, holes kept) to `destination`.
// The data is written to a new file beside the destination, which takes the
// destination's name in one rename once the copy is whole: an existing file
// there (keeping its permission bits) or a symbolic link (the link is
// replaced, its target never written) is replaced only then. The copy object
// is put into `handle` before any data moves, so that its holder can Cancel
// it; the handle keeps it after the call. `progress` (may be empty) runs on
// the calling thread after each piece with (copied, total), and once more
// with (total, total) when the copy succeeded.
//
// Throws std::runtime_error "Could not determine size of <source>" (handle
// untouched) when the source is missing, and "Copy file from <source> to
// <destination> resulted with code: -1 errno: <errno>" when the copy fails or
// is cancelled (errno ECANCELED). A source that is not a regular file (a FIFO,
// a device) fails with ENOTSUP, as does an existing destination that is
// neither a regular file nor a symbolic link; a folder on either side with
// EISDIR; a destination that is the source itself with EINVAL. An exception from `progress` passes on. On
// every failure the destination is left as it was and the new file deleted.
void CopyFileWithProgress(const std::string& destination, const std::string& source, const CopyProgress& progress,
                          std::shared_ptr<CopyHandle>& handle);
void CopyFileWithProgress(const std::string& destination, const std::string& source, const CopyProgress& progress,
                          std::shared_ptr<CopyHandle>& handle, std::shared_ptr<Platform::FileSystem> files);

}  // namespace Vantrel::FS
