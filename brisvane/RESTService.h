#pragma once
// Forwards every HTTP request on the bridge's routes to the session owner's
// message port and answers it with the owner's reply, which arrives on the
// bridge's own answer port under the same message id.
//
// Each forwarded request waits in the table of outstanding requests until
// its reply comes, until the bridge answers it itself (502 when the owner's
// port is missing, 500 when sending fails) or until its own deadline passes
// (504). A reply is matched to its entry once; a reply for an id no longer
// in the table is logged and ignored.
//
// One instance per process, owned by the bridge's start-up code.
// Thread safety: all methods may be called from any thread. HTTP handlers run
// on the server's threads, replies on the answer port's thread, time-outs on
// the service's own thread; completions run outside the service's lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "brisvane/HttpServer.h"
#include "brisvane/RequestGuard.h"
#include "brisvane/RequestInvocation.h"
#include "platform/messageport/MessagePort.h"
#include "base/Mutex.h"
#include "platform/plist/PropertyListArchive.h"
#include "platform/syslog/SystemLogSink.h"

namespace Vantrel {

// The session owner's request port and the bridge's answer port.
inline constexpr const char* kRequestPortName = "com.vantrel.port.vantrel2";
inline constexpr const char* kAnswerPortName = "com.vantrel.port.brisvane";
inline constexpr uint16_t kBridgePort = 6427;

class RESTService : public std::enable_shared_from_this<RESTService> {
 public:
  struct Options {
    std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
    std::size_t max_outstanding = 4096;  // beyond: 503
    std::chrono::milliseconds send_timeout{std::chrono::seconds(1)};
    std::chrono::milliseconds receive_timeout{std::chrono::seconds(1)};
    uint16_t http_port = kBridgePort;  // the port a Host header may name
    OriginAllowList origins;
  };

  // Opens the answer port. nullptr (after logging "Can't create proxy
  // response port.") when it cannot be created.
  static std::shared_ptr<RESTService> create(std::shared_ptr<Platform::MessagePorts> ports,
                                             std::shared_ptr<Platform::SystemLogSink> log, Options options);
  // Closes the answer port and ends the time-out thread; outstanding requests
  // get no answer.
  ~RESTService();
  RESTService(const RESTService&) = delete;
  RESTService& operator=(const RESTService&) = delete;

  // Registers the handler of one method name's route on `server`.
  void add_handler_for_web_server(HttpServer& server, const std::string& selector_name);

  // The next message id (the first is 1; wraps around after 2^32 ids).
  int32_t next_message_id();

  // An answer from the session owner (a decoded reply dictionary, or nullopt
  // when the reply could not be decoded) for `message_id`.
  void handle_response(const std::optional<Platform::PropertyList>& reply, int32_t message_id);

  // Forwards one request (what the route handlers call).
  void handle_request(const HttpRequest& request, const std::optional<std::string>& path_regex,
                      const std::string& selector_name, HttpServer::Completion completion);

  std::size_t outstanding() const;

  // The port that Host headers may name (the one the server listens on).
  void set_http_port(uint16_t port) { http_port_.store(port); }

  // For tests: the next message id handed out will be `id`.
  void set_next_message_id_for_testing(int32_t id);

  // Where the port's callback ends up; public for the port.
  void answer_port_callback(int32_t message_id, const std::string& data);

 private:
  struct Entry {
    std::shared_ptr<RequestInvocation> invocation;
    std::chrono::steady_clock::time_point deadline;
  };

  RESTService(std::shared_ptr<Platform::MessagePorts> ports, std::shared_ptr<Platform::SystemLogSink> log,
              Options options);
  void invoke_selector(const std::shared_ptr<RequestInvocation>& invocation, const std::string& selector_name);
  std::shared_ptr<RequestInvocation> take(int32_t message_id);
  void timeout_loop();

  const std::shared_ptr<Platform::MessagePorts> ports_;
  const std::shared_ptr<Platform::SystemLogSink> log_;
  const Options options_;
  // How late a time-out may be answered.
  const std::chrono::milliseconds timeout_slack_;
  std::atomic<uint16_t> http_port_;
  std::unique_ptr<Platform::LocalMessagePort> local_port_;

  // A leaf lock (nothing is called while held).
  mutable Mutex mutex_;
  std::condition_variable wake_;
  std::map<int32_t, Entry> outstanding_ GUARDED_BY(mutex_);
  // Deadlines in the order they fall (all requests wait equally long); an
  // entry whose request is gone is skipped.
  std::deque<std::pair<std::chrono::steady_clock::time_point, int32_t>> deadlines_ GUARDED_BY(mutex_);
  uint32_t last_message_id_ GUARDED_BY(mutex_) = 0;  // unsigned, so the count wraps without overflow
  bool stopping_ GUARDED_BY(mutex_) = false;

  std::thread timeout_thread_;
};

// "status" as an integer: a number (truncated), numeric text (its leading
// integer) or a boolean; 0 when missing or anything else.
int64_t reply_status(const Platform::PropertyList& reply);

}  // namespace Vantrel
