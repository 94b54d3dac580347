#pragma once
// JSON text in one place: the compact forms the agent writes on the wire, the
// indented form of files people read, and the one parser, which never throws.
//
// May be called from any thread.
#include <cstddef>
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

// Members on lines of their own, indented by two blanks per level, non-ASCII
// text as \u escapes, no line feed at the end: the form of files people edit.
std::string indented_json(const Json::Value& value);

// Which texts read_json and parse_json accept.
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
  // Relaxed, except that nothing but white space and comments may follow the
  // value: the form of files edited by hand.
  RelaxedWhole,
  // Standard JSON only (no comments, nothing after the value), except that a
  // bare value at the root parses and a repeated name keeps its last value.
  Strict,
  // Standard JSON only, as a document: an object or an array at the root,
  // and each name at most once in an object.
  StrictDocument,
};

// The nesting depth and the text size beyond which a text is refused unless
// the caller says otherwise.
inline constexpr int kJsonMaxDepth = 1000;
inline constexpr std::size_t kJsonMaxBytes = 64 * 1024 * 1024;

struct JsonLimits {
  int max_depth = kJsonMaxDepth;
  std::size_t max_bytes = kJsonMaxBytes;
};

// What read_json made of a text.
struct JsonReading {
  bool ok = false;
  // The value when ok; otherwise what was read before the fault (null when
  // nothing was), for readers that take what they can from a broken file.
  Json::Value value;
  // Why the text was refused: jsoncpp's messages, or the limit exceeded.
  // Empty when ok.
  std::string error;
};

// Reads `text` in `mode` within `limits`. Never throws (short of running out
// of memory).
JsonReading read_json(std::string_view text, JsonParseMode mode, const JsonLimits& limits = {});

// The value of `text`, or nothing when the text does not parse in `mode`,
// nests deeper than `max_depth` or is larger than kJsonMaxBytes. Never throws.
std::optional<Json::Value> parse_json(std::string_view text, JsonParseMode mode,
                                      int max_depth = kJsonMaxDepth);

}  // namespace Vantrel
