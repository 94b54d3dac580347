#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "platform/sdk/TransferEngine.h"

namespace Vantrel::Platform {
namespace {

class SimulatedTransferEngine : public TransferEngine {
 public:
  SimulatedTransferEngine(std::shared_ptr<Scheduler> scheduler, SimulatedTransferOptions options)
      : scheduler_(std::move(scheduler)), options_(options) {
    options_.bytesPerSecond =
        std::clamp<int64_t>(options_.bytesPerSecond, 1, SimulatedTransferOptions::kMaxBytesPerSecond);
  }
  ~SimulatedTransferEngine() override {
    *alive_ = false;
    for (auto& [id, j] : jobs_) closeOut(j, false);
    if (timer_) timer_->invalidate();
  }

  // A folder is copied file by file (regular files only; links and special
  // files are left out), in one job whose total is the sum of their sizes as
  // listed; what is actually copied counts in the end.
  // A job never copies onto its own source: a destination equal to, inside or
  // holding the source is refused before anything is written.
  JobId start(const std::string& source, const std::string& destination, Progress progress,
              Finished finished) override {
    const JobId id = nextId_++;
    Job& j = jobs_[id];
    j.progress = std::move(progress);
    j.finished = std::move(finished);
    std::error_code ec;
    // Followed like the SDK follows it: a folder reached through a link is a folder.
    const auto status = std::filesystem::status(source, ec);
    if (!ec && overlaps(source, destination)) {
      j.error = VNTError{VNTFrameworkErrorDomain, 1, "The destination is the same as, or inside, the source."};
    } else if (!ec && std::filesystem::is_directory(status)) {
      j.root = destination;
      std::vector<std::filesystem::path> found;
      for (auto it = std::filesystem::recursive_directory_iterator(source, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) found.push_back(it->path());
      }
      std::sort(found.begin(), found.end());
      for (const auto& f : found) {
        j.files.push_back({f, std::filesystem::path(destination) / std::filesystem::relative(f, source, ec)});
        j.total += static_cast<int64_t>(std::filesystem::file_size(f, ec));
      }
      if (ec) j.error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
      if (!j.error && !makeFolders(j, destination))
        j.error = VNTError{VNTFrameworkErrorDomain, 1, "The server folder cannot be written."};
    } else {
      j.files.push_back({source, destination});
      j.root = std::filesystem::path(destination).parent_path();
      j.total = static_cast<int64_t>(std::filesystem::file_size(source, ec));
      if (ec) j.error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
    }
    if (!j.error) openNext(j);
    ensureTimer();
    return id;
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
  struct Job {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files;  // source, destination
    size_t next = 0;  // of files, the one to open after the open one
    std::ifstream in;
    // The open file's copy goes to `partial`, a name of its own beside the
    // destination, and is renamed into place once whole: a file already
    // there (an earlier upload's, the user's own download) stays as it was
    // until then, and a link there is replaced rather than written through.
    int out = -1;
    std::filesystem::path partial, target;
    // The folder the job writes into; no link below it is written through.
    std::filesystem::path root;
    // What this job put there, the only things a cancel or failure takes away.
    std::vector<std::filesystem::path> written, madeFolders;
    int64_t done = 0, total = 0;
    bool paused = false;
    std::optional<VNTError> error;
    Progress progress;
    Finished finished;
  };

  // Lexically, after resolving what exists of both paths through links.
  static bool overlaps(const std::string& source, const std::string& destination) {
    std::error_code ec;
    const auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(source, ec), ec);
    const auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(destination, ec), ec);
    if (ec) return true;
    auto within = [](const std::filesystem::path& inner, const std::filesystem::path& outer) {
      auto i = inner.begin();
      for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
      }
      return true;
    };
    return within(a, b) || within(b, a);
  }

  // create_directories, remembering which of the folders it made.
  static bool makeFolders(Job& j, const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> missing;
    for (auto p = folder; !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
         p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(folder, ec);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (std::filesystem::is_directory(std::filesystem::symlink_status(*it, ec))) j.madeFolders.push_back(*it);
    return std::filesystem::is_directory(folder, ec);
  }

  // Makes `folder`, at or below the job's root: the root as create_directories
  // would, then below it one level at a time, looking at each part itself
  // (never through a link). A link or anything but a folder there refuses
  // the job before anything is made through it.
  static bool makeFoldersBelowRoot(Job& j, const std::filesystem::path& folder) {
    if (!j.root.empty() && !makeFolders(j, j.root)) return false;
    const auto rel = folder.lexically_normal().lexically_relative(j.root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return false;
    std::error_code ec;
    auto p = j.root;
    for (const auto& part : rel) {
      if (part.empty() || part == ".") continue;
      p /= part;
      const auto status = std::filesystem::symlink_status(p, ec);
      if (std::filesystem::is_directory(status)) continue;
      if (status.type() != std::filesystem::file_type::not_found || !std::filesystem::create_directory(p, ec))
        return false;
      j.madeFolders.push_back(p);
    }
    return true;
  }

  static void closeOut(Job& j, bool keep) {
    if (j.out < 0) return;
    ::close(j.out);
    j.out = -1;
    std::error_code ec;
    if (!keep) std::filesystem::remove(j.partial, ec);
  }

  // Puts the whole copy in place; false when it cannot be.
  static bool finishFile(Job& j) {
    const bool closed = ::close(j.out) == 0;
    j.out = -1;
    std::error_code ec;
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(j.target, ec));
    if (!closed || ::rename(j.partial.c_str(), j.target.c_str()) != 0) {
      std::filesystem::remove(j.partial, ec);
      return false;
    }
    if (!existed) j.written.push_back(j.target);
    return true;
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

  // Opens the next file pair; false when there is none or it cannot be opened.
  static bool openNext(Job& j) {
    if (j.in.is_open()) j.in.close();
    closeOut(j, false);
    if (j.next >= j.files.size()) return false;
    const auto& [from, to] = j.files[j.next++];
    j.in.open(from, std::ios::binary);
    if (!j.in) {
      j.error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
      return false;
    }
    const VNTError unwritable{VNTFrameworkErrorDomain, 1, "The server folder cannot be written."};
    const auto folder = to.parent_path();
    if (!makeFoldersBelowRoot(j, folder)) {
      j.error = unwritable;
      return false;
    }
    for (int attempt = 0; attempt < 100 && j.out < 0; ++attempt) {
      // Not named after the file: a name near the longest allowed must still fit.
      j.partial = folder / (".vantrel-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part");
      j.out = ::open(j.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (j.out < 0 && errno != EEXIST) break;
    }
    if (j.out < 0) {
      j.error = unwritable;
      return false;
    }
    j.target = to;
    return true;
  }
  static void removePartial(Job& j) {
    if (j.in.is_open()) j.in.close();
    closeOut(j, false);
    std::error_code ec;
    for (const auto& f : j.written) std::filesystem::remove(f, ec);
    // Deepest first; one that still holds something not ours stays.
    for (auto it = j.madeFolders.rbegin(); it != j.madeFolders.rend(); ++it) std::filesystem::remove(*it, ec);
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
    std::vector<std::pair<Finished, std::optional<VNTError>>> ended;
    std::vector<std::pair<Progress, std::array<double, 3>>> moved;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      Job& j = it->second;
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
          if (!j.in.is_open() && !openNext(j)) break;
          buf.resize(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
          j.in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
          const int64_t n = j.in.gcount();
          const bool wrote = writeAll(j.out, buf.data(), n);
          j.done += n;
          left -= n;
          if (!wrote) {
            j.error = VNTError{VNTFrameworkErrorDomain, 1, "The server folder cannot be written."};
          } else if (j.in.bad()) {
            j.error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
          } else if (j.in.eof() || j.in.peek() == std::ifstream::traits_type::eof()) {
            j.in.close();
            if (!finishFile(j)) j.error = VNTError{VNTFrameworkErrorDomain, 1, "The server folder cannot be written."};
          }
        }
        copied = !j.error && !j.in.is_open() && j.next >= j.files.size();
        if (copied) j.total = j.done;
        j.total = std::max(j.total, j.done);
        if (options_.failAfterBytes >= 0 && j.done >= options_.failAfterBytes && !copied) {
          j.error = VNTError{VNTFrameworkErrorDomain, 1, "The connection to the server was lost."};
        }
        moved.push_back({j.progress, {double(j.done), double(j.total), double(slice) * 1000 / options_.tick.count()}});
      }
      if (j.error || copied) {
        if (j.error) removePartial(j);
        ended.push_back({std::move(j.finished), j.error});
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
    for (auto& [f, e] : ended) {
      if (!alive.lock()) return;
      if (f) f(e);
    }
  }

  std::shared_ptr<Scheduler> scheduler_;
  SimulatedTransferOptions options_;
  std::map<JobId, Job> jobs_;
  JobId nextId_ = 1;
  std::shared_ptr<Timer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<TransferEngine> makeSimulatedTransferEngine(std::shared_ptr<Scheduler> scheduler,
                                                            SimulatedTransferOptions options) {
  return std::make_unique<SimulatedTransferEngine>(std::move(scheduler), options);
}

}  // namespace Vantrel::Platform
