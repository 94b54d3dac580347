/*
 * Keeps a small memory-mapped record in a private per-user folder, one file per destination path.
 * The constructor derives the path, opens and checks the folder, opens the file relative to that
 * folder's descriptor, sizes it and maps it. Callers then read and write through the mapping,
 * flush() forces it to disk, and remove() unmaps before deleting. Both descriptors stay open until
 * destruction.
 */
#include "vantrel/codec/DownloadTrackingFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "vantrel/crypto/filters/Digest.h"
#include "vantrel/crypto/filters/Hex.h"

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " failed for: " + path + ", errno:" + std::to_string(errno));
}

std::string temporaryFolder() {
  // The first variable that is set and not empty decides: if it names no folder this throws
  // instead of trying the next one.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      struct stat st {};
      if (::stat(value, &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(std::string("The temporary folder is not a folder: ") + value);
      return value;
    }
  }
  return "/tmp";
}

int openFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("open", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    fail("fstat", path);
  }
  // Anybody else able to enter or write this folder could swap our files.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    throw std::runtime_error("The tracking folder is not private to this user: " + path);
  }
  return fd;
}

}  // namespace

std::string DownloadTrackingFile::folder() {
  const std::string path = temporaryFolder() + "/vantrel-" + std::to_string(::geteuid());
  ::close(openFolder(path));
  return path;
}

std::string DownloadTrackingFile::pathFor(const std::string& destination) {
  return folder() + "/" + [&] {
    sha1_digest digest;
    digest.update(destination.data(), destination.size());
    unsigned char out[sha1_digest::kSize];
    digest.final(out);
    return hex_encode(out, sizeof out);
  }() + ".dtrack.vantrel";
}

DownloadTrackingFile::DownloadTrackingFile(const std::string& destination, uint64_t segmentCount, bool mayKeep) {
  m_path = pathFor(destination);
  m_name = m_path.substr(m_path.rfind('/') + 1);
  const std::string folderPath = m_path.substr(0, m_path.rfind('/'));
  try {
    m_folder = openFolder(folderPath);
    m_fd = ::openat(m_folder, m_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) fail("open", m_path);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) fail("fstat", m_path);
    // A second hard link would let the truncation below wipe a file that is also known under
    // another name.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
      throw std::runtime_error("The tracking file is not a plain file of this user: " + m_path);
    if ((st.st_mode & 077) != 0 && ::fchmod(m_fd, 0600) != 0) fail("fchmod", m_path);

    m_length = static_cast<std::size_t>(fileSize(segmentCount));
    m_kept = mayKeep && static_cast<uint64_t>(st.st_size) == m_length;
    // Cutting to 0 first is what clears old content: with 3 segments the length is 56 + 3 * 16 =
    // 104, and resizing a 104-byte file straight to 104 would leave its bytes in place.
    if (!m_kept && (::ftruncate(m_fd, 0) != 0 || ::ftruncate(m_fd, static_cast<off_t>(m_length)) != 0))
      fail("ftruncate", m_path);

    m_map = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    // MAP_FAILED is not null, so it is reset before the handler's unmap() tests the pointer.
    if (m_map == MAP_FAILED) {
      m_map = nullptr;
      throw std::runtime_error("Unable to open tracking file");
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so everything acquired so far is
    // released here.
    unmap();
    if (m_fd >= 0) ::close(m_fd);
    if (m_folder >= 0) ::close(m_folder);
    throw;
  }
}

DownloadTrackingFile::~DownloadTrackingFile() {
  unmap();
  if (m_fd >= 0) ::close(m_fd);
  if (m_folder >= 0) ::close(m_folder);
}

void DownloadTrackingFile::unmap() noexcept {
  if (m_map != nullptr) ::munmap(m_map, m_length);
  // Clearing the pointer makes a repeated call harmless, as when destruction follows remove(), and
  // turns a later flush() into a no-op.
  m_map = nullptr;
}

void DownloadTrackingFile::flush() {
  if (m_map != nullptr && ::msync(m_map, m_length, MS_SYNC) != 0) fail("msync", m_path);
}

void DownloadTrackingFile::remove() {
  unmap();
  // A file that is already gone counts as removed.
  if (::unlinkat(m_folder, m_name.c_str(), 0) != 0 && errno != ENOENT) fail("unlink", m_path);
}
