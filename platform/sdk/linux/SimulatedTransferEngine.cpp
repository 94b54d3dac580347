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
      : scheduler_(std::move(scheduler)), options_(options) {}
  ~SimulatedTransferEngine() override {
    *alive_ = false;
    if (timer_) timer_->invalidate();
  }

  JobId start(const std::string& source, const std::string& destination, Progress progress,
              Finished finished) override {
    const JobId id = nextId_++;
    Job& j = jobs_[id];
    j.destination = destination;
    j.progress = std::move(progress);
    j.finished = std::move(finished);
    std::error_code ec;
    j.total = static_cast<int64_t>(std::filesystem::file_size(source, ec));
    j.in.open(source, std::ios::binary);
    if (ec || !j.in) {
      j.error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
    } else {
      std::filesystem::create_directories(std::filesystem::path(destination).parent_path(), ec);
      j.out.open(destination, std::ios::binary | std::ios::trunc);
      if (!j.out) j.error = VNTError{VNTFrameworkErrorDomain, 1, "The server folder cannot be written."};
    }
    ensureTimer();
    return id;
  }

  void setPaused(JobId job, bool paused) override {
    if (auto it = jobs_.find(job); it != jobs_.end()) it->second.paused = paused;
  }

  void cancel(JobId job) override {
    auto it = jobs_.find(job);
    if (it == jobs_.end()) return;
    const std::string destination = it->second.destination;
    jobs_.erase(it);
    std::error_code ec;
    std::filesystem::remove(destination, ec);
  }

 private:
  struct Job {
    std::ifstream in;
    std::ofstream out;
    std::string destination;
    int64_t done = 0, total = 0;
    bool paused = false;
    std::optional<VNTError> error;
    Progress progress;
    Finished finished;
  };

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
      if (!j.error) {
        std::vector<char> buf(static_cast<size_t>(std::min(slice, j.total - j.done)));
        j.in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        j.out.write(buf.data(), j.in.gcount());
        j.done += j.in.gcount();
        if (!j.out) j.error = VNTError{VNTFrameworkErrorDomain, 1, "The server folder cannot be written."};
        if (options_.failAfterBytes >= 0 && j.done >= options_.failAfterBytes && j.done < j.total) {
          j.error = VNTError{VNTFrameworkErrorDomain, 1, "The connection to the server was lost."};
        }
        moved.push_back({j.progress, {double(j.done), double(j.total), double(slice) * 1000 / options_.tick.count()}});
      }
      if (j.error || j.done >= j.total) {
        j.out.close();
        if (j.error) {
          std::error_code ec;
          std::filesystem::remove(j.destination, ec);
        }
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
