// Fetch-miss throughput: 5 MiB segments downloaded from a loopback server into
// the segment cache by SegmentLibrary; reference: the curl tool writing the
// same URLs to files with -o, in the same run. One at a time, then all at once.
// Prints our figure, the reference's and their ratio (ours / curl), and the
// peak memory of both: ours as the growth of this process's peak RSS during a
// round (the server's bodies are in the baseline), curl's as its own peak.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <json/value.h>

#include "agent/SegmentCacheRegistry.h"
#include "agent/SegmentLibrary.h"
#include "platform/env/Env.h"
#include "platform/files/FileSystem.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSegmentBytes = 5 * 1024 * 1024;
constexpr int kSegments = 16;
// Rounds per line, ours and curl's alternating; the best of each is printed
// (the machine's noise only ever slows a round). VANTREL_BENCH_ROUNDS overrides.
int rounds() {
  const char* text = std::getenv("VANTREL_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 7;
}

// VANTREL_BENCH_FETCH=sequential or =parallel runs that line alone (for a
// profiler); unset, both run. Any other value ends the bench, so that a typo
// is not taken for a run with nothing to measure.
bool line_wanted(bool parallel) {
  const char* text = std::getenv("VANTREL_BENCH_FETCH");
  if (text == nullptr || *text == '\0') return true;
  const std::string value(text);
  if (value != "parallel" && value != "sequential") {
    std::fprintf(stderr, "VANTREL_BENCH_FETCH is \"%s\": sequential or parallel\n", text);
    std::exit(2);
  }
  return value == (parallel ? "parallel" : "sequential");
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when unreadable.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Sets the peak RSS back to the current RSS.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }


class Fetcher {
 public:
  Fetcher() : work_(io_.get_executor()) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    service_ = std::make_shared<Vantrel::Net::HttpService>(io_);
    service_->init();
    library_ = std::make_shared<Vantrel::SegmentLibrary>(service_, registry_);
  }
  ~Fetcher() {
    library_.reset();
    service_->shutdown();
    service_.reset();
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  template <typename Release>
  void evict_all(Release release) {
    auto cache = library_->cache();
    release(*cache);
    const std::uint64_t limit = cache->limit();
    cache->set_limit(0);
    cache->set_limit(limit);
  }

  void sign_in(const std::string& base) { library_->set_credentials("bench-token", "bench", "dev", base); }

  // Starts every fetch in `batch` at once and waits for all; false on any failure.
  bool fetch(const std::vector<std::pair<std::string, std::string>>& batch) {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = batch.size();
    bool ok = true;
    for (const auto& [id, url] : batch) {
      library_->async_fetch(id, url, [&](const Json::Value& result) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!result.isMember("path")) ok = false;
        if (--pending == 0) done.notify_one();
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
    return ok;
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  const std::shared_ptr<Vantrel::SegmentCacheRegistry> registry_ = std::make_shared<Vantrel::SegmentCacheRegistry>(
      Vantrel::Platform::Env::host().file_system(), Vantrel::SegmentCacheRegistry::kDefaultLimit,
      Vantrel::SegmentCacheRegistry::PersistLimit(), Vantrel::SegmentCacheRegistry::DownloadLimits());
  std::shared_ptr<Vantrel::Net::HttpService> service_;
  std::shared_ptr<Vantrel::SegmentLibrary> library_;
};

// Our time for one round; each round stores under fresh ids, so every fetch misses.
double ours_round(Fetcher& fetcher, const VantrelTest::LoopbackHttpServer& server, int round, bool parallel) {
  std::vector<std::pair<std::string, std::string>> all;
  for (int i = 0; i < kSegments; ++i) {
    all.emplace_back("r" + std::to_string(round) + (parallel ? "p" : "s") + "-" + std::to_string(i),
                     server.url("/seg/" + std::to_string(i)));
  }
  const auto start = Clock::now();
  bool ok = true;
  if (parallel) {
    ok = fetcher.fetch(all);
  } else {
    for (const auto& one : all) ok = fetcher.fetch({one}) && ok;
  }
  const double elapsed = seconds(Clock::now() - start);
  if (!ok) std::fprintf(stderr, "fetch failed\n");
  // Like the reference's folder, emptied outside the timing.
  fetcher.evict_all([&](auto& cache) {
    for (const auto& one : all) cache.remove_reference(one.first);
  });
  return elapsed;
}

// One curl run over every segment; its time, and its own peak RSS in `peak_kib`.
double curl_round(const VantrelTest::LoopbackHttpServer& server, const fs::path& out, bool parallel, long& peak_kib) {
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> args = {"curl", "-s", "-S", "--no-progress-meter", "--fail"};
  if (parallel) {
    args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(kSegments)});
  }
  for (int i = 0; i < kSegments; ++i) {
    args.insert(args.end(), {"-o", (out / std::to_string(i)).string(), server.url("/seg/" + std::to_string(i))});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  int status = -1;
  rusage usage{};
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0) ::wait4(pid, &status, 0, &usage);
  const double elapsed = seconds(Clock::now() - start);
  if (status != 0) std::fprintf(stderr, "curl failed: %d\n", status);
  peak_kib = std::max(peak_kib, static_cast<long>(usage.ru_maxrss));
  return elapsed;
}

}  // namespace

void bench_fetch_miss() {
  VantrelTest::LoopbackHttpServer::Options options;
  options.threads = 4;
  VantrelTest::LoopbackHttpServer server(options);
  VantrelTest::HttpReply reply;
  reply.body.assign(kSegmentBytes, 'v');
  for (int i = 0; i < kSegments; ++i) server.route("/seg/" + std::to_string(i), reply);

  VantrelTest::TempDir dir;
  Fetcher fetcher;
  fetcher.sign_in((dir / "segcache").string());
  const double mib = static_cast<double>(kSegments) * kSegmentBytes / (1024.0 * 1024.0);

  for (bool parallel : {false, true}) {
    if (!line_wanted(parallel)) continue;
    double ours = 1e9;
    double reference = 1e9;
    long ours_peak_kib = 0;
    long curl_peak_kib = 0;
    for (int round = 0; round < rounds(); ++round) {
      reset_peak_rss();
      const long baseline = status_kib("VmRSS");
      ours = std::min(ours, ours_round(fetcher, server, round, parallel));
      ours_peak_kib = std::max(ours_peak_kib, status_kib("VmHWM") - baseline);
      reference = std::min(reference, curl_round(server, dir / "curl", parallel, curl_peak_kib));
    }
    // The cache does not sync the segments it stores, so the reference's
    // files are not synced either; should it ever, curl's must be too.
    std::printf("fetch-miss %-10s %d x 5 MiB  ours %8.1f MiB/s  curl -o %8.1f MiB/s  ratio %5.2f"
                "  peak RSS ours +%.1f MiB  curl %.1f MiB  (neither syncs its files)\n",
                parallel ? "parallel" : "sequential", kSegments, mib / ours, mib / reference, reference / ours,
                ours_peak_kib / 1024.0, curl_peak_kib / 1024.0);
  }
}
