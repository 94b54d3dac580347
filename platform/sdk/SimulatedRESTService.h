#pragma once
// The SDK's REST side: answers the requests that the REST bridge forwards
// from its HTTP clients, from the session the application gave the REST
// provider (VNTRESTProvider::sessionDidChange), so that the bridge and the
// application serve the same session.
//
// Requests arrive on the message port kRESTRequestPort as archived request
// dictionaries ("url", "headers", "params", "SEL": the route's method name);
// each is answered on kRESTReplyPort, under the request's message id, with
// an archived reply dictionary: "status", "body" (a dictionary) and, for the
// session routes, "os_session_id" (a text sets the bridge's cookie, null
// clears it). Signed out, every route answers 401; an unknown id 404; a
// missing or malformed parameter 400.
//
// A download's URL must pass isAcceptedDownloadURL (https on a host of the
// SDK's environments), as one given to the application must; a project name
// longer than kRESTMaxNameBytes or a message text longer than
// kRESTMaxTextBytes is refused. Each refusal answers 400.
//
// Thread safety: the port's thread only decodes and posts; every request is
// answered on the main loop (the scheduler's thread), where the session
// lives. Replies travel to the bridge from a sender thread of their own, so a
// bridge that is slow or stopped never holds up the main loop; a reply that
// cannot be handed over within `replyTimeout` (or finds the reply queue full)
// is dropped and logged. Destroy on the main thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/messageport/MessagePort.h"
#include "platform/messageport/MessagePortSender.h"
#include "platform/plist/PropertyListArchive.h"
#include "platform/sdk/VantrelSDK.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel::Platform {

inline constexpr const char* kRESTRequestPort = "com.vantrel.port.vantrel2";
inline constexpr const char* kRESTReplyPort = "com.vantrel.port.brisvane";
// How long one reply may take to reach the bridge before it is dropped.
inline constexpr std::chrono::milliseconds kRESTReplyTimeout{1000};
// A file name's limit: project names become names on the platform's side.
inline constexpr std::size_t kRESTMaxNameBytes = 255;
inline constexpr std::size_t kRESTMaxTextBytes = 64 * 1024;

class SimulatedRESTService {
 public:
  using Reply = std::function<void(PropertyList reply)>;

  // Serves `sdk`'s REST provider on `ports`. listening() tells whether the
  // request port could be opened (`error` gets why not).
  SimulatedRESTService(std::weak_ptr<VantrelSDK> sdk, std::shared_ptr<Scheduler> scheduler,
                       std::shared_ptr<MessagePorts> ports, std::string* error = nullptr,
                       std::chrono::milliseconds replyTimeout = kRESTReplyTimeout);
  ~SimulatedRESTService();
  SimulatedRESTService(const SimulatedRESTService&) = delete;
  SimulatedRESTService& operator=(const SimulatedRESTService&) = delete;

  bool listening() const { return port_ != nullptr; }

  // Answers one request dictionary (main thread); `reply` runs once, now or
  // later on the main thread.
  void answer(const PropertyList& request, Reply reply);

 private:
  struct State;
  std::weak_ptr<VantrelSDK> sdk_;
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<MessagePorts> ports_;
  std::shared_ptr<State> state_;
  // Replies in flight hold it weakly: one that completes after we are gone is not sent.
  std::shared_ptr<MessagePortSender> sender_;
  std::unique_ptr<LocalMessagePort> port_;
};

}  // namespace Vantrel::Platform
