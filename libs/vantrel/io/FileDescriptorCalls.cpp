/*
 * Wraps the descriptor calls that the read and write streams have in common, turning most failures
 * into exceptions that name the path. The functions keep no state: the caller owns the descriptor
 * from open_or_throw and must pass it to close_quietly.
 */
#include "vantrel/io/FileDescriptorCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/files/OpenFileTimes.h"

namespace Vantrel::IO::detail {

int open_or_throw(const std::string& path, int flags) {
  int fd;
  do {
    // The mode counts only when `flags` holds O_CREAT, and the umask reduces it.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) throw std::runtime_error("open failed for: " + path + ", errno:" + std::to_string(errno));
  return fd;
}

void close_quietly(int fd) {
  // A close interrupted by a signal has still released the descriptor on Linux.
  if (fd >= 0) ::close(fd);
}

uint64_t seek(int fd, const std::string& path, uint64_t offset) {
  // An offset beyond off_t's range becomes negative and is refused by lseek.
  off_t result = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (result == -1 || static_cast<uint64_t>(result) != offset)
    throw std::runtime_error("lseek failed for: " + path + ", with:" + std::to_string(result == -1 ? errno : 0));
  return offset;
}

// A failed lseek returns -1, which the cast turns into all ones instead of an exception.
uint64_t tell(int fd) { return static_cast<uint64_t>(::lseek(fd, 0, SEEK_CUR)); }

// Moves the descriptor to the end and back: at position 10 of a 100-byte file it goes to 100,
// returns to 10 and gives 100. If tell failed, its all-ones value becomes offset -1, which seek
// refuses with an exception.
uint64_t size(int fd, const std::string& path) {
  uint64_t position = tell(fd);
  uint64_t end = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
  seek(fd, path, position);
  return end;
}

int64_t created_at(int fd, const std::string& path) {
  int64_t seconds = 0;
  if (int error = Platform::file_birth_time(fd, &seconds))
    throw std::runtime_error("stat failed for: " + path + ", with:" + std::to_string(error));
  return seconds;
}

int64_t modified_at(int fd, const std::string& path) {
  int64_t seconds = 0;
  if (int error = Platform::file_modified_time(fd, &seconds))
    throw std::runtime_error("stat failed for: " + path + ", with:" + std::to_string(error));
  return seconds;
}

}  // namespace Vantrel::IO::detail
