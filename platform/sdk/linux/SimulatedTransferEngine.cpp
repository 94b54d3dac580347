#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/sdk/TransferEngine.h"
#include "platform/sdk/linux/FolderWalk.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {
namespace {

namespace fs = std::filesystem;

// A folder's regular files (links and special files left out), sorted, each
// relative to the folder, with their sizes as listed.
struct Listing {
  std::vector<std::pair<fs::path, int64_t>> files;
  int64_t total = 0;
  bool failed = false;
  bool outOfDescriptors = false;  // why it failed
};

// Walks folders on a thread of its own, one after another, so a big folder
// never holds up the main thread; each listing is posted to the main thread.
// Made, used and destroyed on the main thread; its destructor stops a walk
// under way at its next entry and waits for the thread.
class FolderLister {
 public:
  FolderLister(std::shared_ptr<Scheduler> scheduler, std::function<void(const std::string&)> onWalk)
      : scheduler_(std::move(scheduler)), onWalk_(std::move(onWalk)) {}
  ~FolderLister() {
    {
      MutexLock lock(mutex_);
      stop_.store(true);
      waiting_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Lists the folder open on `folder` (named `name` to onWalk); `done` runs
  // on the main thread, unless this lister is gone by then.
  void list(folderwalk::Fd folder, const std::string& name, std::function<void(Listing)> done) {
    {
      MutexLock lock(mutex_);
      waiting_.push_back({std::move(folder), name, std::move(done)});
    }
    wake_.notify_one();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

 private:
  struct Walk {
    folderwalk::Fd folder;
    std::string name;
    std::function<void(Listing)> done;
  };

  void run() {
    for (;;) {
      Walk w;
      {
        MutexLock lock(mutex_);
        while (!stop_.load() && waiting_.empty()) wake_.wait(lock.native());
        if (stop_.load()) return;
        w = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (onWalk_) onWalk_(w.name);
      Listing l = walk(std::move(w.folder));
      if (stop_.load()) return;
      scheduler_->post([alive = std::weak_ptr<bool>(alive_), done = std::move(w.done), l = std::move(l)]() mutable {
        if (alive.lock()) done(std::move(l));
      });
    }
  }

  // From the folder's descriptor, each folder below opened from the one
  // above it, never through a link: what is listed is what the job then
  // opens from the same descriptor. A folder read only in part fails, so
  // does an entry gone meanwhile.
  Listing walk(folderwalk::Fd folder) {
    Listing l;
    struct Open {
      std::unique_ptr<DIR, int (*)(DIR*)> dir;
      fs::path path;  // relative to the folder
    };
    std::vector<Open> open;
    const auto enter = [&open](folderwalk::Fd fd, fs::path path) {
      DIR* dir = fd ? ::fdopendir(fd.get()) : nullptr;
      if (!dir) return false;
      fd.release();  // the listing owns it now
      open.push_back({std::unique_ptr<DIR, int (*)(DIR*)>(dir, ::closedir), std::move(path)});
      return true;
    };
    l.failed = !enter(std::move(folder), fs::path());
    while (!l.failed && !open.empty()) {
      if (stop_.load()) return l;
      errno = 0;
      const dirent* e = ::readdir(open.back().dir.get());
      if (!e) {
        l.failed = errno != 0;
        open.pop_back();
        continue;
      }
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const int at = ::dirfd(open.back().dir.get());
      struct stat st {};
      if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        l.failed = true;
      } else if (S_ISREG(st.st_mode)) {
        l.files.push_back({open.back().path / name, static_cast<int64_t>(st.st_size)});
        l.total += static_cast<int64_t>(st.st_size);
      } else if (S_ISDIR(st.st_mode)) {
        fs::path below = open.back().path / name;
        folderwalk::Refusal why;
        l.failed = !enter(folderwalk::openBelow(at, name, nullptr, &why), std::move(below));
        l.outOfDescriptors = l.failed && why == folderwalk::Refusal::Descriptors;
      }
    }
    std::sort(l.files.begin(), l.files.end());
    return l;
  }

  std::shared_ptr<Scheduler> scheduler_;
  std::function<void(const std::string&)> onWalk_;
  // Main thread only: its weak copies tell posted listings whether this is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Mutex mutex_;  // a leaf: guards waiting_; stop_ is set under it so no wake is missed
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::deque<Walk> waiting_ GUARDED_BY(mutex_);
  std::thread thread_;  // main thread only
};

class SimulatedTransferEngine : public TransferEngine {
 public:
  SimulatedTransferEngine(std::shared_ptr<Scheduler> scheduler, SimulatedTransferOptions options)
      : scheduler_(std::move(scheduler)), options_(options) {
    options_.bytesPerSecond =
        std::clamp<int64_t>(options_.bytesPerSecond, 1, SimulatedTransferOptions::kMaxBytesPerSecond);
  }
  ~SimulatedTransferEngine() override {
    *alive_ = false;
    for (auto& [id, j] : jobs_) dropOpenFile(j);
    if (timer_) timer_->invalidate();
  }

  // A folder is copied file by file (regular files only; links and special
  // files are left out), in one job whose total is the sum of their sizes as
  // listed; what is actually copied counts in the end. Each listed file is
  // opened from the folder's descriptor, never through a link: one put in a
  // listed file's place (or a folder's on its way) fails the job. A single
  // file is opened when its job starts.
  // A job never copies onto its own source: a destination equal to, inside or
  // holding the source is refused before anything is written.
  JobId start(const TransferSource& from, const TransferDestination& destination, Progress progress,
              Finished finished) override {
    const JobId id = nextId_++;
    const bool onServer = !from.folder.empty();
    const std::string source = onServer ? (fs::path(from.folder) / from.path).string() : from.path;
    Job& j = jobs_[id];
    const auto folder = fs::path(destination.folder).lexically_normal();
    const auto rel = fs::path(destination.path).lexically_normal().lexically_relative(folder);
    std::error_code ec;
    // A chosen one followed like the SDK follows it: a folder reached through
    // a link is a folder. The server's is a file of its folder, or nothing.
    const auto status = onServer ? fs::symlink_status(source, ec) : fs::status(source, ec);
    const bool isFolder = !onServer && !ec && fs::is_directory(status);
    j.progress = std::move(progress);
    j.finished = std::move(finished);
    j.keepExisting = destination.keepExisting;
    j.placed = destination.path;
    j.destination = destination.folder;
    j.folderJob = isFolder;
    if (destination.folder.empty() || rel.empty() || *rel.begin() == ".." ||
        (!isFolder && (rel == "." || rel.filename().empty()))) {
      j.error = VNTError{VNTFrameworkErrorDomain, 1, "The destination is outside its folder."};
    } else if (!ec && overlaps(source, destination.path)) {
      j.error = VNTError{VNTFrameworkErrorDomain, 1, "The destination is the same as, or inside, the source."};
    } else if (isFolder) {
      // As chosen, a link to it followed; what the listing finds is opened from here.
      j.source = Fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Fd walked = j.source ? Fd(::openat(j.source.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) : Fd();
      if (!walked) {
        j.error = folderwalk::outOfDescriptors(errno)
                      ? tooManyOpenFilesError()
                      : VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
      } else {
        // Listed off the main thread; the job waits, untouched by ticks, until then.
        j.listing = true;
        lister_.list(std::move(walked), source, [this, id, rel](Listing l) { listed(id, rel, std::move(l)); });
        return id;
      }
    } else {
      j.files.push_back({fs::path(source).filename(), rel});
      folderwalk::Refusal why = folderwalk::Refusal::Other;
      j.chosen = onServer ? openOnServer(j, from) : folderwalk::openNamedFile(source, O_RDONLY, &why);
      struct stat st {};
      if (!j.error && (!j.chosen || ::fstat(j.chosen.get(), &st) != 0)) {
        j.error = why == folderwalk::Refusal::Descriptors
                      ? tooManyOpenFilesError()
                      : VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
      } else if (!j.error) {
        j.total = static_cast<int64_t>(st.st_size);
        openBase(j);
      }
    }
    if (!j.error) openNext(j);
    ensureTimer();
    return id;
  }

  void measure(const std::string& source, std::function<void(int64_t bytes)> done) override {
    std::error_code ec;
    if (Fd folder{::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) {
      lister_.list(std::move(folder), source, [done = std::move(done)](Listing l) {
        if (done) done(l.failed ? -1 : l.total);
      });
      return;
    }
    const auto size = fs::file_size(source, ec);
    scheduler_->post([alive = std::weak_ptr<bool>(alive_), done = std::move(done), bytes = ec ? int64_t(-1) : int64_t(size)] {
      if (alive.lock() && done) done(bytes);
    });
  }

  void setPaused(JobId job, bool paused) override {
    if (auto it = jobs_.find(job); it != jobs_.end()) it->second.paused = paused;
  }

  void cancel(JobId job) override {
    auto it = jobs_.find(job);
    if (it == jobs_.end()) return;
    Job j = std::move(it->second);
    jobs_.erase(it);
    removePartial(j);
  }

 private:
  using Fd = folderwalk::Fd;

  // A folder job's listing is in: the job goes on as one listed at its start
  // would have. A job cancelled meanwhile is gone and the listing with it.
  void listed(JobId id, const fs::path& rel, Listing l) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    Job& j = it->second;
    j.listing = false;
    for (auto& [f, size] : l.files) j.files.push_back({f, rel / f});
    j.total = l.total;
    if (l.failed) {
      j.error = l.outOfDescriptors
                    ? tooManyOpenFilesError()
                    : VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
    }
    if (!j.error) openBase(j);
    if (!j.error) {
      folderwalk::Refusal why;
      if (!folderwalk::openBelow(j.base.get(), rel, &j.madeFolders, &why)) j.error = unwritable(j, why);
    }
    if (!j.error) openNext(j);
    ensureTimer();
  }

  struct Job {
    // Source relative to `source`, and destination relative to the destination's folder.
    std::vector<std::pair<fs::path, fs::path>> files;
    Fd source;  // a folder job's folder
    Fd chosen;  // a single file's job: the file, open since the job started
    size_t next = 0;  // of files, the one to open after the open one
    // The destination's folder: everything the job writes is reached from it.
    Fd base;
    folderwalk::MadeFolders madeAbove;  // by opening `base`: the folder and its parents
    std::string destination;  // the destination's folder as given, to name it
    Fd in;
    // The open file's copy goes to `partial`, a name of its own in the
    // destination's folder (`folder`), and is renamed into place once whole: a
    // file already there (an earlier upload's, the user's own download) stays
    // as it was until then, and a link there is replaced rather than written
    // through.
    Fd out, folder;
    std::string partial;
    fs::path target;  // relative to base
    bool keepExisting = false, folderJob = false;
    std::string placed;
    // What this job put there (relative to base), the only things a cancel or
    // failure takes away.
    std::vector<fs::path> written, madeFolders;
    int64_t done = 0, total = 0;
    bool paused = false;
    bool listing = false;  // a folder's files not listed yet
    std::optional<VNTError> error;
    Progress progress;
    Finished finished;
  };

  // What cannot be written below the job's destination folder (the folder
  // itself refused says why, naming it), or with no descriptor left.
  static VNTError unwritable(const Job& j, folderwalk::Refusal why = folderwalk::Refusal::Other) {
    if (why == folderwalk::Refusal::Descriptors) return tooManyOpenFilesError();
    if (why == folderwalk::Refusal::Link)
      return VNTError{VNTFrameworkErrorDomain, 1, "A link is in the way of the destination; nothing is written through it."};
    return VNTError{VNTFrameworkErrorDomain, 1, j.destination + " cannot be written."};
  }

  static VNTError unreadable(folderwalk::Refusal why) {
    if (why == folderwalk::Refusal::Descriptors) return tooManyOpenFilesError();
    if (why == folderwalk::Refusal::Link)
      return VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound,
                      "A link took the place of a file to copy; nothing is read through it."};
    if (why == folderwalk::Refusal::NotAFile)
      return VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound,
                      "Something that is not a file took the place of a file to copy; nothing is read from it."};
    return VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
  }

  // The open file, there and opened, failed a read (a failing disk, a drive
  // pulled out): the user is told which file and the system's reason.
  static VNTError readFailed(const Job& j, int error) {
    const fs::path& name = j.files[j.next - 1].first;
    return VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound,
                    name.string() + " could not be read: " + std::generic_category().message(error) + "."};
  }

  // The server's file `from.path`, from its folder's descriptor (or as the
  // caller opened it there): never through a link, only a regular file.
  // Empty with the job's error set otherwise.
  static Fd openOnServer(Job& j, const TransferSource& from) {
    if (from.opened) {
      // A copy of its own, read from the start.
      Fd file(::fcntl(from.opened->get(), F_DUPFD_CLOEXEC, 0));
      if (!file && folderwalk::outOfDescriptors(errno)) {
        j.error = tooManyOpenFilesError();
        return Fd();
      }
      if (file && ::lseek(file.get(), 0, SEEK_SET) == 0) return file;
      j.error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "The file is not on the server."};
      return Fd();
    }
    folderwalk::Refusal why = folderwalk::Refusal::Other;
    const Fd server = folderwalk::openOwnFolderIfThere(from.folder, &why);
    Fd file = server ? folderwalk::openFileIn(server.get(), from.path, O_RDONLY, 0, &why) : Fd();
    if (!file && why == folderwalk::Refusal::Descriptors) {
      j.error = tooManyOpenFilesError();
    } else if (!file) {
      const std::string refused = server ? std::string() : folderwalk::folderRefusal(from.folder, why);
      j.error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound,
                         refused.empty() ? "The file is not on the server." : refused};
    }
    return file;
  }

  // As given: a ".." there is refused, never resolved by name.
  static void openBase(Job& j) {
    folderwalk::Refusal why = folderwalk::Refusal::Other;
    j.base = folderwalk::openOwnFolder(j.destination, &j.madeAbove, &why);
    const std::string refused = j.base ? std::string() : folderwalk::folderRefusal(j.destination, why);
    if (!j.base) j.error = refused.empty() ? unwritable(j, why) : VNTError{VNTFrameworkErrorDomain, 1, refused};
  }

  // Lexically, after resolving what exists of both paths through links.
  static bool overlaps(const std::string& source, const std::string& destination) {
    std::error_code ec;
    const auto a = fs::weakly_canonical(fs::absolute(source, ec), ec);
    const auto b = fs::weakly_canonical(fs::absolute(destination, ec), ec);
    if (ec) return true;
    auto within = [](const fs::path& inner, const fs::path& outer) {
      auto i = inner.begin();
      for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
      }
      return true;
    };
    return within(a, b) || within(b, a);
  }

  // Puts the whole copy in place under `name` in the open folder, never
  // replacing what is there; EEXIST when something is.
  static int placeExclusively(Job& j, const std::string& name) {
    if (::renameat2(j.folder.get(), j.partial.c_str(), j.folder.get(), name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the exclusive rename: a new link fails as well when the name is taken.
    if (::linkat(j.folder.get(), j.partial.c_str(), j.folder.get(), name.c_str(), 0) != 0) return errno;
    ::unlinkat(j.folder.get(), j.partial.c_str(), 0);
    return 0;
  }

  // Puts the whole copy in place; false when it cannot be.
  static bool finishFile(Job& j) {
    const bool closed = j.out.reset();
    const fs::path name = j.target.filename();
    bool placed = false;
    if (closed && j.keepExisting) {
      for (int n = 0; n < folderwalk::kMaxNumberedNames && !placed; ++n) {
        const std::string candidate = folderwalk::numberedName(name, n);
        const int error = placeExclusively(j, candidate);
        if (error != 0 && error != EEXIST) break;
        if (error == 0) {
          placed = true;
          j.target.replace_filename(candidate);
        }
      }
      if (placed) j.written.push_back(j.target);
    } else if (closed) {
      struct stat st {};
      const bool existed = ::fstatat(j.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      placed = ::renameat(j.folder.get(), j.partial.c_str(), j.folder.get(), name.c_str()) == 0;
      if (placed && !existed) j.written.push_back(j.target);
    }
    if (!placed) ::unlinkat(j.folder.get(), j.partial.c_str(), 0);
    if (placed && !j.folderJob) j.placed = (fs::path(j.placed).parent_path() / j.target.filename()).string();
    j.partial.clear();
    j.folder.reset();
    return placed;
  }

  static bool writeAll(int fd, const char* data, int64_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, data, static_cast<size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  static ssize_t readSome(int fd, char* data, size_t n) {
    for (;;) {
      const ssize_t r = ::read(fd, data, n);
      if (r >= 0 || errno != EINTR) return r;
    }
  }

  // Nothing more to read: the file ends where it is read to (so a file read
  // whole ends in the slice that read it).
  static bool atEnd(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;  // not seekable: a read of nothing tells
    char c;
    for (;;) {
      const ssize_t r = ::pread(fd, &c, 1, at);
      if (r >= 0 || errno != EINTR) return r == 0;
    }
  }

  // The open copy and its temporary name go.
  static void dropOpenFile(Job& j) {
    j.in.reset();
    if (j.out) {
      j.out.reset();
      ::unlinkat(j.folder.get(), j.partial.c_str(), 0);
    }
    j.partial.clear();
    j.folder.reset();
  }

  // Opens the next file pair; false when there is none or it cannot be opened.
  static bool openNext(Job& j) {
    dropOpenFile(j);
    if (j.next >= j.files.size()) return false;
    const auto& [from, to] = j.files[j.next++];
    folderwalk::Refusal why = folderwalk::Refusal::Other;
    if (j.chosen) {
      j.in = std::move(j.chosen);
    } else if (Fd at = folderwalk::openBelow(j.source.get(), from.parent_path(), nullptr, &why)) {
      j.in = folderwalk::openFileIn(at.get(), from.filename().string(), O_RDONLY, 0, &why);
    }
    struct stat st {};
    if (!j.in || ::fstat(j.in.get(), &st) != 0) {
      j.error = unreadable(why);
      return false;
    }
    j.folder = folderwalk::openBelow(j.base.get(), to.parent_path(), &j.madeFolders, &why);
    if (!j.folder) {
      j.error = unwritable(j, why);
      return false;
    }
    // No one may read the copy who could not read its source.
    const unsigned mode = st.st_mode & 0666;
    for (int attempt = 0; attempt < 100 && !j.out; ++attempt) {
      // Not named after the file: a name near the longest allowed must still fit.
      j.partial = ".vantrel-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
      j.out = folderwalk::openFileIn(j.folder.get(), j.partial, O_WRONLY | O_CREAT | O_EXCL, mode, &why);
      if (!j.out && errno != EEXIST) break;
    }
    if (!j.out) {
      j.partial.clear();
      j.error = why == folderwalk::Refusal::Descriptors ? tooManyOpenFilesError() : unwritable(j);
      return false;
    }
    j.target = to;
    return true;
  }

  static void removePartial(Job& j) {
    dropOpenFile(j);
    if (j.base) {
      for (const auto& f : j.written) {
        if (auto at = folderwalk::openBelow(j.base.get(), f.parent_path()))
          ::unlinkat(at.get(), f.filename().c_str(), 0);
      }
      // Deepest first; one that still holds something not ours stays.
      for (auto it = j.madeFolders.rbegin(); it != j.madeFolders.rend(); ++it) {
        if (auto at = folderwalk::openBelow(j.base.get(), it->parent_path()))
          ::unlinkat(at.get(), it->filename().c_str(), AT_REMOVEDIR);
      }
    }
    j.base.reset();
    folderwalk::removeMadeFolders(j.madeAbove);
  }

  void ensureTimer() {
    if (timer_ && timer_->isValid()) return;
    std::weak_ptr<bool> alive = alive_;
    timer_ = scheduler_->scheduleTimer(options_.tick, true, [this, alive] {
      if (alive.lock()) tick();
    });
  }

  void tick() {
    const int64_t slice =
        std::max<int64_t>(1, options_.bytesPerSecond * options_.tick.count() / 1000);
    struct Ended {
      Finished finished;
      std::optional<VNTError> error;
      std::string placed;
    };
    std::vector<Ended> ended;
    std::vector<std::pair<Progress, std::array<double, 3>>> moved;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      Job& j = it->second;
      if (j.listing) {
        ++it;
        continue;
      }
      if (j.paused && !j.error) {
        moved.push_back({j.progress, {double(j.done), double(j.total), 0}});
        ++it;
        continue;
      }
      bool copied = false;
      if (!j.error) {
        // This tick's slice, across as many files as it reaches. Each file is
        // read to its end, whatever its size when listed: the job ends when
        // the list runs out and counts what it copied.
        int64_t left = slice;
        std::vector<char> buf;
        while (!j.error && left > 0) {
          if (!j.in && !openNext(j)) break;
          buf.resize(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
          const ssize_t n = readSome(j.in.get(), buf.data(), buf.size());
          const int readError = n < 0 ? errno : 0;
          const bool wrote = n >= 0 && writeAll(j.out.get(), buf.data(), n);
          if (n > 0) {
            j.done += n;
            left -= n;
          }
          if (n < 0) {
            j.error = readFailed(j, readError);
          } else if (!wrote) {
            j.error = unwritable(j);
          } else if (n == 0 || atEnd(j.in.get())) {
            j.in.reset();
            if (!finishFile(j)) j.error = unwritable(j);
          }
        }
        copied = !j.error && !j.in && j.next >= j.files.size();
        if (copied) j.total = j.done;
        j.total = std::max(j.total, j.done);
        if (options_.failAfterBytes >= 0 && j.done >= options_.failAfterBytes && !copied) {
          j.error = VNTError{VNTFrameworkErrorDomain, 1, "The connection to the server was lost."};
        }
        moved.push_back({j.progress, {double(j.done), double(j.total), double(slice) * 1000 / options_.tick.count()}});
      }
      if (j.error || copied) {
        if (j.error) removePartial(j);
        ended.push_back({std::move(j.finished), j.error, j.error ? std::string() : j.placed});
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
    if (jobs_.empty() && timer_) timer_->invalidate();
    // Callers may start or cancel jobs from these: no iteration is running now.
    std::weak_ptr<bool> alive = alive_;
    for (auto& [p, v] : moved) {
      if (!alive.lock()) return;
      if (p) p(int64_t(v[0]), int64_t(v[1]), v[2]);
    }
    for (auto& [f, e, placed] : ended) {
      if (!alive.lock()) return;
      if (f) f(e, placed);
    }
  }

  std::shared_ptr<Scheduler> scheduler_;
  SimulatedTransferOptions options_;
  std::map<JobId, Job> jobs_;
  JobId nextId_ = 1;
  std::shared_ptr<Timer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  FolderLister lister_{scheduler_, options_.onFolderWalk};  // last: its thread stops first
};

}  // namespace

std::unique_ptr<TransferEngine> makeSimulatedTransferEngine(std::shared_ptr<Scheduler> scheduler,
                                                            SimulatedTransferOptions options) {
  return std::make_unique<SimulatedTransferEngine>(std::move(scheduler), options);
}

}  // namespace Vantrel::Platform
