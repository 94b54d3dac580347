#pragma once
// Which requests the bridge serves at all. The bridge drives the user's
// session, so a request must name the loopback host (a web page that rebinds
// its own name to 127.0.0.1 still sends that name), and a browser request
// must come from an allowed origin (other pages could otherwise post to it).
// Tools send no Origin and pass.
//
// Thread safety: const methods may be called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brisvane/HttpServer.h"
#include "base/BuiltInEnvironments.h"

namespace Vantrel {

// Setting: the allowed origins, separated by blanks; "https://host" allows
// that origin, "https://*.host" any subdomain of host.
inline constexpr const char* kAllowedOriginsKey = "allowed_origins";
// Setting: the environment host whose pages may use the bridge; by default
// the production host of the application's built-in environments.
inline constexpr const char* kBridgeDefaultEnvironmentKey = "default_environment";
inline constexpr const char* kBridgeBuiltInEnvironment = kProductionEnvironmentHost;

// "https://<host> https://*.<host>"
std::string default_allowed_origins(const std::string& environment_host);

class OriginAllowList {
 public:
  OriginAllowList() = default;
  // Entries that do not parse are skipped.
  static OriginAllowList parse(const std::string& setting_text);

  bool allows(const std::string& origin) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string scheme;
    std::string host;  // lower case; for a wildcard the part after "*."
    bool subdomains = false;
    std::string port;  // empty: none named
  };
  std::vector<Entry> entries_;
};

// Whether `host_header` is 127.0.0.1, localhost or [::1], alone or with
// ":<port>".
bool is_loopback_host(const std::optional<std::string>& host_header, uint16_t port);

// Why the request is refused; nullopt when it may go on.
std::optional<std::string> refusal_reason(const HttpRequest& request, uint16_t port, const OriginAllowList& origins);

}  // namespace Vantrel
