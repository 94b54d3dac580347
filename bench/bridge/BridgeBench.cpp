// The REST bridge under load: the built brisvane program forwarding to a fake
// session owner (in this process) that answers after 0, 10 or 100 ms, driven
// by wrk at 1, 16, 64 and 256 connections; beside it nginx serving the same
// JSON body as a static file, measured in the same run. Then peak memory and
// descriptors of the bridge holding 1,000 outstanding requests, beside nginx
// holding 1,000 open connections. Last, the owner's latency (one request per
// connection, one after another) while another account floods the bridge with
// connections it closes at once, beside the same latency without the flood.
//
// usage: bench_bridge [seconds per wrk run, default 3]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "platform/messageport/linux/UnixMessagePorts.h"
#include "tests/support/ConnectFlood.h"
#include "tests/support/FakeSessionOwner.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/RunCommand.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

// Drives three measurements from main, in a fixed order, against one bridge process and one nginx
// process that both stay up throughout. main first sets up a temporary directory, the fake owner
// and its lock, and only then spawns the two servers and polls until each accepts a connection.
// The load figures come from wrk's text output combined with CPU ticks from /proc, the memory and
// descriptor figures from /proc while sockets are held open, and the latency figures from a
// hand-written HTTP client. The three parts share one reply object: each part changes its delay or
// silent flag and hands it to the owner again before sending requests, so a part depends on the
// state the previous one left.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using VantrelTest::TempDir;

// Served by nginx from a file. The owner's reply built in main carries the same three numbers, so
// change both together or the two servers no longer answer with the same data.
const char* const kBody = R"({"quotas":{"storage_bytes":5368709120,"used_bytes":1234567,"projects":42}})";
// Also fixes the folder layout under www in main: nginx maps the URL path straight to a file path
// there.
const char* const kPath = "/v1/account/quotas";

// Proves only that something accepts connections on the port, since no request is sent. main uses
// it in both senses: to refuse to start when the bridge's port is taken, and to wait until a
// spawned server is listening.
bool answers(uint16_t port) {
  const int fd = VantrelTest::connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The address is zeroed, so bind sees port 0 and the kernel picks an unused port; getsockname then
// reads back which one. The socket is closed before returning so that nginx can bind the port
// itself.
uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t len = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct WrkResult {
  double rps = 0;
  double p99_ms = 0;
  long errors = 0;  // non-2xx answers plus socket errors
};

// Converts a wrk latency such as "250.00us" to 0.25 or "1.50s" to 1500; atof stops reading at the
// unit. "us" and "ms" must be tested before the bare "s", because both contain that letter and
// would otherwise be multiplied by 1000.
double to_ms(const std::string& value) {
  double number = std::atof(value.c_str());
  if (value.find("us") != std::string::npos) return number / 1000.0;
  if (value.find("ms") != std::string::npos) return number;
  if (value.find('s') != std::string::npos) return number * 1000.0;
  return number;
}

// Runs wrk to its end and picks figures out of its report by the first words of each line. A line
// that does not appear leaves its figure at zero, which is the normal case for the two error
// lines.
WrkResult wrk(uint16_t port, int connections, int seconds) {
  // wrk refuses to run with fewer connections than threads, so a single connection gets a single
  // thread.
  const int threads = std::min(connections, 4);
  const std::string out = VantrelTest::run("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                           " -d" + std::to_string(seconds) + "s --latency http://127.0.0.1:" +
                                           std::to_string(port) + kPath)
                              .output;
  WrkResult result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "Requests/sec:") result.rps = std::atof(second.c_str());
    if (first == "99%") result.p99_ms = to_ms(second);
    // The count follows the colon, as in "Non-2xx or 3xx responses: 12".
    if (first == "Non-2xx") result.errors += std::atol(line.substr(line.find(':') + 1).c_str());
    if (first == "Socket" && second == "errors:") {
      // One line holds four counts, for example "Socket errors: connect 0, read 3, write 0,
      // timeout 2", which adds 5. The trailing space in each kind puts atol right at the number,
      // and it stops at the comma.
      for (const char* kind : {"connect ", "read ", "write ", "timeout "}) {
        const std::size_t at = line.find(kind);
        if (at != std::string::npos) result.errors += std::atol(line.c_str() + at + std::strlen(kind));
      }
    }
  }
  return result;
}

// The two figures differ in kind: the memory is a high-water mark over the process's whole life so
// far, the descriptor count is what is open at the moment of reading.
struct ProcessFigures {
  long peak_rss_kib = 0;
  long descriptors = 0;
};

ProcessFigures figures_of(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A match at position 0 makes this a prefix test; 6 is the length of "VmHWM:", and atol skips
    // the blanks that follow.
    if (line.rfind("VmHWM:", 0) == 0) f.peak_rss_kib = std::atol(line.c_str() + 6);
  }
  // With the error code, a folder that cannot be opened, such as that of a process that has ended,
  // gives a count of zero instead of an exception.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++f.descriptors;
  return f;
}

// Reads the kernel's list of children started by the parent's main thread. Grandchildren are not
// in it, and an unreadable list gives an empty result.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t p;
  while (in >> p) out.push_back(p);
  return out;
}

// CPU time (user + system) used so far by a process and its direct children.
double cpu_seconds(pid_t pid) {
  const auto of = [](pid_t p) {
    std::ifstream in("/proc/" + std::to_string(p) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last closing one. Skipping two characters from there lands on the
    // state, which is field 3 of the line.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // utime and stime are fields 14 and 15; after the name, 12 and 13.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
      if (i >= 12) ticks += std::atof(field.c_str());
    }
    // The kernel reports clock ticks: with 100 ticks per second, 250 ticks are 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  };
  double total = of(pid);
  for (pid_t child : children_of(pid)) total += of(child);
  return total;
}

// wrk's figures and the CPU time per request that `server` spent on them.
struct Run {
  WrkResult wrk;
  double cpu_us_per_request = 0;
};

Run measure(pid_t server, uint16_t port, int connections, int seconds) {
  const double before = cpu_seconds(server);
  Run run;
  run.wrk = wrk(port, connections, seconds);
  // The number of requests is derived from wrk's rate, not counted. For example, 10,000 requests/s
  // over 3 s make 30,000, and 0.6 s of CPU time spread over them is 20 us each. A run without
  // requests keeps the cost at zero instead of dividing by it.
  const double requests = run.wrk.rps * seconds;
  if (requests > 0) run.cpu_us_per_request = (cpu_seconds(server) - before) * 1e6 / requests;
  return run;
}

// The owner's latency over requests made one after another, each on a
// connection of its own, while `more` says so.
struct Latency {
  double median_ms = 0, p99_ms = 0, max_ms = 0;
  int requests = 0;
  int failed = 0;  // not answered 200 within 30 s
};

// Calls `more` with the number of requests made so far, before each one. The time runs from before
// the connect until the server closes the connection, which the "Connection: close" header asks
// for, so connection setup is part of the latency. Failed requests are counted but kept out of the
// times.
Latency owner_latency(const std::function<bool(int)>& more) {
  const std::string request = std::string("GET ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<double> times;
  Latency out;
  for (int i = 0; more(i); ++i) {
    ++out.requests;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 30s;
    std::string reply;
    const int fd = VantrelTest::connect_loopback(6427);
    // MSG_NOSIGNAL turns a connection already closed by the other side into a failed send; without
    // it SIGPIPE would end the benchmark. After a failed or partial send the reply stays empty and
    // the request counts as failed.
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      for (;;) {
        // The remaining time is worked out afresh for each read, so a reply that trickles in
        // cannot stretch the 30 s limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (fd >= 0) ::close(fd);
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0) {
      ++out.failed;
      continue;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // With no successful request the counts are still returned and the latencies stay zero.
  if (times.empty()) return out;
  std::sort(times.begin(), times.end());
  out.median_ms = times[times.size() / 2];
  // With 500 sorted times this is index 495, and the median above is index 250.
  out.p99_ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  out.max_ms = times.back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0 and is raised to 1, since measure needs a run of
  // some length.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // This process alone holds 1,000 client sockets later on, which can exceed the usual soft limit.
  // The raised limit is inherited by the bridge and nginx, so it must be set before they are
  // spawned.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // The bridge's port is fixed, so one already running there would be measured in place of the one
  // spawned below.
  if (answers(6427)) {
    std::fprintf(stderr, "port 6427 is in use; stop the bridge that runs there first\n");
    return 1;
  }

  // Declared before the owner and both servers so that it is destroyed after them; their sockets,
  // configuration and output files lie in it.
  TempDir dir;
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "www/v1/account");
  dir.write("www/v1/account/quotas", kBody);
  // Lies inside the folder that the bridge is given as XDG_RUNTIME_DIR below.
  const std::string port_folder = (dir / "run/vantrel").string();

  // The session owner: holds the application's lock and answers.
  auto ports = std::make_shared<Vantrel::Platform::UnixMessagePorts>(port_folder);
  auto lock = Vantrel::Platform::acquire_single_instance_lock("com.Vantrel.Vantrel2", port_folder);
  VantrelTest::FakeSessionOwner owner(ports, 8);
  if (!lock || !owner.listening()) {
    std::fprintf(stderr, "cannot set up the fake session owner in %s\n", port_folder.c_str());
    return 1;
  }
  VantrelTest::OwnerReply reply;
  reply.body = Vantrel::Platform::PropertyList::dictionary(
      {{"quotas", Vantrel::Platform::PropertyList::dictionary(
                      {{"storage_bytes", Vantrel::Platform::PropertyList::integer(5368709120)},
                       {"used_bytes", Vantrel::Platform::PropertyList::integer(1234567)},
                       {"projects", Vantrel::Platform::PropertyList::integer(42)}})}});
  owner.set_reply(reply);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Inherited values are dropped before the new ones are appended, because with two entries of
    // one name a lookup usually finds the first, and the bridge would use the real user's folders.
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  VantrelTest::SpawnedProcess bridge({BRISVANE_PROGRAM},
                                     VantrelTest::SpawnedProcess::Options().with_env(env).output_to((dir / "bridge.out").string()).stopped_by(SIGTERM));
  if (!VantrelTest::wait_until([] { return answers(6427); }, 10s)) {
    std::fprintf(stderr, "the bridge did not start:\n%s\n", TempDir::read(dir / "bridge.out").c_str());
    return 1;
  }

  const uint16_t nginx_port = free_port();
  // "daemon off" keeps the spawned process as nginx's master, so its pid stays valid and the
  // worker shows up as its child. The default type is needed because the served file has no
  // extension to derive one from.
  dir.write("nginx.conf", "user root;\nworker_processes 1;\ndaemon off;\npid " + (dir / "nginx.pid").string() +
                              ";\nerror_log " + (dir / "nginx.err").string() +
                              ";\nevents { worker_connections 4096; }\nhttp {\n access_log off;\n server {\n  listen 127.0.0.1:" +
                              std::to_string(nginx_port) + ";\n  root " + (dir / "www").string() +
                              ";\n  location / { default_type application/json; }\n }\n}\n");
  VantrelTest::SpawnedProcess nginx({"nginx", "-p", dir.path().string(), "-c", (dir / "nginx.conf").string()},
                                    VantrelTest::SpawnedProcess::Options().with_env(env).output_to((dir / "nginx.out").string())
                                        .on_path().stopped_by(SIGTERM));
  if (!VantrelTest::wait_until([&] { return answers(nginx_port); }, 10s)) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", TempDir::read(dir / "nginx.err").c_str());
    return 1;
  }

  std::printf("GET %s, %d s per run; reference: nginx serving the same body as a static file\n", kPath, seconds);
  std::printf("(cpu us/req: CPU time of the server's processes per request answered; the owner's is not counted)\n");
  std::printf("%5s %8s | %12s %10s %7s %8s | %12s %10s %8s | %8s | %14s\n", "conns", "delay", "bridge req/s",
              "p99 ms", "errors", "cpu us", "nginx req/s", "p99 ms", "cpu us", "ratio", "conns/delay");
  for (int connections : {1, 16, 64, 256}) {
    // nginx has no delay to vary, so it is measured once per connection count and its figures are
    // repeated on the three rows that follow.
    const Run reference = measure(nginx.pid(), nginx_port, connections, seconds);
    for (int delay_ms : {0, 10, 100}) {
      reply.delay = std::chrono::milliseconds(delay_ms);
      owner.set_reply(reply);
      const Run ours = measure(bridge.pid(), 6427, connections, seconds);
      // The ceiling the delay alone sets, as each connection waits for its answer before asking
      // again: 16 connections at 10 ms can reach at most 16 * 1000 / 10 = 1600 requests/s. Without
      // a delay there is no such bound.
      const std::string bound = delay_ms == 0 ? "-" : std::to_string(connections * 1000 / delay_ms);
      std::printf("%5d %6d ms | %12.0f %10.2f %7ld %8.1f | %12.0f %10.2f %8.1f | %8.3f | %14s\n", connections,
                  delay_ms, ours.wrk.rps, ours.wrk.p99_ms, ours.wrk.errors, ours.cpu_us_per_request,
                  reference.wrk.rps, reference.wrk.p99_ms, reference.cpu_us_per_request,
                  reference.wrk.rps > 0 ? ours.wrk.rps / reference.wrk.rps : 0.0, bound.c_str());
      std::fflush(stdout);
    }
  }

  // 1,000 outstanding requests: the owner keeps silent.
  const int kOutstanding = 1000;
  reply.silent = true;
  owner.set_reply(reply);
  // The load runs have already raised the owner's count, so arrivals are measured from here.
  const std::size_t before = owner.request_count();
  std::vector<int> sockets;
  // Has no "Connection: close", so nginx keeps each connection open after answering and it can
  // still be counted.
  const std::string request = std::string("GET ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < kOutstanding; ++i) {
    const int fd = VantrelTest::connect_loopback(6427);
    if (fd < 0) break;
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    sockets.push_back(fd);
  }
  // If some connects failed or requests are late, this comes back false; the figures are printed
  // all the same, with a note in the heading.
  const bool all_arrived = owner.wait_for_requests(before + kOutstanding, 20s);
  // Must be read before the sockets are closed, or the descriptors held for the outstanding
  // requests would be gone.
  const ProcessFigures ours = figures_of(bridge.pid());
  for (int fd : sockets) ::close(fd);
  sockets.clear();

  // nginx with as many open connections, each having had one request answered.
  for (int i = 0; i < kOutstanding; ++i) {
    const int fd = VantrelTest::connect_loopback(nginx_port);
    if (fd < 0) break;
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    sockets.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);  // let the worker answer them all before counting
  // The master holds no client connections itself, so the worker's figures are added to it.
  ProcessFigures reference = figures_of(nginx.pid());
  for (pid_t worker : children_of(nginx.pid())) {
    const ProcessFigures w = figures_of(worker);
    reference.peak_rss_kib += w.peak_rss_kib;
    reference.descriptors += w.descriptors;
  }
  for (int fd : sockets) ::close(fd);

  std::printf("\n%d outstanding requests%s (reference: nginx, master and worker, with %d open connections)\n",
              kOutstanding, all_arrived ? "" : " (NOT all reached the owner)", kOutstanding);
  std::printf("%-22s %12s %12s %8s\n", "", "bridge", "nginx", "ratio");
  std::printf("%-22s %12ld %12ld %8.2f\n", "peak RSS (KiB)", ours.peak_rss_kib, reference.peak_rss_kib,
              reference.peak_rss_kib ? double(ours.peak_rss_kib) / double(reference.peak_rss_kib) : 0.0);
  std::printf("%-22s %12ld %12ld %8.2f\n", "open descriptors", ours.descriptors, reference.descriptors,
              reference.descriptors ? double(ours.descriptors) / double(reference.descriptors) : 0.0);

  // The owner's requests while another account connects and closes at once.
  reply.silent = false;
  // The load runs left the delay at 100 ms, which would hide the bridge's own share of the
  // latency.
  reply.delay = {};
  owner.set_reply(reply);
  // Taken before the flood starts, so that it is a baseline on an otherwise idle bridge.
  const Latency alone = owner_latency([](int i) { return i < 500; });
  // Another account where this process may take one (root), else this one:
  // its clients are then the owner's and read before they go.
  const std::optional<uid_t> flooder = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
  // Each closed connection waits out its TIME_WAIT in the machine's
  // connection table, as an attacker's would; the count leaves ports free.
  const long kFloodConnections = 20'000;
  Latency flooded;
  double bridge_cpu = 0, flood_seconds = 0;
  {
    const double cpu_before = cpu_seconds(bridge.pid());
    const auto start = std::chrono::steady_clock::now();
    VantrelTest::ConnectFlood flood(6427, flooder, kFloodConnections);
    // The flood's length decides how many requests are made, so this count varies from run to run,
    // unlike the 500 of the baseline. A request under way when the flood finishes is still
    // completed and counted.
    flooded = owner_latency([&](int) { return !flood.finished(); });
    flood_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Percent of one core: 1.5 s of CPU time over 3 s gives 50, and work on several cores at once
    // can exceed 100.
    bridge_cpu = (cpu_seconds(bridge.pid()) - cpu_before) * 100.0 / flood_seconds;
  }
  std::printf("\nthe owner's latency, requests each on a connection of its own, one after another, while %ld\n"
              "connections are made and closed at once in a loop as %s\n"
              "(%.1f s, %.0f connections/s); reference: 500 such requests without the flood\n",
              kFloodConnections, flooder ? "uid 65534 (another account: refused)" : "this same account (read, then closed)",
              flood_seconds, flood_seconds > 0 ? kFloodConnections / flood_seconds : 0.0);
  std::printf("%-22s %12s %12s %8s\n", "", "flooded", "alone", "ratio");
  // Prints a ratio of 0 when the reference is zero, as it is when no baseline request succeeded.
  const auto row = [](const char* name, double ours_value, double reference_value) {
    std::printf("%-22s %12.2f %12.2f %8.2f\n", name, ours_value, reference_value,
                reference_value > 0 ? ours_value / reference_value : 0.0);
  };
  row("median (ms)", flooded.median_ms, alone.median_ms);
  row("p99 (ms)", flooded.p99_ms, alone.p99_ms);
  row("max (ms)", flooded.max_ms, alone.max_ms);
  std::printf("%-22s %12d %12d\n", "requests", flooded.requests, alone.requests);
  std::printf("%-22s %12d %12d\n", "not answered in 30 s", flooded.failed, alone.failed);
  std::printf("%-22s %12.0f\n", "bridge CPU (%)", bridge_cpu);
  return 0;
}
