// Throughput and per-request cost of one HttpService on a four-thread event
// loop, against the curl command-line tool fetching the same URLs from the same
// loopback server in the same run, ours and curl's runs alternating. Prints our
// figures, curl's, and every ratio (throughput, CPU, p50) from that one run.
//
// Each client runs in a process of its own (ours in a forked child, curl
// started by fork and exec), so that the peak RSS and CPU time printed belong
// to that client alone; the server runs in a third process. Every wait has a
// deadline: a client that does not finish in time is killed and reported, and
// every child dies with the benchmark.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <curl/curl.h>

#include "platform/machine/ThreadName.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "vantrel/net/HttpClientTask.h"
#include "vantrel/net/HttpService.h"

using namespace Vantrel::Net;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRunDeadline = std::chrono::seconds(40);    // one client run
constexpr auto kTotalBudget = std::chrono::seconds(100);   // later cases are skipped
constexpr int kRepeats = 3;                                // best of, for throughput
constexpr int64_t kCurlToolBufferBytes = 100 * 1024;       // curl's tool sets this buffer size

double seconds_of(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

double cpu_of(const rusage& usage) { return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Waits for `pid` until `deadline`; kills it then. Returns whether it ended by itself.
bool wait_child(pid_t pid, Clock::time_point deadline, int* status, rusage* usage) {
  // A pidfd wakes us the moment the child ends; polling is the fallback.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t done = wait4(pid, status, WNOHANG, usage);
    if (done == pid) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  kill(pid, SIGKILL);
  wait4(pid, status, 0, usage);
  if (pidfd >= 0) close(pidfd);
  return false;
}

// Reads exactly `size` bytes from `fd` before `deadline`.
bool read_exact(int fd, void* data, size_t size, Clock::time_point deadline) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = read(fd, out, size);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void write_all(int fd, const void* data, size_t size) {
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, in, size);
    if (n <= 0) return;
    in += n;
    size -= static_cast<size_t>(n);
  }
}

// The loopback server in a process of its own, ended when its control pipe closes.
class ServerProcess {
 public:
  ServerProcess() {
    int port_pipe[2];
    int control[2];
    if (pipe2(port_pipe, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      Vantrel::Platform::set_current_thread_name("bench-server");  // threads inherit it: profiles tell the sides apart
      close(port_pipe[0]);
      close(control[1]);
      serve(port_pipe[1], control[0]);
      _exit(0);
    }
    close(port_pipe[1]);
    close(control[0]);
    control_ = control[1];
    if (pid_ < 0 || !read_exact(port_pipe[0], &port_, sizeof port_, Clock::now() + std::chrono::seconds(30)))
      port_ = 0;
    close(port_pipe[0]);
  }
  ~ServerProcess() {
    if (control_ >= 0) close(control_);
    if (pid_ > 0) {
      int status = 0;
      rusage usage{};
      wait_child(pid_, Clock::now() + std::chrono::seconds(10), &status, &usage);
    }
  }

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static void serve(int port_fd, int control_fd) {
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
    server.route("/64m", std::move(big));
    VantrelTest::HttpReply small;
    small.body.assign(1024, 's');
    server.route("/1k", small);
    const uint16_t port = server.port();
    write_all(port_fd, &port, sizeof port);
    close(port_fd);
    char byte;
    while (read(control_fd, &byte, 1) > 0) {
    }
  }

  pid_t pid_ = -1;
  int control_ = -1;
  uint16_t port_ = 0;
};

struct Figures {
  bool finished = false;  // false: killed at the deadline, or could not start
  int completed = 0;      // transfers answered 200
  int total = 0;
  double seconds = 0;
  double cpu = 0;
  double rss_mb = 0;
  double p50_ms = 0;  // libcurl's total time per transfer, as curl -w %{time_total}
  double p99_ms = 0;
  double caller_p50_ms = 0;  // ours only: from making the task to its completion callback
  double switches = 0;       // ours only: context switches during the batch
};

// ---- ours ------------------------------------------------------------------

struct Loop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  Loop() {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  void stop() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    threads.clear();
  }
  ~Loop() { stop(); }
};

// `total` GETs with at most `lanes` in flight, bodies discarded as they arrive.
class Batch {
 public:
  Batch(std::shared_ptr<HttpService> service, std::string url, int total)
      : service_(std::move(service)), url_(std::move(url)), total_(total) {
    latencies_ms_.reserve(static_cast<size_t>(total));
    caller_ms_.reserve(static_cast<size_t>(total));
  }

  // Returns whether every transfer completed before the deadline.
  bool run(int lanes, Clock::time_point deadline) {
    for (int i = 0; i < lanes; ++i) launch();
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_until(lock, deadline, [&] { return finished_ == total_; });
  }

  int succeeded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ - failed_;
  }
  std::vector<double> latencies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return latencies_ms_;
  }
  std::vector<double> caller_latencies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_ms_;
  }

 private:
  void launch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (started_ >= total_) return;
      ++started_;
    }
    auto request = HttpClientRequest::GET(url_);
    request->use_gzip = false;
    // The receive buffer curl's tool gives libcurl (and about what the
    // agent's segment downloads use), so that both sides read alike.
    request->receive_buffer_bytes = kCurlToolBufferBytes;
    auto task = std::make_shared<HttpClientTask>(service_, request);
    task->response->data_callback = [](const char*, size_t) {};
    const auto start = Clock::now();
    // The callback holds the task, as a client's registry would, until the
    // task drops the callback after calling it.
    task->start([this, start, task](std::shared_ptr<HttpClientResponse> response) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // The handle is still there while the completion callback runs.
      curl_off_t total_us = 0;
      if (task->easy) curl_easy_getinfo(task->easy, CURLINFO_TOTAL_TIME_T, &total_us);
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        if (response->info.status != 200) ++failed_;
        latencies_ms_.push_back(static_cast<double>(total_us) / 1000.0);
        caller_ms_.push_back(ms);
        last = finished_ == total_;
      }
      // Only the last completion wakes the waiting thread: a wake-up per
      // transfer would charge the harness's thread switches to the client.
      if (last) done_.notify_all();
      launch();
    });
  }

  std::shared_ptr<HttpService> service_;
  const std::string url_;
  const int total_;
  std::mutex mutex_;  // guards the counts and latencies
  std::condition_variable done_;
  int started_ = 0;
  int finished_ = 0;
  int failed_ = 0;
  std::vector<double> latencies_ms_;
  std::vector<double> caller_ms_;
};

struct OursReport {
  int finished;
  int completed;
  double seconds;
  double cpu;
  double p50_ms;
  double p99_ms;
  double caller_p50_ms;
  double switches;  // voluntary and involuntary context switches during the batch
};

// Runs in the forked child: a warm-up on a service of its own, then the
// measured batch on a fresh service.
OursReport measure_ours(const std::string& url, int total, int lanes) {
  OursReport report{};
  // The batches outlive the loop: completions may still be running until it is joined.
  std::unique_ptr<Batch> warm;
  std::unique_ptr<Batch> batch;
  Loop loop;
  {
    auto service = std::make_shared<HttpService>(loop.io);
    service->init();
    warm = std::make_unique<Batch>(service, url, std::min(total, lanes));
    warm->run(lanes, Clock::now() + kRunDeadline / 4);
    service->shutdown();
  }
  auto service = std::make_shared<HttpService>(loop.io);
  service->init();
  batch = std::make_unique<Batch>(service, url, total);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = Clock::now();
  report.finished = batch->run(lanes, t0 + kRunDeadline) ? 1 : 0;
  report.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  report.cpu = cpu_of(after) - cpu_of(before);
  report.switches = static_cast<double>((after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
  service->shutdown();
  loop.stop();
  report.completed = batch->succeeded();
  const auto latencies = batch->latencies();
  report.p50_ms = percentile(latencies, 0.5);
  report.p99_ms = percentile(latencies, 0.99);
  report.caller_p50_ms = percentile(batch->caller_latencies(), 0.5);
  return report;
}

Figures run_ours(const std::string& url, int total, int lanes) {
  Figures figures;
  figures.total = total;
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) return figures;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Vantrel::Platform::set_current_thread_name("bench-ours");
    close(result[0]);
    const OursReport report = measure_ours(url, total, lanes);
    write_all(result[1], &report, sizeof report);
    _exit(0);
  }
  close(result[1]);
  if (pid < 0) {
    close(result[0]);
    return figures;
  }
  const auto deadline = Clock::now() + kRunDeadline + std::chrono::seconds(15);
  OursReport report{};
  const bool reported = read_exact(result[0], &report, sizeof report, deadline);
  close(result[0]);
  int status = 0;
  rusage usage{};
  const bool exited = wait_child(pid, deadline, &status, &usage);
  figures.finished = reported && exited && report.finished;
  figures.completed = reported ? report.completed : 0;
  figures.seconds = report.seconds;
  figures.cpu = report.cpu;
  figures.rss_mb = usage.ru_maxrss / 1024.0;
  figures.p50_ms = report.p50_ms;
  figures.p99_ms = report.p99_ms;
  figures.caller_p50_ms = report.caller_p50_ms;
  figures.switches = report.switches;
  return figures;
}

// ---- curl ------------------------------------------------------------------

Figures run_curl(const std::string& url, int total, int lanes) {
  Figures figures;
  figures.total = total;
  VantrelTest::TempDir dir;
  std::string config;
  for (int i = 0; i < total; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  const std::string config_path = dir.write("curl.cfg", config).string();
  const std::string out_path = (dir / "out.txt").string();
  const std::string err_path = (dir / "err.txt").string();
  // --parallel-immediate: open the K connections at once, as our client does,
  // instead of holding transfers back until the first connection shows
  // whether it can multiplex.
  std::vector<std::string> args = {"curl",
                                   "-sS",
                                   "--no-progress-meter",
                                   "--parallel",
                                   "--parallel-immediate",
                                   "--parallel-max",
                                   std::to_string(lanes),
                                   "-w",
                                   "%{http_code} %{time_total}\\n",
                                   "-K",
                                   config_path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    execvp("curl", argv.data());
    _exit(127);
  }
  if (pid < 0) return figures;
  int status = 0;
  rusage usage{};
  const bool exited = wait_child(pid, t0 + kRunDeadline, &status, &usage);
  figures.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  figures.cpu = cpu_of(usage);
  figures.rss_mb = usage.ru_maxrss / 1024.0;
  std::ifstream lines(out_path);
  std::vector<double> latencies;
  int code = 0;
  double seconds = 0;
  while (lines >> code >> seconds) {
    if (code == 200) ++figures.completed;
    latencies.push_back(seconds * 1000);
  }
  figures.p50_ms = percentile(latencies, 0.5);
  figures.p99_ms = percentile(latencies, 0.99);
  figures.finished = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exited) {
    std::printf("  curl did not finish in %lld s and was killed: %d of %d transfers done\n",
                static_cast<long long>(kRunDeadline.count()), figures.completed, total);
  } else if (!figures.finished) {
    std::string first;
    std::getline(std::ifstream(err_path) >> std::ws, first);
    std::printf("  curl failed (status %d): %s\n", status, first.c_str());
  }
  return figures;
}

// ---- cases -------------------------------------------------------------------

// Keeps the best of several runs by time; RSS is the highest seen.
struct Best {
  Figures best;
  double rss = 0;
  bool failed = false;
  void add(Figures f) {
    if (failed) return;
    rss = std::max(rss, f.rss_mb);
    if (!f.finished || f.completed != f.total) {
      failed = true;
      best = f;
    } else if (!best.finished || f.seconds < best.seconds) {
      best = f;
    }
    best.rss_mb = rss;
  }
};

// Ours and curl's runs alternate, so that a load spike on the shared machine
// hits both sides alike; each side keeps its best of `kRepeats`.
std::pair<Figures, Figures> interleaved(const std::function<Figures()>& ours_run,
                                        const std::function<Figures()>& curl_run, bool with_curl) {
  Best ours;
  Best curl;
  for (int i = 0; i < kRepeats; ++i) {
    ours.add(ours_run());
    if (with_curl) curl.add(curl_run());
  }
  return {ours.best, curl.best};
}

bool usable(const Figures& f) { return f.finished && f.completed == f.total && f.seconds > 0; }

std::string describe_failure(const Figures& f) {
  char text[96];
  std::snprintf(text, sizeof text, "%s (%d of %d)", f.finished ? "failed" : "timed out", f.completed,
                f.total);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments: a word that picks the cases whose names contain it
  // ("1m", "64m", "1k", "K=8"), and --ours-only, which skips curl (for a
  // profiler attached to our side alone).
  std::string only;
  bool with_curl = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ours-only") {
      with_curl = false;
    } else {
      only = arg;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  const auto begin = Clock::now();
  ServerProcess server;
  if (server.port() == 0) {
    std::fprintf(stderr, "the loopback server did not start\n");
    return 1;
  }
  bool all_ok = true;
  auto over_budget = [&] { return Clock::now() - begin > kTotalBudget; };
  auto picked = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };

  std::printf("GETs from a loopback server (own process, 8 threads): one HttpService on a four-thread\n"
              "event loop (ours) against curl --parallel --parallel-immediate (curl) with the same\n"
              "libcurl and its tool's 100 KiB receive buffer, each in its own process, runs\n"
              "alternating; best of %d each.\n"
              "speed = ours / curl throughput (aim: at least 1.00); cpu = ours / curl CPU per GB\n"
              "(aim: at most 1.10); ours cs = our context switches per transfer\n\n",
              kRepeats);
  std::printf("%-20s %9s %9s %6s %13s %13s %6s %11s %11s %8s\n", "case", "ours GB/s", "curl GB/s", "speed",
              "ours CPU s/GB", "curl CPU s/GB", "cpu", "ours RSS MB", "curl RSS MB", "ours cs");
  struct Case {
    const char* path;
    double body_bytes;
    int lanes;
    int total;
  };
  const Case cases[] = {
      {"/1m", 1 << 20, 1, 256},  {"/1m", 1 << 20, 8, 256},  {"/1m", 1 << 20, 64, 512},
      {"/64m", 64 << 20, 1, 4},  {"/64m", 64 << 20, 8, 8},  {"/64m", 64 << 20, 64, 64},
  };
  for (const Case& c : cases) {
    char name[64];
    std::snprintf(name, sizeof name, "GET %s K=%d x%d", c.path + 1, c.lanes, c.total);
    if (!picked(name)) continue;
    if (over_budget()) {
      std::printf("%-20s skipped: time budget spent\n", name);
      all_ok = false;
      continue;
    }
    const std::string url = server.url(c.path);
    const auto [ours, curl] = interleaved([&] { return run_ours(url, c.total, c.lanes); },
                                          [&] { return run_curl(url, c.total, c.lanes); }, with_curl);
    const double gb = c.body_bytes * c.total / 1e9;
    if (!usable(ours) || (with_curl && !usable(curl))) {
      std::printf("%-20s ours %s, curl %s\n", name, usable(ours) ? "ok" : describe_failure(ours).c_str(),
                  usable(curl) ? "ok" : describe_failure(curl).c_str());
      all_ok = false;
      continue;
    }
    if (!with_curl) {
      std::printf("%-20s %9.2f %9s %6s %13.3f\n", name, gb / ours.seconds, "-", "-", ours.cpu / gb);
      continue;
    }
    std::printf("%-20s %9.2f %9.2f %6.2f %13.3f %13.3f %6.2f %11.1f %11.1f %8.1f\n", name, gb / ours.seconds,
                gb / curl.seconds, curl.seconds / ours.seconds, ours.cpu / gb, curl.cpu / gb,
                curl.cpu > 0 ? ours.cpu / curl.cpu : 0.0, ours.rss_mb, curl.rss_mb, ours.switches / c.total);
  }

  const int requests = 20000;
  const int lanes = 32;
  char small_name[64];
  std::snprintf(small_name, sizeof small_name, "GET 1k K=%d x%d", lanes, requests);
  if (picked(small_name)) {
    std::printf("\nGET 1 KiB, keep-alive, %d in flight, %d requests (aim: speed at least 1.00,\n"
                "p50 at most 1.50 times curl's):\n",
                lanes, requests);
    if (over_budget()) {
      std::printf("  skipped: time budget spent\n");
      return 1;
    }
    const std::string url = server.url("/1k");
    const auto [ours, curl] = interleaved([&] { return run_ours(url, requests, lanes); },
                                          [&] { return run_curl(url, requests, lanes); }, with_curl);
    if (!usable(ours) || (with_curl && !usable(curl))) {
      std::printf("  ours %s, curl %s\n", usable(ours) ? "ok" : describe_failure(ours).c_str(),
                  usable(curl) ? "ok" : describe_failure(curl).c_str());
      return 1;
    }
    std::printf("  p50 and p99: libcurl's total time per transfer on both sides (curl -w %%{time_total});\n"
                "  ours seen by the caller, from making the task to its completion callback: p50 %.3f ms\n",
                ours.caller_p50_ms);
    std::printf("  ours %8.0f req/s  p50 %6.3f ms  p99 %6.3f ms  CPU %5.1f us/req  RSS %6.1f MB"
                "  %.2f context switches/req\n",
                requests / ours.seconds, ours.p50_ms, ours.p99_ms, ours.cpu / requests * 1e6, ours.rss_mb,
                ours.switches / requests);
    if (with_curl) {
      std::printf("  curl %8.0f req/s  p50 %6.3f ms  p99 %6.3f ms  CPU %5.1f us/req  RSS %6.1f MB\n",
                  requests / curl.seconds, curl.p50_ms, curl.p99_ms, curl.cpu / requests * 1e6, curl.rss_mb);
      std::printf("  speed %.2f (ours / curl requests per second), p50 %.2f and CPU %.2f (ours / curl)\n",
                  curl.seconds / ours.seconds, curl.p50_ms > 0 ? ours.p50_ms / curl.p50_ms : 0.0,
                  curl.cpu > 0 ? ours.cpu / curl.cpu : 0.0);
    }
  }
  std::printf("\ntotal %.0f s\n", std::chrono::duration<double>(Clock::now() - begin).count());
  return all_ok ? 0 : 1;
}
