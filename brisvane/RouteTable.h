#pragma once
// The bridge's routes, derived at start-up from the method names of the
// session owner's REST service: "getV1Projects_Checkpoints:" is GET
// /v1/projects/_/checkpoints with the id pattern
// /v1/projects/([-_A-Za-z0-9]+)/checkpoints.
//
// All functions are pure and may be called from any thread.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel {

// The REST service's method names, in their declared order.
inline constexpr std::array<const char*, 19> kRESTServiceSelectorNames = {
    "getV1SessionsVantrel:",     "postV1SessionsVantrel:", "deleteV1SessionsVantrel:",
    "postV1Ossessions:",         "postV1OssessionsChallenge:", "getV1AccountQuotas:",
    "getV1Projects:",            "postV1Projects:",        "getV1Projects_:",
    "putV1Projects_:",           "deleteV1Projects_:",     "getV2Projects:",
    "getV1Projects_Checkpoints:", "getV1Transfers:",       "getV1Transfers_:",
    "postV1Transfers:",          "putV1Transfers_:",       "postV3Messages:",
    "getV2Messages:",
};

struct Route {
  std::string method;                     // upper case
  std::string path;                       // lower case
  std::optional<std::string> path_regex;  // with id segments; none without one
  std::string selector_name;
};

// The service's method names in declared order.
std::vector<std::string> selector_names_of_protocol();

// The route of one method name.
Route route_for_selector_name(const std::string& name);

}  // namespace Vantrel
