#pragma once
// The request dictionary sent to the session owner for one HTTP request:
//   "url"     the absolute URL
//   "headers" header fields, names lower-cased, values unchanged
//   "params"  query parameters, then the members of a JSON object body, then
//             the path's id parameters (a later source wins on a name)
// The method name ("SEL") is added when sending.
//
// All functions are pure and may be called from any thread.
#include <optional>
#include <string>

#include "brisvane/HttpServer.h"
#include "platform/plist/PropertyListArchive.h"

namespace Vantrel {

// Deepest JSON body read; deeper bodies count as not JSON.
inline constexpr int kMaxJsonBodyDepth = 64;

// Header names lower-cased; a later field wins over an earlier one of the same name.
Platform::PropertyList lowercase_header_names(const HttpHeaderList& headers);

// The members of a JSON object body (an empty dictionary for a body that is
// absent, empty, not JSON or another JSON value).
Platform::PropertyList json_body_parameters(const HttpRequest& request);

// The id parameters of `path` under its route pattern (without anchors):
// where a path element differs from the pattern's, the entry
// <singular of the element before>_id = that element. Empty without a
// pattern, or when the two differ in element count or have fewer than two.
Platform::PropertyList path_id_parameters(const std::string& path, const std::optional<std::string>& path_regex);

// Removes one final lower-case "s".
std::string singular_path_component(const std::string& text);

// The whole request dictionary.
Platform::PropertyList request_dictionary(const HttpRequest& request, const std::optional<std::string>& path_regex);

}  // namespace Vantrel
