#include "agent/VantrelResultType.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "base/JsonText.h"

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

namespace {

// The reply through a jsoncpp tree and writer: the form every reply has.
std::string build_json_tree(int status, const std::string& format_string, const std::vector<std::string>& params) {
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

bool has_zero_byte(const std::string& text) { return text.find('\0') != std::string::npos; }

// Quoted as jsoncpp's escaper quotes: a text of printable ASCII without a
// quote or backslash as it is, any other through the escaper.
void append_quoted(std::string& json, const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
  });
  if (!plain) {
    json += Json::valueToQuotedString(text.c_str());
    return;
  }
  json += '"';
  json += text;
  json += '"';
}

}  // namespace

std::string VantrelResultType::build_json(int status, const std::string& format_string,
                                          const std::vector<std::string>& params) {
  // Every reply is made here, so the same bytes are written directly: members
  // in the writer's (sorted) order, strings quoted by jsoncpp's own escaper.
  // That escaper stops at a zero byte, so such a text takes the tree.
  if (has_zero_byte(format_string) ||
      std::any_of(params.begin(), params.end(), [](const std::string& p) { return has_zero_byte(p); }))
    return build_json_tree(status, format_string, params);
  // Room for the plain form and the socket's delimiter after it, so the
  // text is made in one allocation.
  std::size_t size = 64 + format_string.size();
  for (const std::string& p : params) size += p.size() + 3;
  std::string json;
  json.reserve(size);
  json += "{\"format_string\":";
  append_quoted(json, format_string);
  if (!params.empty()) {
    json += ",\"params\":[";
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i > 0) json += ',';
      append_quoted(json, params[i]);
    }
    json += ']';
  }
  json += ",\"status\":";
  json += std::to_string(status);
  json += "}\n";
  return json;
}

}  // namespace Vantrel
