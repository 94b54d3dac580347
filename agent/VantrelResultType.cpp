#include "agent/VantrelResultType.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "vantrel/base/JsonText.h"

namespace Vantrel {

VantrelResultType::VantrelResultType(std::uint64_t result_id, int result_status, const std::string& format)
    : id(result_id),
      status(result_status),
      format_string(format),
      json(build_json(result_status, format, {})),
      params(),
      transient(false) {}

VantrelResultType::VantrelResultType(std::uint64_t result_id, int result_status, const std::string& format,
                                     const std::vector<std::string>& result_params)
    : id(result_id),
      status(result_status),
      format_string(format),
      json(build_json(result_status, format, result_params)),
      params(result_params),
      transient(true) {}

std::string VantrelResultType::build_json(int status, const std::string& format_string,
                                          const std::vector<std::string>& params) {
  Json::Value root(Json::objectValue);
  root["status"] = status;
  root["format_string"] = format_string;
  if (!params.empty()) {
    Json::Value list(Json::arrayValue);
    for (const auto& p : params) list.append(p);
    root["params"] = std::move(list);
  }
  return compact_json(root);
}

}  // namespace Vantrel
