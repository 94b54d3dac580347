#pragma once
// The session's long poll for server messages. Every non-empty answer is
// queued with the session unchanged and the id of its last message is
// acknowledged by the next poll; failures are queued as
// {"error":"longpoll_unavailable","status":S}. Polls that bring nothing back
// (failures and empty answers) are spaced at least 20 s apart, counted from
// the start of the request.
//
// Thread safety as PlatformClient.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vantrel/net/PlatformClient.h"

namespace Vantrel {

class PlatformNotificationsClient : public PlatformClient {
 public:
  explicit PlatformNotificationsClient(const std::shared_ptr<PlatformClientOwner>& owner);
  ~PlatformNotificationsClient() override;

  // The poll URL without the acknowledgement: "http://" + host for the host
  // "localhost" (with or without a port), else "https://longpoll." + host,
  // plus ":8443" when the host names no port; then "?timeout=50&id=" and the
  // percent-encoded client id.
  static std::string build_base_url(const std::string& host, const std::string& client_id);
  // base_url + "&ack=" + the percent-encoded acknowledgement.
  static std::string build_url(const std::string& base_url, const std::string& ack);

  // The "notify_id" of the last element of "messages" in a poll answer, as the
  // text to acknowledge: integers (and booleans) in decimal, strings
  // unchanged. Nothing for any other shape. Never throws.
  static std::optional<std::string> notify_id_from_body(const std::string& body);

  // How long to wait before the next poll when a poll brought nothing back
  // after `elapsed_ms`: none once `spacing` has passed, else `spacing` less
  // the whole seconds elapsed.
  static std::chrono::milliseconds retry_delay(std::int64_t elapsed_ms, std::chrono::milliseconds spacing);

  // Reads the owner's client id, builds the poll URL and sends the first poll.
  // Does nothing at all when the owner is gone.
  int timeout_seconds() const override { return 80; }

  std::string last_notify_id() const EXCLUDES(mutex_);

 protected:
  // Reads the owner's client id for the poll URL; without an owner, start()
  // does nothing at all.
  bool prepare_start(const PlatformClientOwner* session, const std::string& host) override REQUIRES(mutex_);
  std::string url_locked() const override REQUIRES(mutex_);
  void on_success(const std::shared_ptr<Net::HttpClientResponse>& response) override REQUIRES(mutex_);
  void on_failure(const std::shared_ptr<Net::HttpClientResponse>& response) override REQUIRES(mutex_);

 private:
  std::string base_url GUARDED_BY(mutex_);
  // Survives stop and start, also across environments.
  std::string last_notify_id_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel
