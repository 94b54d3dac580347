/*
 * Reads a file through one descriptor that the stream opens in its constructor and closes in its
 * destructor. Read fills a buffer that the stream owns and reuses, while the position lives in the
 * descriptor, so Read, Seek and Tell all act on the same one.
 */
#include "vantrel/io/FileReadStreamOSX.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vantrel/io/FileDescriptorCalls.h"

namespace Vantrel::IO {

std::shared_ptr<IFileReadStream> CreateFileReadStream(const std::string& path) {
  return std::make_shared<FileReadStreamOSX>(path);
}

FileReadStreamOSX::FileReadStreamOSX(const std::string& path) : m_path(path) {
  m_fd = detail::open_or_throw(path, O_RDONLY);
}

FileReadStreamOSX::~FileReadStreamOSX() { detail::close_quietly(m_fd); }

const uint8_t* FileReadStreamOSX::Read(uint32_t size, uint32_t* got) {
  *got = 0;
  if (m_buffer.size() < size) m_buffer.resize(size);
  // One read may return less than asked, so the loop goes on until the request is full or read
  // gives 0 at the end. With 60 bytes left and `size` 100, it stores 60, then sees 0 and stops.
  while (*got < size) {
    ssize_t n = ::read(m_fd, m_buffer.data() + *got, size - *got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("read failed for: " + m_path + ", errno:" + std::to_string(errno));
    }
    *got += static_cast<uint32_t>(n);
  }
  return *got > 0 ? m_buffer.data() : nullptr;
}

uint64_t FileReadStreamOSX::Seek(uint64_t offset) { return detail::seek(m_fd, m_path, offset); }
uint64_t FileReadStreamOSX::Tell() { return detail::tell(m_fd); }
uint64_t FileReadStreamOSX::Size() { return detail::size(m_fd, m_path); }
int64_t FileReadStreamOSX::CreatedAt() { return detail::created_at(m_fd, m_path); }
int64_t FileReadStreamOSX::ModifiedAt() { return detail::modified_at(m_fd, m_path); }

}  // namespace Vantrel::IO
