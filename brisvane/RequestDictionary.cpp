/*
 * Flattens an HTTP request into one property-list dictionary. request_dictionary gathers query,
 * body and path values into a single set of parameters by writing them in rising order of
 * precedence, then adds the URL and the normalized headers. The helpers return an empty dictionary
 * when they have nothing to contribute, so the merge needs no special cases.
 */
#include "brisvane/RequestDictionary.h"

#include <optional>
#include <vector>

#include "brisvane/JsonConversion.h"
#include "base/JsonText.h"

namespace Vantrel {

using Platform::PropertyList;

namespace {

// Keeps empty pieces: "/sessions/42" gives "", "sessions", "42", and an empty text gives one empty
// piece. Positions in path and pattern therefore line up.
std::vector<std::string> split_at_slash(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace

PropertyList lowercase_header_names(const HttpHeaderList& headers) {
  PropertyList::Dictionary out;
  for (const auto& [name, value] : headers) {
    // ASCII only, as in the C locale the bridge runs in.
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Fields are visited in order and overwrite, so "X-Tag: a" followed by "x-tag: b" leaves only
    // "b".
    out.insert_or_assign(std::move(lower), PropertyList::string(value));
  }
  return PropertyList::dictionary(std::move(out));
}

PropertyList json_body_parameters(const HttpRequest& request) {
  if (!request.body || request.body->empty()) return PropertyList::dictionary();
  // A bare value parses, and then adds nothing.
  const std::optional<Json::Value> value = parse_json(*request.body, JsonParseMode::Strict, kMaxJsonBodyDepth);
  // Parameters need names, so an array or a plain number is dropped just like a body that fails to
  // parse.
  if (!value || !value->isObject()) return PropertyList::dictionary();
  return json_to_property_list(*value);
}

std::string singular_path_component(const std::string& text) {
  // Purely textual: "sessions" gives "session", "address" gives "addres", and "s" gives an empty
  // string.
  if (!text.empty() && text.back() == 's') return text.substr(0, text.size() - 1);
  return text;
}

PropertyList path_id_parameters(const std::string& path, const std::optional<std::string>& path_regex) {
  PropertyList out = PropertyList::dictionary();
  if (!path_regex) return out;
  const std::vector<std::string> path_parts = split_at_slash(path);
  const std::vector<std::string> pattern_parts = split_at_slash(*path_regex);
  // The pattern is split as plain text, so a slash inside one of its expressions would change the
  // count and leave the request without id parameters.
  if (path_parts.size() != pattern_parts.size() || path_parts.size() < 2) return out;
  // Starts at 1 because each id is named after the element before it. Path "/sessions/42" under
  // "/sessions/.*" differs at index 2 and gives session_id = "42", always as a string.
  for (std::size_t i = 1; i < path_parts.size(); ++i) {
    if (path_parts[i] != pattern_parts[i])
      out.set(singular_path_component(path_parts[i - 1]) + "_id", PropertyList::string(path_parts[i]));
  }
  return out;
}

PropertyList request_dictionary(const HttpRequest& request, const std::optional<std::string>& path_regex) {
  PropertyList params = PropertyList::dictionary();
  for (const auto& [name, value] : request.query) params.set(name, PropertyList::string(value));
  const PropertyList body = json_body_parameters(request);
  for (const auto& [name, value] : body.entries()) params.set(name, value);
  const PropertyList ids = path_id_parameters(request.path, path_regex);
  // Last, so the path decides which object is meant: "/sessions/42?session_id=7" under such a
  // pattern still yields "42".
  for (const auto& [name, value] : ids.entries()) params.set(name, value);

  PropertyList dictionary = PropertyList::dictionary();
  dictionary.set("url", PropertyList::string(request.url));
  dictionary.set("headers", lowercase_header_names(request.headers));
  dictionary.set("params", std::move(params));
  return dictionary;
}

}  // namespace Vantrel
