/*
 * Repeats a ping to one fixed URL by arming the base class's retry timer after each success or
 * failure, with a different wait for each.
 */
#include "vantrel/net/PlatformPingClient.h"

#include "vantrel/net/HttpService.h"

namespace Vantrel {

PlatformPingClient::PlatformPingClient(const std::shared_ptr<PlatformClientOwner>& session)
    : PlatformClient(session) {}

PlatformPingClient::~PlatformPingClient() = default;

std::string PlatformPingClient::build_url(const std::string& host) {
  return "https://api." + host + "/client_user/ping";
}

// Accepts a missing owner, so start() still stops the old pings before it gives up.
bool PlatformPingClient::prepare_start(const PlatformClientOwner*, const std::string& host_name) {
  ping_url = build_url(host_name);
  return true;
}

std::string PlatformPingClient::url_locked() const { return ping_url; }

void PlatformPingClient::on_success(const std::shared_ptr<Net::HttpClientResponse>& response) {
  const std::string body = response->body_string();
  // An empty answer is still a success and only sets the next wait.
  if (!body.empty()) notify_owner(body);
  schedule_request(timing_.ping_interval);
}

void PlatformPingClient::on_failure(const std::shared_ptr<Net::HttpClientResponse>&) {
  schedule_request(timing_.ping_retry);
}

}  // namespace Vantrel
