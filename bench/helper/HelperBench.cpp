// The helper's socket boundary, in process: the real listener, reader
// threads, worker pool and framing, with clients on a connection each.
//  - requests per second for GetPercentCompleted, and for MkDir + DeleteFile
//    pairs, at 1, 8 and 64 clients;
//    reference, same run: the same work without the boundary (the progress
//    table looked up directly; mkdir + rmdir called directly) on as many threads;
//  - peak RSS and open descriptors with 1,000 requests queued (installs held
//    by a runner that blocks until released), against the figures before;
//  - another caller's MkDir beside 1 and 16 connections that send refused
//    requests and never read a reply (once the helper takes no more from
//    them), against the same MkDir on a quiet helper;
//  - root's MkDir beside a member (nobody, as the helper's group) that
//    connects, sends 64 installs of 50 ms and hangs up, over and over, on a
//    helper with the default bounds, against the same MkDir on a quiet one,
//    and the helper's descriptors then (needs root; skipped otherwise).
// Prints our figure, the reference's and the ratio (ours / reference).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keldrin/HelperClient.h"
#include "keldrin/HelperProtocol.h"
#include "keldrin/HelperServer.h"
#include "platform/launch/LaunchJob.h"
#include "tests/keldrin/ChurningMember.h"
#include "tests/keldrin/NeverReadingClient.h"
#include "tests/support/TempDir.h"

using namespace Vantrel::Keldrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRun = std::chrono::milliseconds(1500);

// Runs `work(thread index)` repeatedly on `threads` threads for kRun; the
// number of completed calls per second.
double per_second(int threads, const std::function<bool(int, long)>& work) {
  std::atomic<long> done{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      long local = 0;
      auto end = Clock::now() + kRun;
      while (Clock::now() < end) {
        if (!work(t, local)) break;
        ++local;
      }
      done += local;
    });
  }
  auto start = Clock::now();
  go = true;
  for (auto& thread : pool) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(done.load()) / seconds;
}

// Holds every "install" until released, so requests pile up in the queue;
// once released each lasts `length`.
class HoldingRunner final : public Vantrel::Platform::ChildProcessRunner {
 public:
  explicit HoldingRunner(std::chrono::milliseconds length = std::chrono::milliseconds(0)) : length_(length) {}
  Vantrel::Platform::ChildOutcome run(const Vantrel::Platform::ChildSpec&,
                                      const Vantrel::Platform::OutputPieceHandler&) override {
    {
      std::unique_lock lock(mutex_);
      released_cv_.wait(lock, [this] { return released_; });
    }
    std::this_thread::sleep_for(length_);
    return {true, false, 0, 0};
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  const std::chrono::milliseconds length_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

long open_descriptors() {
  long count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) ++count;
  return count;
}

HelperDictionary request(const char* name, HelperDictionary more) {
  more[kVantrelHelperToolRequest] = std::string(name);
  return more;
}

// Milliseconds for one MkDir on a connection of its own.
double mkdir_ms(const std::string& socket, const std::string& path) {
  auto client = HelperClient::connect(socket, nullptr, ::geteuid());
  auto start = Clock::now();
  auto reply = client ? client->call(request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, path}}),
                                     std::chrono::seconds(600))
                      : std::nullopt;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!reply || get_int64(*reply, kVantrelHelperToolErrorCode) != 0) return -1;
  ::rmdir(path.c_str());
  return ms;
}

// Root's MkDir on a connection of its own, `rounds` times: the times in
// milliseconds, sorted (-1 for one that failed).
std::vector<double> mkdir_times(const std::string& socket, const std::string& path, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    times.push_back(mkdir_ms(socket, path));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(times.begin(), times.end());
  return times;
}

double at_fraction(const std::vector<double>& sorted, double fraction) {
  return sorted.empty() ? -1 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())))];
}

// Root's MkDir beside a member that churns installs, on a helper of its own
// with the default bounds and a group the member is in.
void root_beside_churning_member(const VantrelTest::TempDir& dir, const std::string& root) {
  const passwd* nobody = ::getpwnam("nobody");
  const group* its_group = nobody ? ::getgrgid(nobody->pw_gid) : nullptr;
  if (::geteuid() != 0 || !nobody || !its_group) {
    std::printf("\nroot beside a churning member: skipped (needs root and a user nobody with a group)\n");
    return;
  }
  const uid_t member = nobody->pw_uid;
  const gid_t member_group = nobody->pw_gid;
  HelperEnvironment env(Vantrel::Platform::Env::host());
  env.config.allowed_roots = {root};
  env.config.group = its_group->gr_name;
  auto installs = std::make_shared<HoldingRunner>(std::chrono::milliseconds(50));
  installs->release();
  env.children = installs;
  const std::string socket = (dir.path() / "churn").string();
  ::chmod(dir.path().c_str(), 0755);  // the member reaches the socket
  auto made = Vantrel::Platform::listen_unix_socket(socket, 128);
  if (made.fd < 0 || ::chmod(socket.c_str(), 0666) != 0) {
    std::fprintf(stderr, "cannot listen on %s\n", socket.c_str());
    return;
  }
  const long fds_idle = open_descriptors();
  HelperServer server(made.fd, env);
  server.start();
  constexpr int kRounds = 200;
  const std::vector<double> quiet = mkdir_times(socket, root + "/quiet", kRounds);
  std::vector<double> beside;
  long churned = 0;
  long fds_churning = 0;
  {
    VantrelTest::ChurningMember churn(socket, member, member_group,
                                      request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, std::string("/tmp/p.deb")}}),
                                      64);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    beside = mkdir_times(socket, root + "/beside", kRounds);
    churned = churn.connections();
    fds_churning = open_descriptors() - fds_idle;
  }
  std::printf("\n%-34s %8s %14s %14s %8s\n", "root's MkDir (ms) beside a member", "", "beside it", "quiet", "ratio");
  std::printf("%-34s %8s %14.2f %14.2f %8.1f\n", "churning 64 installs a connection", "p50", at_fraction(beside, 0.5),
              at_fraction(quiet, 0.5), at_fraction(beside, 0.5) / at_fraction(quiet, 0.5));
  std::printf("%-34s %8s %14.2f %14.2f %8.1f\n", "", "p99", at_fraction(beside, 0.99), at_fraction(quiet, 0.99),
              at_fraction(beside, 0.99) / at_fraction(quiet, 0.99));
  std::printf("%-34s %8s %14.2f %14.2f %8.1f\n", "", "max", beside.back(), quiet.back(), beside.back() / quiet.back());
  std::printf("failed: %ld of %d; member connections: %ld; helper descriptors while churning: %ld\n",
              static_cast<long>(std::count(beside.begin(), beside.end(), -1.0)), kRounds, churned, fds_churning);
  server.stop();
}

}  // namespace

int main() {
  // A memory file system where there is one, so that the figures are the
  // boundary's and not the disk journal's.
  if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 0);
  VantrelTest::TempDir dir;
  const std::string root = (dir.path() / "root").string();
  std::filesystem::create_directories(root);
  const std::string socket = (dir.path() / "s").string();

  HelperEnvironment env(Vantrel::Platform::Env::host());
  env.config.allowed_roots = {root};
  env.config.max_connections = 128;
  env.config.max_connections_per_user = 128;  // every client here has the same uid
  auto runner = std::make_shared<HoldingRunner>();
  env.children = runner;
  auto made = Vantrel::Platform::listen_unix_socket(socket, 128);
  if (made.fd < 0) {
    std::fprintf(stderr, "cannot listen on %s\n", socket.c_str());
    return 1;
  }
  HelperServer server(made.fd, env);
  server.start();
  env.progress.begin("bench");

  std::printf("%-34s %8s %14s %14s %8s\n", "requests per second", "clients", "helper", "direct", "ratio");
  for (int clients : {1, 8, 64}) {
    std::vector<std::unique_ptr<HelperClient>> connections;
    for (int c = 0; c < clients; ++c) connections.push_back(HelperClient::connect(socket, nullptr, ::geteuid()));
    const HelperDictionary query = request(kVantrelHelperToolGetPercentCompleted,
                                           {{kVantrelHelperToolProgressGUID, std::string("bench")}});
    double ours = per_second(clients, [&](int c, long) {
      auto reply = connections[static_cast<std::size_t>(c)]->call(query, std::chrono::seconds(30));
      return reply && get_int64(*reply, kVantrelHelperToolErrorCode) == 0;
    });
    double direct = per_second(clients, [&](int, long) { return env.progress.fraction("bench").has_value(); });
    std::printf("%-34s %8d %14.0f %14.0f %8.5f\n", "GetPercentCompleted", clients, ours, direct, ours / direct);

    ours = per_second(clients, [&](int c, long i) {
      std::string path = root + "/h" + std::to_string(c) + "-" + std::to_string(i);
      auto& client = *connections[static_cast<std::size_t>(c)];
      auto made_dir = client.call(request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, path},
                                                                    {kVantrelHelperToolFileMode, std::int64_t{0755}}}),
                                  std::chrono::seconds(30));
      auto removed = client.call(request(kVantrelHelperToolDeleteFile, {{kVantrelHelperToolSrcPath, path}}),
                                 std::chrono::seconds(30));
      return made_dir && removed && get_int64(*made_dir, kVantrelHelperToolErrorCode) == 0 &&
             get_int64(*removed, kVantrelHelperToolErrorCode) == 0;
    });
    direct = per_second(clients, [&](int c, long i) {
      std::string path = root + "/d" + std::to_string(c) + "-" + std::to_string(i);
      return ::mkdir(path.c_str(), 0755) == 0 && ::rmdir(path.c_str()) == 0;
    });
    std::printf("%-34s %8d %14.0f %14.0f %8.5f\n", "MkDir + DeleteFile pairs", clients, ours, direct, ours / direct);
  }

  // 1,000 requests queued: 16 connections of 63 (under the per-connection cap of 64).
  long rss_before = status_kib("VmRSS:");
  long fds_before = open_descriptors();
  std::vector<std::unique_ptr<HelperClient>> queued;
  std::vector<std::size_t> sent_on;
  std::size_t sent = 0;
  for (int c = 0; c < 16 && sent < 1000; ++c) {
    queued.push_back(HelperClient::connect(socket, nullptr, ::geteuid()));
    sent_on.push_back(0);
    for (int i = 0; i < 63 && sent < 1000; ++i, ++sent, ++sent_on.back()) {
      queued.back()->send(request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, std::string("/tmp/held.deb")}}));
    }
  }
  // Every request has reached the server once the progress query behind them is answered.
  for (auto& client : queued) {
    client->call(request(kVantrelHelperToolGetPercentCompleted, {{kVantrelHelperToolProgressGUID, std::string()}}),
                 std::chrono::seconds(30));
  }
  long rss_loaded = status_kib("VmHWM:");
  long fds_loaded = open_descriptors();
  runner->release();
  std::size_t replies = 0;
  for (std::size_t c = 0; c < queued.size(); ++c) {
    for (std::size_t i = 0; i < sent_on[c] && queued[c]->receive(std::chrono::seconds(30)); ++i) ++replies;
  }
  std::printf("\n%-34s %14s %14s %8s\n", "with 1,000 queued requests", "loaded", "idle before", "ratio");
  std::printf("%-34s %14ld %14ld %8.3f\n", "peak RSS (KiB, server + clients)", rss_loaded, rss_before,
              static_cast<double>(rss_loaded) / static_cast<double>(rss_before));
  std::printf("%-34s %14ld %14ld %8.3f\n", "open descriptors", fds_loaded, fds_before,
              static_cast<double>(fds_loaded) / static_cast<double>(fds_before));
  std::printf("replies after release: %zu of %zu\n", replies, sent);

  // Another caller beside connections that never read.
  queued.clear();
  std::printf("\n%-34s %8s %14s %14s %8s\n", "another caller's MkDir (ms)", "stuck", "beside them", "quiet", "ratio");
  for (int stuck : {1, 16}) {
    double quiet = mkdir_ms(socket, root + "/quiet");
    double beside = -1;
    {
      const HelperDictionary refused =
          request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, (dir.path() / "outside").string()}});
      std::vector<std::unique_ptr<VantrelTest::NeverReadingClient>> flooders;
      for (int c = 0; c < stuck; ++c) {
        flooders.push_back(std::make_unique<VantrelTest::NeverReadingClient>(
            HelperClient::connect(socket, nullptr, ::geteuid()), refused));
      }
      auto deadline = Clock::now() + std::chrono::seconds(60);
      const auto all_held = [&] {
        for (const auto& flooder : flooders) {
          if (!flooder->held()) return false;
        }
        return true;
      };
      while (!all_held() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      beside = mkdir_ms(socket, root + "/beside");
    }
    std::printf("%-34s %8d %14.1f %14.1f %8.1f\n", "MkDir", stuck, beside, quiet, beside / quiet);
  }
  server.stop();

  root_beside_churning_member(dir, root);
  return 0;
}
