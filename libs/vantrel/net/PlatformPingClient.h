#pragma once
// Tells the platform that the session's client is there: one ping at start,
// then one every 30 minutes, or every 5 minutes while pings fail. A non-empty
// answer is queued with the session unchanged; failures are not reported.
//
// Thread safety as PlatformClient.
#include <string>

#include "vantrel/net/PlatformClient.h"

namespace Vantrel {

class PlatformPingClient : public PlatformClient {
 public:
  explicit PlatformPingClient(const std::shared_ptr<PlatformClientOwner>& owner);
  ~PlatformPingClient() override;

  // "https://api." + host + "/client_user/ping"; the host is used unchanged.
  static std::string build_url(const std::string& host);

  int timeout_seconds() const override { return 300; }

 protected:
  bool prepare_start(const PlatformClientOwner* session, const std::string& host) override REQUIRES(mutex_);
  std::string url_locked() const override REQUIRES(mutex_);
  void on_success(const std::shared_ptr<Net::HttpClientResponse>& response) override REQUIRES(mutex_);
  void on_failure(const std::shared_ptr<Net::HttpClientResponse>& response) override REQUIRES(mutex_);

 private:
  std::string ping_url GUARDED_BY(mutex_);
};

}  // namespace Vantrel
