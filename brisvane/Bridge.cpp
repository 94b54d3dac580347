/*
 * Brings up a web server in front of a REST service and takes both down again. Startup has a fixed
 * order: the menu bar app must be running, then the service is created, its handlers are
 * registered on the server, and only then does the server start. A failed step is logged and ends
 * startup with -1. The port is handed to the service last, as it is read from the started server.
 */
#include "brisvane/Bridge.h"

#include "brisvane/RouteTable.h"

namespace Vantrel {

void WebServerDelegate::called(const char* name) {
  log_->log(std::string("<DELEGATE METHOD \"") + name + "\" CALLED>");
}

void WebServerDelegate::server_did_start() { called(__func__); }
void WebServerDelegate::server_did_connect() { called(__func__); }
void WebServerDelegate::server_did_disconnect() { called(__func__); }
void WebServerDelegate::server_did_stop() { called(__func__); }

// launch_quietly returns an error text, so an empty optional means success. An app that is already
// running is left alone.
bool launch_menu_bar_app_if_needed(Platform::AppLauncher& launcher, Platform::SystemLogSink& log) {
  if (launcher.is_running(kMenuBarAppBundleIdentifier)) return true;
  if (std::optional<std::string> error = launcher.launch_quietly(kMenuBarAppBundleIdentifier)) {
    log.log(std::string("ERROR: Failed to launch: ") + kMenuBarAppBundleIdentifier + ": " + *error);
    return false;
  }
  return true;
}

void add_handlers_for_protocol(HttpServer& server, RESTService& service) {
  for (const std::string& name : selector_names_of_protocol()) service.add_handler_for_web_server(server, name);
}

Bridge::Bridge(BridgeEnvironment environment) : environment_(std::move(environment)) {}

Bridge::~Bridge() { stop(); }

int Bridge::start() {
  Platform::SystemLogSink& log = *environment_.log;
  if (!launch_menu_bar_app_if_needed(*environment_.launcher, log)) return -1;

  service_ = RESTService::create(environment_.ports, environment_.log, environment_.service_options);
  if (!service_) {
    log.log("ERROR: Failed to connect to Vantrel SDK");
    return -1;
  }

  delegate_ = std::make_unique<WebServerDelegate>(environment_.log);
  server_ = std::make_unique<HttpServer>(environment_.peer_owners, environment_.server_limits);
  add_handlers_for_protocol(*server_, *service_);
  server_->set_delegate(delegate_.get());

  std::string error;
  if (!server_->start(environment_.port, true, &error)) {
    log.log("ERROR: Failed to start web server");
    server_.reset();
    service_.reset();
    return -1;
  }
  service_->set_http_port(server_->port());
  return 0;
}

uint16_t Bridge::port() const { return server_ ? server_->port() : 0; }

// May run twice, as when a caller stops the bridge and the destructor follows: both pointers are
// then null and nothing happens.
void Bridge::stop() {
  // The server first, so no handler runs while the service goes.
  if (server_) server_->stop();
  service_.reset();
  server_.reset();
}

}  // namespace Vantrel
