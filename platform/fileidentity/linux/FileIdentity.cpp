#include "platform/fileidentity/FileIdentity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
// The inode's generation number: file systems that keep one (ext4, XFS,
// btrfs) give a reused inode a new one. 0 where there is none.
uint64_t generation(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  int value = 0;
  const bool known = ::ioctl(fd, FS_IOC_GETVERSION, &value) == 0;
  ::close(fd);
  return known ? static_cast<uint32_t>(value) : 0;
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
  // Birth times are only as fine as the kernel's coarse clock (milliseconds),
  // and inodes are reused at once: the generation tells such twins apart.
  h = mix(h ^ generation(path));
  *identity = h;
  return 0;
}

int file_version(const std::string& path, FileVersion* version) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &stx) != 0) return errno;
  version->device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  version->inode = stx.stx_ino;
  version->size = stx.stx_size;
  version->modifiedSeconds = stx.stx_mtime.tv_sec;
  version->modifiedNanoseconds = stx.stx_mtime.tv_nsec;
  version->changedSeconds = stx.stx_ctime.tv_sec;
  version->changedNanoseconds = stx.stx_ctime.tv_nsec;
  version->mode = stx.stx_mode;
  version->owner = stx.stx_uid;
  version->group = stx.stx_gid;
  version->links = stx.stx_nlink;
  return 0;
}

bool same_content(const FileVersion& before, const FileVersion& now) {
  if (before.device != now.device || before.inode != now.inode || before.size != now.size ||
      before.modifiedSeconds != now.modifiedSeconds || before.modifiedNanoseconds != now.modifiedNanoseconds) {
    return false;
  }
  const bool status_changed =
      before.mode != now.mode || before.owner != now.owner || before.group != now.group || before.links != now.links;
  return status_changed ||
         (before.changedSeconds == now.changedSeconds && before.changedNanoseconds == now.changedNanoseconds);
}

}  // namespace Vantrel::Platform
