/*
 * Gathers appended bytes in a 64 KiB string and hands them to write(2) when the next piece would
 * not fit, on flush() or on close(). Failures there only set failed_, which the next open()
 * resets.
 */
#include "vantrel/diagnostic/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Log {

LogFile::~LogFile() {
  if (fd_ >= 0) close();
}

bool LogFile::open(const std::string& path) {
  if (fd_ >= 0) close();
  buffer_.clear();
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  failed_ = fd_ < 0;
  if (!failed_) buffer_.reserve(kBufferSize);
  return !failed_;
}

bool LogFile::close() {
  if (fd_ < 0) {
    failed_ = true;
    return false;
  }
  flush();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  buffer_.clear();
  return !failed_;
}

void LogFile::append(std::string_view bytes) {
  if (fd_ < 0) return;
  // Flushing first keeps the order: 65,000 buffered bytes plus 600 exceed 65,536.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    flush();
    if (bytes.size() >= kBufferSize) {
      write_out(bytes.data(), bytes.size());
      return;
    }
  }
  buffer_.append(bytes);
}

void LogFile::flush() {
  if (fd_ < 0 || buffer_.empty()) return;
  write_out(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void LogFile::write_out(const char* data, size_t size) {
  // write may take fewer bytes than asked, so the rest is offered again.
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace Log
