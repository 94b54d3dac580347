/*
 * Keeps a long poll going and passes what it brings to the owner. Each URL is put together from
 * base_url, fixed at start, and last_notify_id_, which on_success() updates from the answer before
 * it sends the next poll. Answers with a body lead straight to another poll, while empty answers
 * and failures first go through retry_delay(). The hooks run under the base class's mutex_, which
 * guards both fields.
 */
#include "vantrel/net/PlatformNotificationsClient.h"

#include <memory>
#include <string_view>

#include <json/json.h>

#include "base/JsonText.h"
#include "vantrel/net/HttpService.h"
#include "vantrel/net/Url.h"

namespace Vantrel {

namespace {

// Besides what UrlEncode always encodes: characters that would end the query
// value or change how a server splits it.
const char kAlsoEncode[] = "#?!'()*";

std::string encoded(const std::string& text) {
  std::string out;
  Net::UrlEncode(text, kAlsoEncode, out);
  return out;
}

// Only `a` is folded, so `b` must be given in lower case. Both must end together: "LOCALHOST"
// matches "localhost", "localhost1" does not.
bool equals_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Only the loopback name itself is polled in clear: "localhost" or
// "localhost:<port>", never a host that merely contains the word.
bool is_local_host(const std::string& host) {
  // Without a colon this is npos, and substr then takes the whole host.
  const std::size_t colon = host.find(':');
  return equals_ignoring_case(host.substr(0, colon), "localhost");
}

}  // namespace

PlatformNotificationsClient::PlatformNotificationsClient(const std::shared_ptr<PlatformClientOwner>& session)
    : PlatformClient(session) {}

PlatformNotificationsClient::~PlatformNotificationsClient() = default;

std::string PlatformNotificationsClient::build_base_url(const std::string& host, const std::string& client_id) {
  std::string base;
  if (is_local_host(host)) {
    base = "http://" + host;
  } else {
    base = "https://longpoll." + host;
    if (host.find(':') == std::string::npos) base += ":8443";
  }
  return base + "?timeout=50&id=" + encoded(client_id);
}

std::string PlatformNotificationsClient::build_url(const std::string& base_url, const std::string& ack) {
  return base_url + "&ack=" + encoded(ack);
}

// Each step that meets an unexpected shape returns nothing, which leaves the caller's previous id
// in force.
std::optional<std::string> PlatformNotificationsClient::notify_id_from_body(const std::string& body) {
  const std::optional<Json::Value> parsed = parse_json(body, JsonParseMode::Relaxed);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const Json::Value& root = *parsed;
  static constexpr std::string_view kMessages = "messages";
  const Json::Value* messages = root.find(kMessages.data(), kMessages.data() + kMessages.size());
  // The empty check must come before size() - 1, which is unsigned and would wrap.
  if (messages == nullptr || !messages->isArray() || messages->empty()) return std::nullopt;
  const Json::Value& last = (*messages)[messages->size() - 1];
  if (!last.isObject()) return std::nullopt;
  static constexpr std::string_view kNotifyId = "notify_id";
  const Json::Value* id = last.find(kNotifyId.data(), kNotifyId.data() + kNotifyId.size());
  if (id == nullptr) return std::nullopt;
  switch (id->type()) {
    case Json::intValue: {
      const Json::Int64 value = id->asInt64();
      // Inside the signed 32-bit range as received; beyond it the full value,
      // so the server still sees the id it sent.
      return std::to_string(value);
    }
    case Json::uintValue:
      // Read as unsigned because asInt64() would throw for a value above the signed 64-bit range.
      return std::to_string(id->asUInt64());
    case Json::booleanValue:
      return std::string(id->asBool() ? "1" : "0");
    case Json::stringValue:
      return id->asString();
    // Null, fractional numbers, arrays and objects give no id.
    default:
      return std::nullopt;
  }
}

// Dropping the part second rounds the wait up, so polls never start closer together than the
// spacing. With 20000 ms, an elapsed 3700 gives 17000, 19999 gives 1000 and 20000 gives 0. A
// negative time counts as 0 and gives the full spacing.
std::chrono::milliseconds PlatformNotificationsClient::retry_delay(std::int64_t elapsed_ms,
                                                                   std::chrono::milliseconds spacing) {
  if (elapsed_ms < 0) elapsed_ms = 0;
  if (elapsed_ms >= spacing.count()) return std::chrono::milliseconds(0);
  return spacing - std::chrono::milliseconds(elapsed_ms / 1000 * 1000);
}

bool PlatformNotificationsClient::prepare_start(const PlatformClientOwner* session, const std::string& host_name) {
  // Returning false makes start() leave before it stops anything, so a poll already running goes
  // on.
  if (!session) return false;
  base_url = build_base_url(host_name, session->client_id());
  return true;
}

// Built afresh for each request, so a new id takes effect with the next poll. Before any id is
// known the URL ends in an empty "&ack=".
std::string PlatformNotificationsClient::url_locked() const { return build_url(base_url, last_notify_id_); }

std::string PlatformNotificationsClient::last_notify_id() const {
  MutexLock lock(mutex_);
  return last_notify_id_;
}

void PlatformNotificationsClient::on_success(const std::shared_ptr<Net::HttpClientResponse>& response) {
  const std::string body = response->body_string();
  if (body.empty()) {
    // An empty answer that comes back at once would otherwise make the poll spin.
    const std::chrono::milliseconds delay = retry_delay(response->info.total_time_ms, timing_.poll_spacing);
    if (delay.count() == 0) {
      async_platform_request_locked();
    } else {
      schedule_request(delay);
    }
    return;
  }
  notify_owner(body);
  // Must precede the next request, whose URL carries this id. An answer without a usable id keeps
  // the old one, which is then acknowledged again.
  if (std::optional<std::string> id = notify_id_from_body(body)) last_notify_id_ = *id;
  async_platform_request_locked();
}

// last_notify_id_ is left alone, so the next poll repeats the same acknowledgement. Each failure
// queues its own message.
void PlatformNotificationsClient::on_failure(const std::shared_ptr<Net::HttpClientResponse>& response) {
  Json::Value failure(Json::objectValue);
  failure["error"] = "longpoll_unavailable";
  // 0 when the transfer did not finish, for example after a timeout; a finished 503 reports 503.
  failure["status"] = static_cast<Json::Int>(static_cast<std::int32_t>(reported_status(response->info)));
  notify_owner(compact_json(failure));

  const std::chrono::milliseconds delay = retry_delay(response->info.total_time_ms, timing_.poll_spacing);
  if (delay.count() == 0) {
    async_platform_request_locked();
  } else {
    schedule_request(delay);
  }
}

}  // namespace Vantrel
