// Tasks per second through Vantrel::ThreadPool (4 threads) from 1 and 4
// dispatching threads, against boost::asio::thread_pool with 4 threads
// running the same tasks; each task bumps one counter.
// Run: bench_utility [tasks per run]
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "vantrel/utility/osx/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `dispatch` for `tasks` tasks split over `threads` threads; returns
// tasks per second once all have run.
template <typename Dispatch>
double measure(int threads, int tasks, std::atomic<int>& done, Dispatch dispatch) {
  done = 0;
  const auto start = Clock::now();
  std::vector<std::thread> dispatchers;
  for (int t = 0; t < threads; ++t) {
    dispatchers.emplace_back([&] {
      for (int i = 0; i < tasks / threads; ++i) dispatch();
    });
  }
  for (auto& d : dispatchers) d.join();
  const int expected = tasks / threads * threads;
  while (done.load() < expected) std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return expected / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int tasks = argc > 1 ? std::atoi(argv[1]) : 400000;
  std::atomic<int> done{0};
  std::printf("%-28s %14s %14s %8s\n", "dispatching threads", "ours tasks/s", "asio tasks/s", "ratio");
  for (int threads : {1, 4}) {
    auto pool = std::make_shared<Vantrel::ThreadPool>(0, 4);
    const double ours = measure(threads, tasks, done, [&] { pool->dispatch([&] { ++done; }); });
    pool->shutdown();
    boost::asio::thread_pool reference(4);
    const double theirs = measure(threads, tasks, done, [&] { boost::asio::post(reference, [&] { ++done; }); });
    reference.join();
    std::printf("%-28d %14.0f %14.0f %8.2f\n", threads, ours, theirs, ours / theirs);
  }
  return 0;
}
