#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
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

// 0 for a regular file; the errno value open_copy gives for anything else.
int copyable(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : ENOTSUP;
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

// Where the copy's data goes until it is complete: a new file beside the
// destination, so a rename can put it in place.
int create_copy_file(const std::string& destination, mode_t mode, std::string& path) {
  const auto slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -EIO;
    char name[40];
    std::snprintf(name, sizeof name, ".vantrel-copy-%016llx", static_cast<unsigned long long>(random));
    path = folder + name;
    // O_EXCL never opens what is there, a symbolic link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
  }
  return -EEXIST;
}

int sync_descriptor(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// 0 or an errno value. A file system that cannot sync a folder (EINVAL)
// keeps nothing to sync.
int sync_folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  if (sync_descriptor(dir.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

class LinuxFileCopier : public FileCopier {
 public:
  LinuxFileCopier(int source, int copy, std::string copy_path, std::string destination)
      : source_(source),
        copy_(copy),
        copy_path_(std::move(copy_path)),
        destination_(std::move(destination)) {}

  ~LinuxFileCopier() override {
    if (!placed_) ::unlink(copy_path_.c_str());
  }

  int64_t copy_chunk(uint64_t max_bytes) override {
    if (max_bytes == 0) return 0;
    if (offset_ >= data_end_) {
      const int64_t skipped = find_data(max_bytes);
      // A hole skipped, an error, or nothing left.
      if (skipped != 0 || data_end_ <= offset_) return skipped;
    }
    const int64_t n = copy_range(std::min<uint64_t>(max_bytes, data_end_ - offset_));
    if (n > 0) offset_ += static_cast<uint64_t>(n);
    return n;  // 0: the end of the source, also one that shrank meanwhile
  }

  int finish() override {
    // A trailing hole has no data to write: the length says where it ends.
    if (::ftruncate(copy_.get(), static_cast<off_t>(offset_)) != 0) return errno;
    // On disk before it takes the destination's name: a crash after the
    // rename must not leave an empty or partial file under that name.
    if (sync_descriptor(copy_.get()) != 0) return errno;
    if (::close(copy_.release()) != 0) return errno;
    if (::rename(copy_path_.c_str(), destination_.c_str()) != 0) return errno;
    placed_ = true;
    // The rename itself lasts once the folder is synced. The new data is in
    // place whatever this answers.
    return sync_folder_of(copy_path_);
  }

 private:
  static constexpr uint64_t kNoHoles = std::numeric_limits<uint64_t>::max();

  // Moves to the next data at or after offset_. Returns the length of the
  // hole skipped (at most max_bytes), -errno, or 0 with data_end_ past
  // offset_ when offset_ is at data (data_end_ marks where it ends), not past
  // it at the end of the source.
  int64_t find_data(uint64_t max_bytes) {
    if (!seek_holes_) {
      data_end_ = kNoHoles;
      return 0;
    }
    const off_t data = ::lseek(source_.get(), static_cast<off_t>(offset_), SEEK_DATA);
    if (data < 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
      seek_holes_ = false;  // the file system keeps no holes
      data_end_ = kNoHoles;
      return 0;
    }
    uint64_t next_data = 0;
    if (data < 0) {
      if (errno != ENXIO) return -errno;
      // No data past offset_: the rest up to the length is a hole.
      struct stat st {};
      if (::fstat(source_.get(), &st) != 0) return -errno;
      next_data = std::max<uint64_t>(static_cast<uint64_t>(st.st_size), offset_);
      if (next_data == offset_) {
        data_end_ = offset_;
        return 0;
      }
    } else {
      next_data = static_cast<uint64_t>(data);
    }
    if (next_data > offset_) {
      const uint64_t hole = std::min(max_bytes, next_data - offset_);
      offset_ += hole;
      data_end_ = offset_;
      return static_cast<int64_t>(hole);
    }
    const off_t hole = ::lseek(source_.get(), data, SEEK_HOLE);
    if (hole < 0) return -errno;
    data_end_ = static_cast<uint64_t>(hole);
    return 0;
  }

  // Copies up to `count` bytes at offset_ to the same offset of the copy.
  int64_t copy_range(uint64_t count) {
    if (count == 0) return 0;
    if (use_copy_range_) {
      for (;;) {
        loff_t in = static_cast<loff_t>(offset_);
        loff_t out = static_cast<loff_t>(offset_);
        const ssize_t n = ::copy_file_range(source_.get(), &in, copy_.get(), &out, static_cast<size_t>(count), 0);
        if (n > 0) return n;
        // Some file systems answer 0 where they cannot copy in the kernel:
        // reading finds out whether this really is the end.
        if (n == 0) {
          use_copy_range_ = false;
          break;
        }
        if (errno == EINTR) continue;
        // Not offered between these files: fall back to reading and writing.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return -errno;
        use_copy_range_ = false;
        break;
      }
    }
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(count, kMaxBuffer)));
    ssize_t got;
    do {
      got = ::pread(source_.get(), buffer_.data(), std::min<size_t>(buffer_.size(), count),
                    static_cast<off_t>(offset_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got < 0 ? -errno : 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(copy_.get(), buffer_.data() + done, static_cast<size_t>(got - done),
                                   static_cast<off_t>(offset_) + done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      done += put;
    }
    return got;
  }

  static constexpr uint64_t kMaxBuffer = uint64_t{1} << 20;

  Descriptor source_;
  Descriptor copy_;
  std::string copy_path_;
  std::string destination_;
  uint64_t offset_ = 0;    // next byte of the source to copy
  uint64_t data_end_ = 0;  // end of the data run offset_ lies in
  bool seek_holes_ = true;
  bool use_copy_range_ = true;
  bool placed_ = false;
  std::vector<char> buffer_;
};

class LinuxWritableFile : public WritableFile {
 public:
  explicit LinuxWritableFile(int fd) : fd_(fd) {}

  int write(const char* data, size_t size) override {
    if (fd_.get() < 0) return EBADF;
    while (size > 0) {
      const ssize_t put = ::write(fd_.get(), data, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += put;
      size -= static_cast<size_t>(put);
    }
    return 0;
  }

  int sync() override {
    if (fd_.get() < 0) return EBADF;
    return sync_descriptor(fd_.get()) == 0 ? 0 : errno;
  }

  int close() override {
    if (fd_.get() < 0) return EBADF;
    // The descriptor is gone whatever close answers: never closed twice.
    return ::close(fd_.release()) == 0 ? 0 : errno;
  }

 private:
  Descriptor fd_;
};

class LinuxFileSystem : public FileSystem {
 private:
  static int info_at(int folder, const char* path, ItemInfo& info) {
    struct statx sx {};
    if (::statx(folder, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
    info.kind = kind_of(sx.stx_mode);
    info.size = sx.stx_size;
    info.modified_seconds = sx.stx_mtime.tv_sec;
    info.birth_seconds.reset();
    if (sx.stx_mask & STATX_BTIME) info.birth_seconds = sx.stx_btime.tv_sec;
    return 0;
  }

  // Calls `each` with the open folder's descriptor and every name in it but
  // "." and "..". 0 or an errno value.
  template <typename Each>
  static int list(const std::string& path, Each each) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return errno;
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      each(::dirfd(folder), name);
    }
    ::closedir(folder);
    return error;
  }

 public:
  int item_info(const std::string& path, ItemInfo& info) override { return info_at(AT_FDCWD, path.c_str(), info); }

  int file_size(const std::string& path, uint64_t& size) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int make_directory(const std::string& path, uint32_t mode) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  }

  int create_file(const std::string& path) override {
    int error = 0;
    // The new file is closed again at once.
    return open_new_file(path, 0666, error) ? 0 : error;
  }

  std::unique_ptr<WritableFile> open_new_file(const std::string& path, uint32_t mode, int& error) override {
    // O_EXCL never opens what is there, a symbolic link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    error = 0;
    return std::make_unique<LinuxWritableFile>(fd);
  }

  int set_mode(const std::string& path, uint32_t mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  }

  int remove_item(const std::string& path) override {
    // Files are the common case: one call; a folder answers EISDIR.
    if (::unlink(path.c_str()) == 0) return 0;
    if (errno != EISDIR) return errno;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
  }

  int rename_no_replace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return rename_by_link(from, to);
  }

  int list_directory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    return list(path, [&](int, const char* name) { names.emplace_back(name); });
  }

  int list_directory_items(const std::string& path, std::vector<DirectoryItem>& items) override {
    items.clear();
    return list(path, [&](int folder, const char* name) {
      DirectoryItem& item = items.emplace_back();
      item.name = name;
      item.error = info_at(folder, name, item.info);
    });
  }

  int set_modified_time(const std::string& path, int64_t seconds) override {
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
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
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    error = copyable(source_stat.st_mode);
    if (error != 0) return nullptr;
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat destination_stat {};
    if (::lstat(destination.c_str(), &destination_stat) == 0) {
      if (!S_ISLNK(destination_stat.st_mode)) {
        error = copyable(destination_stat.st_mode);
        if (error != 0) return nullptr;
        mode = destination_stat.st_mode & 0777;
        keep_mode = true;
      }
      // The source under another name (a link to it included) would lose its
      // data to the copy's rename.
      struct stat target {};
      if (::stat(destination.c_str(), &target) == 0 && target.st_dev == source_stat.st_dev &&
          target.st_ino == source_stat.st_ino) {
        error = EINVAL;
        return nullptr;
      }
    } else if (errno != ENOENT) {
      error = errno;
      return nullptr;
    }
    std::string copy_path;
    const int out = create_copy_file(destination, mode, copy_path);
    if (out < 0) {
      error = -out;
      return nullptr;
    }
    // The umask narrowed the mode at creation; an existing destination's
    // bits are kept as they were.
    if (keep_mode) ::fchmod(out, mode);
    error = 0;
    return std::make_unique<LinuxFileCopier>(source_fd.release(), out, std::move(copy_path), destination);
  }
};

}  // namespace

int rename_by_link(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EINVAL;
  // link() refuses an existing name, a dangling symbolic link included.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

std::shared_ptr<FileSystem> make_linux_file_system() { return std::make_shared<LinuxFileSystem>(); }

}  // namespace Vantrel::Platform
