#pragma once
// The bridge's start-up: make sure the menu-bar application runs, open the
// answer port, create the HTTP server with one route per REST service method
// and start it on the loopback addresses. Each failing step logs its
// "ERROR: ..." line and start() returns -1.
//
// Thread safety: start() and stop() from one thread; the rest is served by
// the server's and the service's threads.
#include <cstdint>
#include <memory>
#include <string>

#include "brisvane/HttpServer.h"
#include "brisvane/RESTService.h"
#include "platform/launcher/AppLauncher.h"
#include "platform/messageport/MessagePort.h"
#include "platform/peer/PeerOwnerLookup.h"
#include "platform/syslog/SystemLogSink.h"

namespace Vantrel {

// The menu-bar application's bundle identifier.
inline constexpr const char* kMenuBarAppBundleIdentifier = "com.Vantrel.Vantrel2";
// The bridge's own.
inline constexpr const char* kBridgeBundleIdentifier = "com.vantrel.VantrelBrisvane";

struct BridgeEnvironment {
  std::shared_ptr<Platform::AppLauncher> launcher;
  std::shared_ptr<Platform::MessagePorts> ports;
  std::shared_ptr<Platform::SystemLogSink> log;
  uint16_t port = kBridgePort;  // 0: any free port (tests)
  RESTService::Options service_options;
  HttpServer::Limits server_limits;
  // Maps each HTTP client to its account; REQUIRES: not null at start().
  std::shared_ptr<Platform::PeerOwnerLookup> peer_owners;
};

// Logs every server lifecycle notice as <DELEGATE METHOD "name" CALLED>.
class WebServerDelegate : public HttpServerDelegate {
 public:
  explicit WebServerDelegate(std::shared_ptr<Platform::SystemLogSink> log) : log_(std::move(log)) {}
  void server_did_start() override;
  void server_did_connect() override;
  void server_did_disconnect() override;
  void server_did_stop() override;

 private:
  void called(const char* name);
  std::shared_ptr<Platform::SystemLogSink> log_;
};

// true when the menu-bar application runs or could be started; else logs
// "ERROR: Failed to launch: <id>: <why>".
bool launch_menu_bar_app_if_needed(Platform::AppLauncher& launcher, Platform::SystemLogSink& log);

// One handler per REST service method, in declared order.
void add_handlers_for_protocol(HttpServer& server, RESTService& service);

class Bridge {
 public:
  explicit Bridge(BridgeEnvironment environment);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // 0 when the bridge serves, -1 after a start-up failure.
  int start();
  // The port served; 0 before start().
  uint16_t port() const;
  // The forwarding service; nullptr before start().
  RESTService* service() const { return service_.get(); }
  void stop();

 private:
  BridgeEnvironment environment_;
  std::unique_ptr<WebServerDelegate> delegate_;
  std::unique_ptr<HttpServer> server_;
  // Declared after the server: it goes first, releasing the completions of
  // requests still outstanding while the server is there.
  std::shared_ptr<RESTService> service_;
};

}  // namespace Vantrel
