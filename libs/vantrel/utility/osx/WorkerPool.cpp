#include "vantrel/utility/osx/WorkerPool.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <typeindex>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>

#include "base/Mutex.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/utility/osx/Watchdog.h"

namespace {

constexpr std::string_view kWorkerPoolCategory = "M.WorkerPool";

}  // namespace

struct _WorkerPool::Core {
  Core(uint64_t watch, Watchdog* dog) : watch_milliseconds(watch), watchdog(dog) {}

  // Guards the starting and stopping of workers; a leaf.
  Vantrel::Mutex mutex;
  int32_t thread_count GUARDED_BY(mutex) = 0;
  const uint64_t watch_milliseconds;
  Watchdog* const watchdog;
  boost::asio::io_context loop;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(loop)};
};

namespace {

void worker_loop(const std::shared_ptr<_WorkerPool::Core>& core) {
  try {
    while (!core->loop.stopped()) core->loop.run();
  } catch (const _WorkerPool::StopWorkerThread&) {
    Log::log_message(Log::Error, kWorkerPoolCategory, "Worker stopping by request");
  } catch (const std::exception& error) {
    Log::log_printf(Log::Error, kWorkerPoolCategory, "Unhandled error: %s", error.what());
  } catch (...) {
    Log::log_printf(Log::Error, kWorkerPoolCategory, "Unhandled error: %s", "unknown exception");
  }
}

void run_job(const _WorkerPool::Core& core, const _WorkerPool::Job& job, const std::shared_ptr<const void>& keep,
             const std::weak_ptr<const void>& owner) {
  // The keep guard is held from posting on; the owner only while the job runs.
  const auto owned = owner.lock();
  if (!keep || !owned) return;
  Watchdog& dog = core.watchdog ? *core.watchdog : Watchdog::instance();
  const boost::thread::id self = boost::this_thread::get_id();
  dog.watch(self, core.watch_milliseconds);
  try {
    job();
  } catch (const std::exception& error) {
    Log::log_printf(Log::Error, kWorkerPoolCategory, "Unhandled aync event error: %s", error.what());
  } catch (...) {
    Log::log_printf(Log::Error, kWorkerPoolCategory, "Unhandled aync event error: %s", "unknown exception");
  }
  dog.unwatch(self);
}

}  // namespace

_WorkerPool::_WorkerPool(uint64_t watch_milliseconds, Watchdog* watchdog)
    : core_(std::make_shared<Core>(watch_milliseconds, watchdog)) {}

_WorkerPool::~_WorkerPool() {
  core_->work.reset();
  core_->loop.stop();
}

void _WorkerPool::set_thread_count(int32_t n) {
  Vantrel::MutexLock lock(core_->mutex);
  for (int32_t i = core_->thread_count; i < n; ++i) {
    // The pool keeps no handle: each worker owns its share of the core.
    boost::thread worker([core = core_] { worker_loop(core); });
    worker.detach();
  }
  for (int32_t i = n; i < core_->thread_count; ++i) {
    boost::asio::post(core_->loop, [] { throw StopWorkerThread(); });
  }
  core_->thread_count = n;
}

void _WorkerPool::start() {
  if (core_->loop.stopped()) throw std::logic_error("Tried to start the worker pool after it's already been started");
}

void _WorkerPool::post(Job job, const std::shared_ptr<const void>& keep, const std::weak_ptr<const void>& owner) {
  // The keep guard is held strongly: a job already queued still runs when
  // everyone else has let go of it (an unsubscribed callback gets the
  // deliveries queued before). The owner decides alone.
  boost::asio::post(core_->loop, [core = core_.get(), job = std::move(job), keep, owner] {
    run_job(*core, job, keep, owner);
  });
}

int32_t _WorkerPool::thread_count() const {
  Vantrel::MutexLock lock(core_->mutex);
  return core_->thread_count;
}

uint64_t _WorkerPool::watch_time() const { return core_->watch_milliseconds; }

namespace WorkerPoolRegistry {

_WorkerPool& pool_for(const std::type_info& kind, uint64_t watch_milliseconds, int32_t threads) {
  struct Registry {
    Vantrel::SharedMutex mutex;  // a leaf
    std::map<std::type_index, _WorkerPool*> pools GUARDED_BY(mutex);
  };
  // Never destroyed, nor are its pools: workers may run until the process ends.
  static Registry* const registry = new Registry();
  {
    Vantrel::ReaderLock lock(registry->mutex);
    auto it = registry->pools.find(kind);
    if (it != registry->pools.end()) return *it->second;
  }
  Vantrel::WriterLock lock(registry->mutex);
  auto it = registry->pools.find(kind);
  if (it != registry->pools.end()) return *it->second;
  auto pool = std::make_unique<_WorkerPool>(watch_milliseconds);
  pool->set_thread_count(threads);  // a failure leaves no half-started pool in the registry
  pool->start();
  _WorkerPool* const created = pool.release();
  registry->pools.emplace(kind, created);
  return *created;
}

}  // namespace WorkerPoolRegistry
