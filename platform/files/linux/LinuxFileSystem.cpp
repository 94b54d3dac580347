#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/linux/LinuxFileSystem.h"

namespace Vantrel::Platform {

namespace {

constexpr const char* kAttributeNamespace = "user.";

ItemKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return ItemKind::File;
  if (S_ISDIR(mode)) return ItemKind::Directory;
  if (S_ISLNK(mode)) return ItemKind::SymbolicLink;
  return ItemKind::Other;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class LinuxFileCopier : public FileCopier {
 public:
  LinuxFileCopier(int source, int destination) : source_(source), destination_(destination) {}

  int64_t copy_chunk(uint64_t max_bytes) override {
    if (use_copy_range_) {
      const ssize_t n = ::copy_file_range(source_.get(), nullptr, destination_.get(), nullptr,
                                          static_cast<size_t>(max_bytes), 0);
      if (n >= 0) return n;
      // Not offered between these files: fall back to reading and writing.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return -errno;
      use_copy_range_ = false;
    }
    buffer_.resize(static_cast<size_t>(max_bytes));
    ssize_t got;
    do {
      got = ::read(source_.get(), buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got < 0 ? -errno : 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(destination_.get(), buffer_.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      done += put;
    }
    return got;
  }

 private:
  Descriptor source_;
  Descriptor destination_;
  bool use_copy_range_ = true;
  std::vector<char> buffer_;
};

class LinuxFileSystem : public FileSystem {
 public:
  int item_info(const std::string& path, ItemInfo& info) override {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
      return errno;
    }
    info.kind = kind_of(sx.stx_mode);
    info.size = sx.stx_size;
    info.modified_seconds = sx.stx_mtime.tv_sec;
    info.birth_seconds.reset();
    if (sx.stx_mask & STATX_BTIME) info.birth_seconds = sx.stx_btime.tv_sec;
    return 0;
  }

  int file_size(const std::string& path, uint64_t& size) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int make_directory(const std::string& path) override {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  }

  int create_file(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }

  int remove_item(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    return rc == 0 ? 0 : errno;
  }

  int read_attribute(const std::string& path, const std::string& name, std::string& value) override {
    const std::string full = kAttributeNamespace + name;
    for (;;) {
      const ssize_t size = ::lgetxattr(path.c_str(), full.c_str(), nullptr, 0);
      if (size < 0) return errno;
      value.resize(static_cast<size_t>(size));
      const ssize_t got = ::lgetxattr(path.c_str(), full.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        return 0;
      }
      if (errno != ERANGE) return errno;  // ERANGE: it grew in between; ask again
    }
  }

  int write_attribute(const std::string& path, const std::string& name, const std::string& value) override {
    const std::string full = kAttributeNamespace + name;
    return ::lsetxattr(path.c_str(), full.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
  }

  std::unique_ptr<FileCopier> open_copy(const std::string& source, const std::string& destination,
                                        int& error) override {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      error = errno;
      return nullptr;
    }
    Descriptor source_fd(in);
    struct stat source_stat {};
    if (::fstat(in, &source_stat) != 0) {
      error = errno;
      return nullptr;
    }
    // An existing destination is opened without truncation first: when it is
    // the source itself it must keep its data.
    bool created = true;
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno == EEXIST) {
      created = false;
      out = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (out < 0) {
      error = errno;
      return nullptr;
    }
    Descriptor destination_fd(out);
    struct stat destination_stat {};
    error = 0;
    if (::fstat(out, &destination_stat) != 0) {
      error = errno;
    } else if (source_stat.st_dev == destination_stat.st_dev && source_stat.st_ino == destination_stat.st_ino) {
      error = EINVAL;
    } else if (!created && ::ftruncate(out, 0) != 0) {
      error = errno;
    }
    if (error != 0) {
      if (created) ::unlink(destination.c_str());
      return nullptr;
    }
    return std::make_unique<LinuxFileCopier>(source_fd.release(), destination_fd.release());
  }
};

}  // namespace

std::shared_ptr<FileSystem> make_linux_file_system() { return std::make_shared<LinuxFileSystem>(); }

}  // namespace Vantrel::Platform
