#pragma once
// The bridge in-process for tests: message ports in a temporary folder, a
// fake session owner on them, a fake launcher, a recording system log, a
// fake account lookup (every client is the bridge's own account unless the
// test says otherwise) and a short request deadline; plus a raw HTTP client
// that returns the exact bytes of the response.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "brisvane/Bridge.h"
#include "platform/launcher/fake/FakeAppLauncher.h"
#include "platform/messageport/linux/UnixMessagePorts.h"
#include "platform/peer/fake/FakePeerOwnerLookup.h"
#include "platform/syslog/fake/RecordingSystemLog.h"
#include "tests/support/FakeSessionOwner.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/TempDir.h"

namespace VantrelTest {

struct RawResponse {
  std::string raw;      // everything received
  int status = 0;       // 0: no status line arrived
  std::string head;     // status line and header lines, CRLFs kept
  std::string body;
  bool closed = false;  // the server closed the connection

  bool has_header_line(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
  bool has_header(const std::string& name) const { return head.find("\r\n" + name + ":") != std::string::npos; }
};

// Sends `request` on the connection `fd` and reads one response (by its
// Content-Length) or until the server closes, within `timeout`; `fd` stays
// open.
inline RawResponse raw_http_on(int fd, const std::string& request,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  RawResponse out;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before reading everything
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = out.raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      out.head = out.raw.substr(0, end + 2);
      std::size_t length = 0;
      const std::size_t cl = out.head.find("Content-Length: ");
      if (cl != std::string::npos) length = std::stoul(out.head.substr(cl + 16));
      if (out.raw.size() >= end + 4 + length) {
        out.body = out.raw.substr(end + 4, length);
        break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.raw.append(buffer, static_cast<std::size_t>(n));
  }
  if (out.raw.rfind("HTTP/1.1 ", 0) == 0) out.status = std::stoi(out.raw.substr(9, 3));
  return out;
}

// Connects to 127.0.0.1:`port` and does raw_http_on() once.
inline RawResponse raw_http(uint16_t port, const std::string& request,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const int fd = connect_loopback(port);
  if (fd < 0) return RawResponse{};
  RawResponse out = raw_http_on(fd, request, timeout);
  ::close(fd);
  return out;
}

// A connection to 127.0.0.1:`port` whose client `owners` takes for
// `account`'s (nullopt: an account that cannot be found); -1 on failure.
inline int connect_as(uint16_t port, Vantrel::Platform::FakePeerOwnerLookup& owners, std::optional<uint32_t> account) {
  uint16_t own_port = 0;
  const int fd = VantrelTest::bound_loopback_socket(own_port);
  if (fd < 0) return -1;
  owners.set_owner(own_port, account);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::string get_request(const std::string& target, const std::string& extra_headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

inline std::string body_request(const std::string& method, const std::string& target, const std::string& body,
                                const std::string& extra_headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

// The bridge's own account under the fake account lookup, and another one.
inline constexpr uint32_t kBridgeUserId = 1000;
inline constexpr uint32_t kOtherUserId = 1001;

// The whole answer to a client of another account.
inline const std::string kAccountRefusal =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 32\r\nConnection: close\r\n\r\n"
    R"({"error":"Account not allowed."})";

class BridgeHarness {
 public:
  // `peer_owners`: null for the fake lookup that peer_owners() returns.
  explicit BridgeHarness(Vantrel::RESTService::Options options = short_deadline(),
                         Vantrel::HttpServer::Limits limits = {}, bool with_owner = true,
                         std::shared_ptr<Vantrel::Platform::PeerOwnerLookup> peer_owners = nullptr)
      : ports_(std::make_shared<Vantrel::Platform::UnixMessagePorts>((dir_ / "ports").string())),
        launcher_(std::make_shared<Vantrel::Platform::FakeAppLauncher>(true)),
        log_(std::make_shared<Vantrel::Platform::RecordingSystemLog>()),
        fake_owners_(std::make_shared<Vantrel::Platform::FakePeerOwnerLookup>(kBridgeUserId, kBridgeUserId)) {
    if (with_owner) owner_ = std::make_unique<FakeSessionOwner>(ports_);
    Vantrel::BridgeEnvironment environment;
    environment.launcher = launcher_;
    environment.ports = ports_;
    environment.log = log_;
    environment.port = 0;
    environment.service_options = std::move(options);
    environment.server_limits = limits;
    environment.peer_owners = peer_owners ? std::move(peer_owners) : fake_owners_;
    bridge_ = std::make_unique<Vantrel::Bridge>(std::move(environment));
    status_ = bridge_->start();
  }

  static Vantrel::RESTService::Options short_deadline() {
    Vantrel::RESTService::Options options;
    options.request_timeout = std::chrono::milliseconds(1000);
    options.origins = Vantrel::OriginAllowList::parse(Vantrel::default_allowed_origins("vantrel.com"));
    return options;
  }

  int start_status() const { return status_; }
  uint16_t port() const { return bridge_->port(); }
  Vantrel::Bridge& bridge() { return *bridge_; }
  FakeSessionOwner& owner() { return *owner_; }
  // The owner goes away (its port with it) and a new one takes its place.
  void stop_owner() { owner_.reset(); }
  void start_owner() { owner_ = std::make_unique<FakeSessionOwner>(ports_); }
  Vantrel::Platform::RecordingSystemLog& log() { return *log_; }
  Vantrel::Platform::FakePeerOwnerLookup& peer_owners() { return *fake_owners_; }
  const std::shared_ptr<Vantrel::Platform::UnixMessagePorts>& ports() const { return ports_; }
  RawResponse request(const std::string& text) { return raw_http(port(), text); }

 private:
  TempDir dir_;
  std::shared_ptr<Vantrel::Platform::UnixMessagePorts> ports_;
  std::shared_ptr<Vantrel::Platform::FakeAppLauncher> launcher_;
  std::shared_ptr<Vantrel::Platform::RecordingSystemLog> log_;
  std::shared_ptr<Vantrel::Platform::FakePeerOwnerLookup> fake_owners_;
  std::unique_ptr<FakeSessionOwner> owner_;
  std::unique_ptr<Vantrel::Bridge> bridge_;
  int status_ = 0;
};

}  // namespace VantrelTest
