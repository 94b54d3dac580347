#pragma once
// The log file: an append-only file with a write buffer of its own. Created
// with mode 0600, since lines can carry user data next to masked secrets.
// Data reaches the operating system when the buffer fills or on flush();
// nothing here forces it to disk.
//
// Not thread-safe: only the logging system's worker uses it (and the owner
// after the worker has been joined).
#include <string>
#include <string_view>

namespace Log {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` for appending, creating it (mode 0600) when missing. Closes
  // a file that is open first. Returns false, and leaves the file failed,
  // when it cannot be opened.
  bool open(const std::string& path);

  // Flushes and closes. Returns false, leaving the file failed, when there
  // was no open file or the buffered data could not be written.
  bool close();

  bool is_open() const { return fd_ >= 0; }
  // A write or close has failed since the last successful open.
  bool failed() const { return failed_; }
  // Usable for appending: open and not failed.
  bool good() const { return fd_ >= 0 && !failed_; }

  void append(std::string_view bytes);
  // Hands the buffered bytes to the operating system.
  void flush();

 private:
  void write_out(const char* data, size_t size);

  static constexpr size_t kBufferSize = 64 * 1024;
  int fd_ = -1;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace Log
