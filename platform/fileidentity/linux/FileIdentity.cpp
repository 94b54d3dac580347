#include "platform/fileidentity/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace Vantrel::Platform {

namespace {
// splitmix64's finaliser: spreads every input bit over the result.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
}  // namespace

int file_identity(const std::string& path, uint64_t* identity) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &stx) != 0) return errno;
  // Without a birth time an inode number alone could be reused by the next
  // file; the status change time then stands in (it moves on writes, so a
  // resumed file looks new: safe, only slower).
  const struct statx_timestamp& born = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  uint64_t h = mix(makedev(stx.stx_dev_major, stx.stx_dev_minor));
  h = mix(h ^ stx.stx_ino);
  h = mix(h ^ static_cast<uint64_t>(born.tv_sec));
  h = mix(h ^ born.tv_nsec);
  *identity = h;
  return 0;
}

}  // namespace Vantrel::Platform
