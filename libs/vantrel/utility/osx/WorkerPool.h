#pragma once
// A fixed set of worker threads that run jobs from one event loop, each job
// under the watchdog. Pools live in a process-wide registry, one per worker
// kind (get_worker_pool); the registry's pools are never destroyed, so worker
// threads never meet a destroyed pool, and exit never waits for them.
//
// A job runs only if its keep guard was given and its owner still exists when
// a worker takes it; the queued job holds the keep guard itself. Exceptions
// from a job are logged (category "M.WorkerPool") and the worker goes on.
//
// Thread safety: post, set_thread_count, start, the accessors and
// get_worker_pool may be called from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>

class Watchdog;

// The one worker kind: 4 threads, jobs watched for two minutes.
class GenericWorker {};

template <class Kind>
struct WorkerKind;

template <>
struct WorkerKind<GenericWorker> {
  static constexpr uint64_t kWatchMilliseconds = 120000;
  static constexpr int32_t kThreads = 4;
};

class _WorkerPool {
 public:
  // Thrown by a stop request: the worker that takes it ends.
  class StopWorkerThread {};

  using Job = std::function<void()>;

  // No thread yet. Jobs are watched for `watch_milliseconds` on `watchdog`
  // (the process-wide one when null). REQUIRES: `watchdog` outlives the pool's
  // workers.
  explicit _WorkerPool(uint64_t watch_milliseconds, Watchdog* watchdog = nullptr);
  // Stops the loop: queued jobs are dropped, workers end after the job they
  // are running, without being waited for.
  ~_WorkerPool();

  _WorkerPool(const _WorkerPool&) = delete;
  _WorkerPool& operator=(const _WorkerPool&) = delete;

  // Starts workers up to n, or queues (count - n) stop requests behind the
  // jobs already posted. Throws boost::thread_resource_error when a thread
  // cannot be started; the workers started so far keep running and the
  // stored count is unchanged.
  void set_thread_count(int32_t n);
  // Throws std::logic_error "Tried to start the worker pool after it's
  // already been started" when the loop has been stopped.
  void start();
  // Queues `job`; it runs on a worker if `keep` is not empty and `owner`
  // is alive then. The queued job holds `keep` until it has run or been
  // skipped, so letting go of it elsewhere does not drop the job. Returns at
  // once.
  void post(Job job, const std::shared_ptr<const void>& keep, const std::weak_ptr<const void>& owner);

  int32_t thread_count() const;
  uint64_t watch_time() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;  // shared with the workers, which may outlive the pool
};

namespace WorkerPoolRegistry {
// The registry's pool for a kind, created with the kind's figures on first use.
_WorkerPool& pool_for(const std::type_info& kind, uint64_t watch_milliseconds, int32_t threads);
}  // namespace WorkerPoolRegistry

// The process-wide pool of worker kind `Kind`, created and started on first
// use; concurrent first calls create one pool.
template <class Kind>
_WorkerPool& get_worker_pool() {
  return WorkerPoolRegistry::pool_for(typeid(Kind), WorkerKind<Kind>::kWatchMilliseconds, WorkerKind<Kind>::kThreads);
}
