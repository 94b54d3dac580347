// Throughput and per-request cost of one HttpService on a four-thread event
// loop, against the curl command-line tool on the same loopback server in the
// same run. Prints our figure, curl's, and the ratio.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "vantrel/net/HttpClient.h"
#include "vantrel/net/HttpService.h"

using namespace Vantrel::Net;
using Clock = std::chrono::steady_clock;

namespace {

struct Loop {
  boost::asio::io_service io;
  boost::asio::executor_work_guard<boost::asio::io_service::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  Loop() {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Loop() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  double cpu_seconds() {
    double total = 0;
    for (auto& t : threads) {
      clockid_t id;
      timespec ts{};
      if (pthread_getcpuclockid(t.native_handle(), &id) == 0 && clock_gettime(id, &ts) == 0)
        total += ts.tv_sec + ts.tv_nsec / 1e9;
    }
    return total;
  }
};

struct Result {
  double seconds = 0;
  double cpu = 0;
  long rss_kb = 0;
};

// Runs `total` GETs with at most `lanes` in flight; returns wall and loop CPU.
Result run_ours(Loop& loop, const std::string& url, int total, int lanes,
                std::vector<double>* latencies_ms) {
  auto service = std::make_shared<HttpService>(loop.io);
  service->init();
  auto client = HttpClient::create(service);
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  std::function<void()> launch;
  launch = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (started >= total) return;
      ++started;
    }
    auto request = HttpClientRequest::GET(url);
    request->use_gzip = false;
    auto task_start = Clock::now();
    auto task = std::make_shared<HttpClientTask>(service, request);
    task->response->data_callback = [](const char*, size_t) {};
    task->start([&, task_start, task](std::shared_ptr<HttpClientResponse> r) {
      if (r->info.status != 200) std::fprintf(stderr, "failed: %s\n", r->info.error_text.c_str());
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        if (latencies_ms)
          latencies_ms->push_back(std::chrono::duration<double, std::milli>(Clock::now() - task_start).count());
      }
      cv.notify_all();
      launch();
    });
  };
  const double cpu0 = loop.cpu_seconds();
  const auto t0 = Clock::now();
  for (int i = 0; i < lanes; ++i) launch();
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return finished == total; });
  }
  Result result;
  result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  result.cpu = loop.cpu_seconds() - cpu0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  result.rss_kb = usage.ru_maxrss;
  service->shutdown();
  return result;
}

Result run_curl(const std::string& url, int total, int lanes) {
  VantrelTest::TempDir dir;
  std::string config;
  for (int i = 0; i < total; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  const auto file = dir.write("curl.cfg", config);
  const std::string command = "curl -s --parallel --parallel-max " + std::to_string(lanes) +
                              " -K " + file.string();
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  Result result;
  result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  result.cpu = secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);
  result.rss_kb = after.ru_maxrss;
  return result;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main() {
  VantrelTest::LoopbackHttpServer::Options options;
  options.threads = 8;
  VantrelTest::LoopbackHttpServer server(options);
  const std::string mib(1 << 20, 'm');
  VantrelTest::HttpReply one;
  one.body = mib;
  server.route("/1m", one);
  VantrelTest::HttpReply big;
  big.body.reserve(64u << 20);
  for (int i = 0; i < 64; ++i) big.body += mib;
  server.route("/64m", big);
  VantrelTest::HttpReply small;
  small.body.assign(1024, 's');
  server.route("/1k", small);

  Loop loop;
  std::printf("%-22s %10s %10s %7s %12s %12s %12s %12s\n", "case", "ours GB/s", "curl GB/s",
              "ratio", "ours CPU s/GB", "curl CPU s/GB", "ours RSS MB", "curl RSS MB");
  for (const char* path : {"/1m", "/64m"}) {
    const double bytes_each = std::string(path) == "/1m" ? (1 << 20) : (64.0 * (1 << 20));
    for (int k : {1, 8, 64}) {
      const int total = std::string(path) == "/1m" ? std::max(64, k * 4) : k;
      const double gb = bytes_each * total / 1e9;
      run_ours(loop, server.url(path), std::min(total, 4), k, nullptr);  // warm-up
      const Result ours = run_ours(loop, server.url(path), total, k, nullptr);
      const Result curl = run_curl(server.url(path), total, k);
      char name[64];
      std::snprintf(name, sizeof name, "GET %s K=%d x%d", path + 1, k, total);
      std::printf("%-22s %10.2f %10.2f %7.2f %12.3f %12.3f %12.1f %12.1f\n", name, gb / ours.seconds,
                  gb / curl.seconds, curl.seconds / ours.seconds, ours.cpu / gb, curl.cpu / gb,
                  ours.rss_kb / 1024.0, curl.rss_kb / 1024.0);
    }
  }
  const int requests = 20000;
  std::vector<double> latencies;
  run_ours(loop, server.url("/1k"), 1000, 32, nullptr);
  const Result ours = run_ours(loop, server.url("/1k"), requests, 32, &latencies);
  const Result curl = run_curl(server.url("/1k"), requests, 32);
  std::printf("1 KiB keep-alive, 32 in flight, %d requests: ours %.0f req/s (p50 %.3f ms, p99 %.3f ms), "
              "curl %.0f req/s, ratio %.2f\n",
              requests, requests / ours.seconds, percentile(latencies, 0.5), percentile(latencies, 0.99),
              requests / curl.seconds, curl.seconds / ours.seconds);
  return 0;
}
