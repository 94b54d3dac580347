// The agent's socket path end to end, in process: acceptor, framing, routing,
// dispatcher, sessions and replies on four worker threads, as the program
// runs them.
//  - requests per second at 1, 16 and 64 clients of the socket path alone
//    (the same acceptor and sessions answering a fixed reply), then for
//    "start", "get_prefs" and "get_notifications" with wait 0, one
//    connection per request;
//  - cache-hit latency: from sending a fetch of a cached segment to the reply
//    of a collector that was waiting for it on another connection;
//  - push-to-reply latency of a waiting get_notifications;
//  - hostile neighbour: one get_prefs client's rate and p99 while 1,000 idle
//    connections and 100 pipelining clients share the agent, beside the same
//    client alone in the same run (reference: the client alone).
// Reference, same run: a bare Unix-socket server on four threads that reads up
// to the delimiter and writes a fixed reply (the cost of the exchange alone).
// Prints our figure, the reference's and the ratio (ours / reference).
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <json/json.h>

#include "agent/Engine.h"
#include "agent/GlobalMessageDispatch.h"
#include "agent/LaunchSocketAcceptor.h"
#include "agent/LaunchSocketSession.h"
#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "agent/UnixDomainSocket.h"
#include "agent/VantrelDownstream.h"
#include "platform/defaults/DefaultsDomain.h"
#include "platform/machine/ThreadName.h"
#include "platform/paths/FolderRoots.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/JsonText.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "vantrel/diagnostic/LogSystem.h"

using Clock = std::chrono::steady_clock;

using VantrelTest::parse;

namespace {

constexpr int kWorkers = 4;
constexpr const char* kDelimiter = "{#}\n";
const std::string kOk = "{\"format_string\":\"OK\",\"status\":200}\n{#}\n";

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The process's CPU seconds and context switches so far.
struct Usage {
  double cpu_seconds = 0;
  double switches = 0;
};
Usage process_usage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// Per request, over a run: the process's CPU time (clients and server
// together) and its context switches.
struct Cost {
  double cpu_us = 0;
  double switches = 0;
};

// One exchange: connect, send the framed request, read until closed.
std::string round_trip(const std::string& path, const std::string& request) {
  const int fd = connect_to(path);
  if (fd < 0) return {};
  const std::string framed = request + kDelimiter;
  size_t sent = 0;
  while (sent < framed.size()) {
    const ssize_t n = ::send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// The bare reference: four threads accepting on one socket, each reading to
// the delimiter and answering a fixed reply.
class BareServer {
 public:
  explicit BareServer(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 128);
    for (int i = 0; i < kWorkers; ++i)
      threads_.emplace_back([this] {
        Vantrel::Platform::set_current_thread_name("bare-worker");
        serve();
      });
  }
  ~BareServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    for (std::thread& t : threads_) t.join();
    ::close(fd_);
  }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string text;
      char buffer[4096];
      ssize_t n;
      while (text.find(kDelimiter) == std::string::npos && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
        text.append(buffer, static_cast<size_t>(n));
      ::send(client, kOk.data(), kOk.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// The engine serving one socket, set up as the agent program does.
class Agent {
 public:
  explicit Agent(const VantrelTest::TempDir& home) {
    Vantrel::Platform::FolderRoots roots;
    roots.user_application_support = (home.path() / "data").string();
    roots.user_logs = (home.path() / "logs").string();
    roots.local_application_support = roots.user_application_support;
    roots.local_logs = roots.user_logs;
    std::filesystem::create_directories(roots.user_application_support);
    std::filesystem::create_directories(roots.user_logs);
    env_.set_folder_roots(roots);
    env_.set_defaults_location({(home.path() / "config").string(), "bench"});
    Vantrel::set_up_engine_logging(env_, roots.user_logs.c_str(), "bench", "", "");
    Vantrel::MessageDispatch& dispatch = Vantrel::MessageDispatch::instance();
    engine_ = std::make_unique<Vantrel::Engine>(dispatch, env_, *loop_, Vantrel::Engine::Handlers::kAll);
    dispatch.set_keep_alive(true);
    path_ = (home.path() / "agent.sock").string();
    socket_ = std::make_unique<Vantrel::Launch::UnixDomainSocket>(path_);
    const Vantrel::LaunchSocketRouting routing = Vantrel::GlobalMessageDispatch::socket_routing(dispatch);
    acceptor_ = std::make_unique<Vantrel::LaunchSocketAcceptor>(
        *loop_, socket_->fd,
        [routing](std::shared_ptr<Vantrel::LaunchSocketSession> s) { Vantrel::on_new_session(routing, std::move(s)); },
        [] {}, std::chrono::milliseconds(0));
    // The socket path alone: the same acceptor and sessions on the same
    // workers, answering every request with a fixed reply.
    fixed_path_ = (home.path() / "fixed.sock").string();
    fixed_socket_ = std::make_unique<Vantrel::Launch::UnixDomainSocket>(fixed_path_);
    Vantrel::LaunchSocketRouting fixed;
    fixed.evaluate = [](const std::string&, const Vantrel::Platform::PeerCredentials&,
                        Vantrel::LaunchSocketRouting::Reply reply) { reply(0); };
    fixed.reply_text = [](unsigned long long) { return kOk.substr(0, kOk.size() - 4); };
    fixed.evaluate_text = [](const std::string&, const Vantrel::Platform::PeerCredentials&,
                             Vantrel::LaunchSocketRouting::TextReply reply) { reply(kOk.substr(0, kOk.size() - 4)); };
    fixed_acceptor_ = std::make_unique<Vantrel::LaunchSocketAcceptor>(
        *loop_, fixed_socket_->fd,
        [fixed](std::shared_ptr<Vantrel::LaunchSocketSession> s) { Vantrel::on_new_session(fixed, std::move(s)); },
        [] {}, std::chrono::milliseconds(0));
    // Named, so that a profile tells the agent's workers from the clients.
    engine_->start_threads(kWorkers, [loop = loop_] {
      Vantrel::Platform::set_current_thread_name("agent-worker");
      loop->run();
    });
  }
  // The socket answering every request with a fixed reply.
  const std::string& fixed_path() const { return fixed_path_; }
  ~Agent() {
    engine_.reset();
    acceptor_.reset();
    fixed_acceptor_.reset();
    Log::shutdown_logging();
  }
  const std::string& path() const { return path_; }

 private:
  Vantrel::Platform::FakeEnv env_;  // first: outlives the engine
  std::shared_ptr<boost::asio::io_context> loop_ = std::make_shared<boost::asio::io_context>();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{loop_->get_executor()};
  std::string path_;
  std::unique_ptr<Vantrel::Launch::UnixDomainSocket> socket_;
  std::unique_ptr<Vantrel::LaunchSocketAcceptor> acceptor_;
  std::string fixed_path_;
  std::unique_ptr<Vantrel::Launch::UnixDomainSocket> fixed_socket_;
  std::unique_ptr<Vantrel::LaunchSocketAcceptor> fixed_acceptor_;
  std::unique_ptr<Vantrel::Engine> engine_;
};

// Requests per second with `clients` threads, each sending request(i) one
// connection after another for `duration`; what a request cost in `cost`.
double rate(const std::string& path, int clients, const std::function<std::string(int)>& request,
            std::chrono::milliseconds duration, Cost* cost = nullptr) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const Usage before = process_usage();
  const auto start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Vantrel::Platform::set_current_thread_name("client");
      const std::string text = request(i);
      while (!stop) {
        if (!round_trip(path, text).empty()) ++done;
      }
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  for (std::thread& t : threads) t.join();
  if (cost && done > 0) {
    const Usage after = process_usage();
    cost->cpu_us = (after.cpu_seconds - before.cpu_seconds) * 1e6 / static_cast<double>(done);
    cost->switches = (after.switches - before.switches) / static_cast<double>(done);
  }
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
}


// The newest notification id in a reply, or `ack` when it carries none.
std::string newest_id(const std::string& reply, const std::string& ack) {
  const std::size_t end = reply.rfind("\n{#}\n");
  if (end == std::string::npos) return ack;
  const Json::Value value = parse(reply.substr(0, end));
  return value["params"].isArray() && !value["params"].empty() ? value["params"][0].asString() : ack;
}

// Latency from `trigger` to the reply of a collector that was already
// waiting on `session`; samples whose reply lacks `expect` are skipped.
std::vector<double> wake_latencies(const std::string& path, const std::string& session, int rounds,
                                   const std::function<void()>& trigger, const std::string& expect) {
  std::string ack = newest_id(
      round_trip(path, R"({"session_id":")" + session + R"(","get_notifications":{"wait_ms":0,"ack_id":""}})"), "");
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<bool> sent{false};
    std::string reply;
    Clock::time_point replied;
    std::thread collector([&] {
      sent = true;
      reply = round_trip(path, R"({"session_id":")" + session + R"(","get_notifications":{"wait_ms":5000,"ack_id":")" +
                                 ack + R"("}})");
      replied = Clock::now();
    });
    while (!sent) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // let the collector start waiting
    const auto triggered = Clock::now();
    trigger();
    collector.join();
    ack = newest_id(reply, ack);
    if (reply.find(expect) != std::string::npos)
      samples.push_back(std::chrono::duration<double, std::milli>(replied - triggered).count());
  }
  return samples;
}

struct ClientFigures {
  double rate = 0;
  double p99_ms = 0;
};

// One client sending `request` one connection after another for `duration`.
ClientFigures lone_client(const std::string& path, const std::string& request, std::chrono::milliseconds duration) {
  std::vector<double> samples;
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    const auto t0 = Clock::now();
    if (!round_trip(path, request).empty())
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(samples.size()) / seconds, percentile(samples, 0.99)};
}

// Connections the agent has not closed (an idle peer that is refused or
// dropped reads as end of file).
std::size_t still_open(const std::vector<int>& fds) {
  std::size_t open = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) ++open;
  }
  return open;
}

// Replies in `text` (each ends with the delimiter).
std::size_t count_replies(const std::string& text) {
  std::size_t replies = 0;
  for (std::size_t at = text.find(kDelimiter); at != std::string::npos; at = text.find(kDelimiter, at + 1)) ++replies;
  return replies;
}

// Reads until the agent ends the connection: true when it did (end of file,
// or a reset because it left part of the write unread), false on a time-out.
bool read_to_end(int fd, std::string& reply, const std::atomic<bool>* stop = nullptr) {
  char buffer[16384];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<size_t>(n));
    if (stop && *stop) return false;
  }
  return n == 0 || errno == ECONNRESET;
}

// A client that writes `burst` messages in one write, reads to the end and
// starts again on a new connection, until `stop`.
void pipeliner(const std::string& path, const std::string& burst, const std::atomic<bool>& stop,
               std::atomic<long>& answered) {
  while (!stop) {
    const int fd = connect_to(path);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    timeval timeout{1, 0};  // a peer that never answers cannot hold the bench
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    std::string reply;
    read_to_end(fd, reply, &stop);
    answered += static_cast<long>(count_replies(reply));
    ::close(fd);
  }
}

// Interleaved pairs per rate line: VANTREL_BENCH_ROUNDS, else 7.
int rate_rounds() {
  const char* text = std::getenv("VANTREL_BENCH_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 7;
}

void print_row(const char* what, double ours, double reference, const char* unit) {
  std::printf("%-44s %12.3f %12.3f %8.2f  %s\n", what, ours, reference, reference > 0 ? ours / reference : 0.0, unit);
}

}  // namespace

// With the argument "rates", only the request-rate lines run.
int main(int argc, char** argv) {
  const bool rates_only = argc > 1 && std::string(argv[1]) == "rates";
  // The agent caps its connections at a share of the descriptor limit, and
  // 1,000 idle peers plus their server ends need room.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  VantrelTest::TempDir home;
  VantrelTest::LoopbackHttpServer platform;
  platform.route("/", [](const VantrelTest::RecordedRequest&) {
    VantrelTest::HttpReply reply;
    reply.stall = VantrelTest::HttpReply::Stall::AfterHeaders;
    return reply;
  });
  VantrelTest::HttpReply segment;
  segment.body = std::string(64 * 1024, 's');
  platform.route("/seg/d1", segment);

  BareServer bare((home.path() / "bare.sock").string());
  Agent agent(home);
  const std::string& path = agent.path();
  round_trip(path, R"({"session_id":"bench","start":{"os_user_id":"u"}})");

  // The machine's noise is far larger than the differences sought: each line
  // alternates short runs of ours and of the bare server, and prints the
  // medians of both and the median of the per-pair ratios.
  const int rounds = rate_rounds();
  const auto duration = std::chrono::milliseconds(300);
  std::printf("%-44s %12s %12s %8s  (medians of %d interleaved pairs of %lld ms)\n", "", "ours", "bare", "ratio",
              rounds, static_cast<long long>(duration.count()));
  struct Kind {
    const char* name;
    std::function<std::string(int)> request;
  };
  const Kind kinds[] = {
      {"start", [](int i) { return R"({"session_id":"c)" + std::to_string(i) + R"(","start":{"os_user_id":"u"}})"; }},
      {"get_prefs", [](int) { return std::string(R"({"session_id":"bench","get_prefs":["segment_cache_bytes"]})"); }},
      {"get_notifications wait 0",
       [](int) { return std::string(R"({"session_id":"bench","get_notifications":{"wait_ms":0}})"); }},
  };
  const int client_counts[] = {1, 16, 64};
  const auto interleaved = [&](const std::string& label, const std::string& ours_path,
                               const std::function<std::string(int)>& request, int clients) {
    const char* only = std::getenv("VANTREL_BENCH_ONLY");  // a part of the label, for profiling one line
    if (only && label.find(only) == std::string::npos) return;
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> ratios;
    std::vector<double> ours_cpu;
    std::vector<double> reference_cpu;
    std::vector<double> ours_switches;
    std::vector<double> reference_switches;
    for (int round = 0; round < rounds; ++round) {
      Cost cost;
      reference.push_back(rate(bare.path(), clients, request, duration, &cost));
      reference_cpu.push_back(cost.cpu_us);
      reference_switches.push_back(cost.switches);
      ours.push_back(rate(ours_path, clients, request, duration, &cost));
      ours_cpu.push_back(cost.cpu_us);
      ours_switches.push_back(cost.switches);
      ratios.push_back(reference.back() > 0 ? ours.back() / reference.back() : 0.0);
    }
    std::printf("%-44s %12.3f %12.3f %8.2f  requests/s  per request: CPU %.1f us (bare %.1f), switches %.2f (bare %.2f)\n",
                label.c_str(), percentile(ours, 0.5), percentile(reference, 0.5), percentile(ratios, 0.5),
                percentile(ours_cpu, 0.5), percentile(reference_cpu, 0.5), percentile(ours_switches, 0.5),
                percentile(reference_switches, 0.5));
  };
  for (int c = 0; c < 3; ++c) {
    interleaved("socket path, fixed reply, " + std::to_string(client_counts[c]) + " clients", agent.fixed_path(),
                kinds[1].request, client_counts[c]);
  }
  for (const Kind& kind : kinds) {
    for (int c = 0; c < 3; ++c) {
      interleaved(std::string(kind.name) + ", " + std::to_string(client_counts[c]) + " clients", path, kind.request,
                  client_counts[c]);
    }
  }
  // What answering costs without the socket: the same requests evaluated by
  // one thread, then by as many threads as the agent has workers at once
  // (what they share shows there), replies taken as text. The rate lines
  // above are socket work plus this. Each thread repeats one text, as a
  // polling client does, so after the first it is not parsed again.
  {
    Vantrel::MessageDispatch& dispatch = Vantrel::MessageDispatch::instance();
    const Vantrel::LaunchSocketRouting routing = Vantrel::GlobalMessageDispatch::socket_routing(dispatch);
    Vantrel::Platform::PeerCredentials me;
    me.pid = ::getpid();
    me.uid = ::getuid();
    me.gid = ::getgid();
    constexpr int kEvaluations = 20000;  // per thread
    for (const Kind& kind : kinds) {
      for (const int threads : {1, kWorkers}) {
        const std::string label = std::string(kind.name) + ", answering alone, " + std::to_string(threads) +
                                  (threads > 1 ? " threads" : " thread");
        const char* only = std::getenv("VANTREL_BENCH_ONLY");
        if (only && label.find(only) == std::string::npos) continue;
        std::atomic<std::size_t> bytes{0};
        const Usage before = process_usage();
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
          workers.emplace_back([&, t] {
            // Each thread its own session for start, as the rate lines' clients.
            const std::string text = kind.request(t);
            std::size_t mine = 0;
            for (int i = 0; i < kEvaluations; ++i)
              routing.evaluate_text(text, me, [&](std::string reply) { mine += reply.size(); });
            bytes += mine;
          });
        }
        for (std::thread& w : workers) w.join();
        const double evaluations = static_cast<double>(kEvaluations) * threads;
        const double wall_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        const double cpu_us = (process_usage().cpu_seconds - before.cpu_seconds) * 1e6 / evaluations;
        std::printf("%-44s %12.0f requests/s, CPU %.2f us per request, no socket; %zu reply bytes\n", label.c_str(),
                    evaluations / wall_us * 1e6, cpu_us, bytes.load() / static_cast<std::size_t>(evaluations));
      }
    }
  }
  if (rates_only) return 0;

  // The start lines opened a session for each client: end them, so that the
  // per-user cap on open sessions leaves room for the ones below.
  for (int i = 0; i < client_counts[2]; ++i)
    round_trip(path, R"({"session_id":"c)" + std::to_string(i) + R"(","end":{}})");

  // Cache hits: sign in, download once, then time hits against a waiting collector.
  const std::string env = "localhost:" + std::to_string(platform.port());
  round_trip(path, R"({"session_id":"hit","start":{"os_user_id":"u"}})");
  round_trip(path, R"({"session_id":"hit","auth":{"token":"c:t","environment":")" + env + R"("}})");
  const std::string fetch =
      R"({"session_id":"hit","fetch":{"data_id":"d1","location":")" + platform.url("/seg/d1") + R"("}})";
  round_trip(path, fetch);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // let the throughput reports settle
  std::vector<double> bare_samples;
  for (int i = 0; i < 200; ++i) {
    const auto t0 = Clock::now();
    round_trip(bare.path(), "{}");
    bare_samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const std::vector<double> hits = wake_latencies(path, "hit", 200, [&] { round_trip(path, fetch); }, "d1");
  print_row("cache-hit fetch to woken collector p50", percentile(hits, 0.5), percentile(bare_samples, 0.5), "ms");
  print_row("cache-hit fetch to woken collector p99", percentile(hits, 0.99), percentile(bare_samples, 0.99), "ms");

  int pushed = 0;
  const std::vector<double> pushes = wake_latencies(
      path, "bench", 200,
      [&] { Vantrel::MessageDispatch::instance().notify_session("bench", "{\"n\":" + std::to_string(++pushed) + "}"); },
      "\\\"n\\\"");
  print_row("push to get_notifications reply p50", percentile(pushes, 0.5), percentile(bare_samples, 0.5) / 2, "ms");
  print_row("push to get_notifications reply p99", percentile(pushes, 0.99), percentile(bare_samples, 0.99) / 2, "ms");
  std::printf("(latency reference: one bare exchange; for a push, half of one)\n");
  std::printf("samples: %zu hits, %zu pushes\n", hits.size(), pushes.size());

  // Hostile neighbour.
  constexpr int kIdle = 1000;
  constexpr int kPipeliners = 100;
  constexpr int kBurst = 50;
  const std::string prefs = kinds[1].request(0);
  const ClientFigures alone = lone_client(path, prefs, std::chrono::milliseconds(3000));
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = connect_to(path);
    if (fd >= 0) idle.push_back(fd);
  }
  for (const int count : {2, kBurst}) {
    // One pipelined exchange with nobody else about, for scale.
    const int fd = connect_to(path);
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string one;
    for (int i = 0; i < count; ++i) one += prefs + kDelimiter;
    const auto t0 = Clock::now();
    ::send(fd, one.data(), one.size(), MSG_NOSIGNAL);
    std::string reply;
    const bool ended = read_to_end(fd, reply);
    std::printf("one pipelined write of %d alone: %zu replies in %.1f ms, %s\n", count, count_replies(reply),
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                ended ? "then ended by the agent" : "still open after 2 s");
    ::close(fd);
  }
  const ClientFigures idle_only = lone_client(path, prefs, std::chrono::milliseconds(3000));
  std::string burst;
  for (int i = 0; i < kBurst; ++i) burst += prefs + kDelimiter;
  std::atomic<bool> stop_pipeliners{false};
  std::atomic<long> answered{0};
  std::vector<std::thread> pipeliners;
  for (int i = 0; i < kPipeliners; ++i)
    pipeliners.emplace_back([&] { pipeliner(path, burst, stop_pipeliners, answered); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the neighbours get going
  const std::size_t idle_held = still_open(idle);
  const long answered_before = answered;
  const auto crowded_start = Clock::now();
  const ClientFigures crowded = lone_client(path, prefs, std::chrono::milliseconds(3000));
  const double pipelined_rate = static_cast<double>(answered - answered_before) /
                                std::chrono::duration<double>(Clock::now() - crowded_start).count();
  const std::size_t idle_at_end = still_open(idle);
  stop_pipeliners = true;
  for (std::thread& t : pipeliners) t.join();
  for (int fd : idle) ::close(fd);
  std::printf("\n%-44s %12s %12s %8s\n", "hostile neighbour (get_prefs, 1 client)", "crowded", "alone", "ratio");
  print_row("requests per second", crowded.rate, alone.rate, "requests/s");
  print_row("p99 latency", crowded.p99_ms, alone.p99_ms, "ms");
  print_row("requests per second, 1,000 idle only", idle_only.rate, alone.rate, "requests/s");
  print_row("p99 latency, 1,000 idle only", idle_only.p99_ms, alone.p99_ms, "ms");
  std::printf("%-44s %12s %12s %8.2f\n", "p99 ratio (alone / crowded)", "", "", crowded.p99_ms > 0 ? alone.p99_ms / crowded.p99_ms : 0.0);
  std::printf("idle connections: %d opened, %zu connected, %zu held after 0.3 s, %zu at the end"
              " (descriptor limit %llu)\n",
              kIdle, idle.size(), idle_held, idle_at_end, static_cast<unsigned long long>(files.rlim_cur));
  std::printf("pipelining clients: %d, %d get_prefs per write; their replies: %.0f per second\n",
              kPipeliners, kBurst, pipelined_rate);
  return 0;
}
