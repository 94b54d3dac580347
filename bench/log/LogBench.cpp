// Lines per second through Log::log_printf into a real file (masking on), from
// 1, 4 and 8 threads, against spdlog's asynchronous file logger writing the
// same lines; then the cost of a call that the threshold filters out.
// Run: bench_log [lines per run]
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every fourth line carries a secret to mask.
template <typename Sink>
void produce(int thread, int lines, Sink&& sink) {
  for (int n = 0; n < lines; ++n) {
    if (n % 4 == 0)
      sink("session %d: auth {\"user\":\"ann\",\"token\":\"abc%d:def\"}", thread, n);
    else
      sink("session %d: fetched segment %d (%d bytes) in %d ms", thread, n, 65536 + n, n % 97);
  }
}

// Holds the workers at a gate until all have started, then times from its opening to the last
// join. Both callers ignore the returned seconds and keep their own clock, because joined threads
// do not mean that the queued lines are written.
template <typename Body>
double run_threads(int threads, int lines_per_thread, Body body) {
  std::vector<std::thread> workers;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // The index is copied into each worker because the loop goes on changing it. The other captures
  // can be references, as every worker is joined before this function returns.
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      body(t, lines_per_thread);
    });
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  // The clock is read before the gate opens, so no work goes untimed.
  go.store(true);
  for (auto& w : workers) w.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double ours(const fs::path& folder, int threads, int total_lines) {
  Log::install_system([&] { return std::make_shared<Log::System>(folder.string(), "ours", "", "", nullptr); });
  // This clock spans thread creation, the calls and the shutdown, so lines still waiting when the
  // producers finish count against the rate. The reference is timed over the same steps.
  const auto start = Clock::now();
  run_threads(threads, total_lines / threads, [](int t, int lines) {
    produce(t, lines, [](const char* format, auto... args) { Log::log_printf(Log::Info, Log::kMain, format, args...); });
  });
  Log::shutdown_logging();  // returns once every line is in the file
  return total_lines / std::chrono::duration<double>(Clock::now() - start).count();
}

double reference(const fs::path& folder, int threads, int total_lines) {
  // create_async takes the global pool, so the pool must be set up first. The queue holds 8192
  // messages for one writing thread; when it is full, the default policy makes producers wait
  // instead of dropping lines.
  spdlog::init_thread_pool(8192, 1);
  auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("ref", (folder / "ref.log").string());
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %5l  %v");
  // The lines are logged at info, below this level, so none of them forces a flush of its own.
  logger->flush_on(spdlog::level::warn);
  const auto start = Clock::now();
  run_threads(threads, total_lines / threads, [&](int t, int lines) {
    produce(t, lines, [&](const char* format, auto... args) {
      // The same printf formatting as ours; spdlog takes the ready text.
      char text[2048];
      std::snprintf(text, sizeof text, format, args...);
      logger->info(text);
    });
  });
  spdlog::shutdown();  // drains the queue and flushes
  return total_lines / std::chrono::duration<double>(Clock::now() - start).count();
}

// The average includes the loop's own cost, which both loggers bear alike: 0.1 s over 20 million
// calls is 5 ns each.
template <typename Call>
double nanoseconds_per_call(Call call) {
  constexpr int kCalls = 20000000;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) call(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
}

}  // namespace

int main(int argc, char** argv) {
  const int total_lines = argc > 1 ? std::atoi(argv[1]) : 800000;
  // The process id in the name keeps runs at the same time out of each other's files.
  const fs::path folder = fs::temp_directory_path() / ("bench_log." + std::to_string(::getpid()));
  fs::create_directories(folder);

  std::printf("%-28s %14s %14s %8s\n", "lines/s", "ours", "spdlog async", "ratio");
  for (int threads : {1, 4, 8}) {
    const double our_rate = ours(folder, threads, total_lines);
    const double ref_rate = reference(folder, threads, total_lines);
    std::printf("%d thread(s), %d lines %*s %14.0f %14.0f %8.2f\n", threads, total_lines,
                threads < 10 ? 6 : 5, "", our_rate, ref_rate, our_rate / ref_rate);
    // The spdlog sink appends by default, so a file left here would grow through the next thread
    // count.
    fs::remove(folder / "ours.log");
    fs::remove(folder / "ref.log");
  }

  // A DEBUG call with the default threshold at INFO.
  Log::install_system([&] { return std::make_shared<Log::System>(folder.string(), "ours", "", "", nullptr); });
  // A new system is needed because each call of ours() ends by shutting logging down.
  const double our_filtered = nanoseconds_per_call([](int i) { Log::log_printf(Log::Debug, Log::kMain, "dropped %d", i); });
  Log::shutdown_logging();
  // This logger is synchronous and needs no thread pool, which the earlier shutdown has released.
  auto logger = spdlog::basic_logger_mt("filtered", (folder / "filtered.log").string());
  logger->set_level(spdlog::level::info);
  // The level is checked before any formatting, so a dropped call never builds its text.
  const double ref_filtered = nanoseconds_per_call([&](int i) { logger->debug("dropped {}", i); });
  spdlog::shutdown();
  std::printf("%-28s %11.1f ns %11.1f ns %8.2f\n", "filtered-out call", our_filtered, ref_filtered,
              our_filtered / ref_filtered);
  fs::remove_all(folder);
  return 0;
}
