/*
 * Reads whole-second times from an open descriptor; on failure the errno value is returned and the
 * output stays unwritten.
 */
#include "platform/files/OpenFileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace Vantrel::Platform {

int file_modified_time(int fd, int64_t* seconds) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return 0;
}

int file_birth_time(int fd, int64_t* seconds) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_CTIME, &stx) != 0) return errno;
  // A file system may report no birth time; then the earlier of mtime and ctime is used: 250 and
  // 100 give 100.
  if (stx.stx_mask & STATX_BTIME)
    *seconds = stx.stx_btime.tv_sec;
  else
    *seconds = std::min(stx.stx_mtime.tv_sec, stx.stx_ctime.tv_sec);
  return 0;
}

}  // namespace Vantrel::Platform
