/*
 * Writes a file in place through one descriptor, owned from constructor to destructor. Write moves
 * the descriptor's position and WriteAt leaves it alone, so the two can be mixed. Truncate sets
 * the length separately, and Sync waits until data and length are stored.
 */
#include "vantrel/io/FileWriteStreamOSX.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vantrel/io/FileDescriptorCalls.h"

namespace Vantrel::IO {

std::shared_ptr<IFileWriteStream> CreateFileWriteStream(const std::string& path) {
  return std::make_shared<FileWriteStreamOSX>(path);
}

// No O_TRUNC: callers overwrite in place and rely on the old content staying.
FileWriteStreamOSX::FileWriteStreamOSX(const std::string& path) : m_path(path) {
  m_fd = detail::open_or_throw(path, O_WRONLY | O_CREAT);
}

FileWriteStreamOSX::~FileWriteStreamOSX() { detail::close_quietly(m_fd); }

void FileWriteStreamOSX::Write(const uint8_t* data, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    // The system may take only part: if 4 of 10 bytes go out, the next call starts at data + 4
    // with 6 left.
    ssize_t n = ::write(m_fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) throw std::runtime_error("write failed for: " + m_path + ", fd:" + std::to_string(m_fd));
    done += static_cast<uint32_t>(n);
  }
}

void FileWriteStreamOSX::WriteAt(const uint8_t* data, uint32_t length, uint64_t offset) {
  uint32_t done = 0;
  while (done < length) {
    // The file offset advances together with the data pointer, because pwrite does not move the
    // position itself.
    ssize_t n = ::pwrite(m_fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("pwrite failed for: " + m_path + ", fd:" + std::to_string(m_fd));
    done += static_cast<uint32_t>(n);
  }
}

void FileWriteStreamOSX::Truncate(uint64_t length) {
  int result;
  do {
    // A length beyond off_t's range turns negative and is refused by ftruncate, so it ends in the
    // exception below.
    result = ::ftruncate(m_fd, static_cast<off_t>(length));
  } while (result == -1 && errno == EINTR);
  if (result == -1)
    throw std::runtime_error("ftruncate failed for: " + m_path + ", errno:" + std::to_string(errno));
}

void FileWriteStreamOSX::Sync() {
  int result;
  do {
    result = ::fdatasync(m_fd);
  } while (result == -1 && errno == EINTR);
  if (result == -1)
    throw std::runtime_error("fdatasync failed for: " + m_path + ", errno:" + std::to_string(errno));
}

// A zero length is skipped because sync_file_range takes 0 to mean everything from `offset` to the
// end of the file. The result is ignored, as befits a hint that must not throw.
void FileWriteStreamOSX::StartWriteBack(uint64_t offset, uint64_t length) noexcept {
#if defined(__linux__)
  // Queues the dirty pages for writing and returns; a failure only means the
  // next Sync finds more to write.
  if (length > 0)
    ::sync_file_range(m_fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

uint64_t FileWriteStreamOSX::Seek(uint64_t offset) { return detail::seek(m_fd, m_path, offset); }
uint64_t FileWriteStreamOSX::Tell() { return detail::tell(m_fd); }
uint64_t FileWriteStreamOSX::Size() { return detail::size(m_fd, m_path); }
int64_t FileWriteStreamOSX::CreatedAt() { return detail::created_at(m_fd, m_path); }
int64_t FileWriteStreamOSX::ModifiedAt() { return detail::modified_at(m_fd, m_path); }

}  // namespace Vantrel::IO
