/*
 * Copies one file in pieces on the calling thread, while another thread may cancel through the
 * shared handle. CopyFileWithProgress builds the copy object, publishes it as the handle and then
 * runs it. Run pulls pieces from the file system's copier until the data ends, an error comes back
 * or the cancel flag is seen. The flag is atomic because it is the state that Cancel sets from
 * other threads.
 */
#include "vantrel/io/FileCopy.h"

#include "platform/env/Env.h"

#include <cerrno>
#include <stdexcept>

namespace Vantrel::FS {

OSXCopyFileWithProgress::OSXCopyFileWithProgress(const std::string& destination, const std::string& source,
                                                 CopyProgress progress, std::shared_ptr<Platform::FileSystem> files)
    : destination_(destination), source_(source), progress_(std::move(progress)), files_(std::move(files)) {
  if (files_->file_size(source_, total_) != 0) throw std::runtime_error("Could not determine size of " + source_);
}

void OSXCopyFileWithProgress::fail(int error) const {
  throw std::runtime_error("Copy file from " + source_ + " to " + destination_ +
                           " resulted with code: -1 errno: " + std::to_string(error));
}

void OSXCopyFileWithProgress::Run() {
  int error = 0;
  auto copier = files_->open_copy(source_, destination_, error);
  if (!copier) fail(error);
  // The data goes to a new file that replaces the destination only when the
  // copy is whole; dropping the copier before that deletes it.
  try {
    uint64_t copied = 0;
    for (;;) {
      // Checked before each piece, so a cancel takes effect at the next piece and, if seen here,
      // also keeps finish() from running.
      if (cancelled_.load()) {
        error = ECANCELED;
        break;
      }
      const int64_t count = copier->copy_chunk(kCopyChunkBytes);
      // A negative count is a negated errno: -28 becomes error 28.
      if (count < 0) {
        error = static_cast<int>(-count);
        break;
      }
      if (count == 0) {
        error = copier->finish();
        break;
      }
      copied += static_cast<uint64_t>(count);
      if (progress_) progress_(copied, total_);
    }
  } catch (...) {
    copier.reset();
    throw;
  }
  copier.reset();
  if (error != 0) fail(error);
  if (progress_) progress_(total_, total_);
  // The handle may keep this object long after the run, so the callback and whatever it captured
  // are released now.
  progress_ = nullptr;
}

void CopyFileWithProgress(const std::string& destination, const std::string& source, const CopyProgress& progress,
                          std::shared_ptr<CopyHandle>& handle) {
  CopyFileWithProgress(destination, source, progress, handle, Platform::Env::current().file_system());
}

void CopyFileWithProgress(const std::string& destination, const std::string& source, const CopyProgress& progress,
                          std::shared_ptr<CopyHandle>& handle, std::shared_ptr<Platform::FileSystem> files) {
  auto copy = std::make_shared<OSXCopyFileWithProgress>(destination, source, progress, std::move(files));
  // Assigned only after the constructor has read the size, so a failure there leaves the caller's
  // handle as it was.
  handle = copy;
  copy->Run();
}

}  // namespace Vantrel::FS
