#pragma once
// JSON text in one place: the compact form the agent writes on the wire, and
// the one parser that never throws.
//
// May be called from any thread.
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace Vantrel {

// JSON as the agent writes it on the wire: compact (no whitespace, members in
// byte order of their names) and ended by one line feed.
std::string compact_json(const Json::Value& value);

// Compact as above, with non-ASCII text as raw UTF-8 instead of \u escapes
// and no line feed at the end: the form web clients are given.
std::string compact_json_utf8(const Json::Value& value);

// Which texts parse_json accepts.
enum class JsonParseMode {
  // jsoncpp's classic reader with its default features: comments allowed, any
  // value at the root, the first value counts and text after it is ignored,
  // no byte-order mark, no trailing commas, no NaN or Infinity.
  Classic,
  // Classic, with each comment kept on its value for pretty-printing.
  ClassicWithComments,
  // jsoncpp's current defaults: Classic plus trailing commas and a skipped
  // UTF-8 byte-order mark.
  Relaxed,
  // Standard JSON only (no comments, nothing after the value), except that a
  // bare value at the root parses and a repeated name keeps its last value.
  Strict,
};

// The nesting depth parse_json refuses beyond unless told otherwise.
inline constexpr int kJsonMaxDepth = 1000;

// The value of `text`, or nothing when the text does not parse in `mode` or
// nests deeper than `max_depth`. Never throws.
std::optional<Json::Value> parse_json(std::string_view text, JsonParseMode mode,
                                      int max_depth = kJsonMaxDepth);

}  // namespace Vantrel
