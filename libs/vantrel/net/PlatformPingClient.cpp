#include "vantrel/net/PlatformPingClient.h"

#include "vantrel/net/HttpService.h"

namespace Vantrel {

PlatformPingClient::PlatformPingClient(const std::shared_ptr<PlatformClientOwner>& session)
    : PlatformClient(session), retry_timer(session->http_service()->io_service) {}

PlatformPingClient::~PlatformPingClient() = default;

std::string PlatformPingClient::build_url(const std::string& host) {
  return "https://api." + host + "/client_user/ping";
}

void PlatformPingClient::start(const std::string& key, const std::string& host_name,
                               const std::string& client_version) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ping_url = build_url(host_name);
  PlatformClient::start(key, host_name, client_version);
}

void PlatformPingClient::stop() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  PlatformClient::stop();
  retry_timer.cancel();
}

std::string PlatformPingClient::url() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ping_url;
}

void PlatformPingClient::on_success(const std::shared_ptr<Net::HttpClientResponse>& response) {
  const std::string body = response->body_string();
  if (!body.empty()) notify_owner(body);
  schedule_request(retry_timer, timing_.ping_interval);
}

void PlatformPingClient::on_failure(const std::shared_ptr<Net::HttpClientResponse>&) {
  schedule_request(retry_timer, timing_.ping_retry);
}

}  // namespace Vantrel
