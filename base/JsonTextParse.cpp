// read_json, parse_json and their modes, the reading half of JsonText.h (the
// writers are in JsonText.cpp).
#include "base/JsonText.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>

#include <json/reader.h>

namespace Vantrel {

namespace {

void configure(Json::CharReaderBuilder& builder, JsonParseMode mode) {
  switch (mode) {
    case JsonParseMode::Classic:
    case JsonParseMode::ClassicWithComments:
      // The settings the classic reader has built in, where the builder's
      // defaults differ.
      builder["allowTrailingCommas"] = false;
      builder["skipBom"] = false;
      builder["collectComments"] = mode == JsonParseMode::ClassicWithComments;
      break;
    case JsonParseMode::Relaxed:
      builder["collectComments"] = false;
      break;
    case JsonParseMode::RelaxedWhole:
      builder["collectComments"] = false;
      builder["failIfExtra"] = true;
      break;
    case JsonParseMode::Strict:
      Json::CharReaderBuilder::strictMode(&builder.settings_);
      builder["strictRoot"] = false;
      builder["rejectDupKeys"] = false;
      break;
    case JsonParseMode::StrictDocument:
      Json::CharReaderBuilder::strictMode(&builder.settings_);
      break;
  }
}

bool is_classic(JsonParseMode mode) {
  return mode == JsonParseMode::Classic || mode == JsonParseMode::ClassicWithComments;
}

// Where the first value of `text` begins, past white space and comments.
std::size_t first_value_at(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (text.compare(at, 2, "//") == 0) {
      const std::size_t end = text.find_first_of("\r\n", at);
      at = end == std::string_view::npos ? text.size() : end;
    } else if (text.compare(at, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) return text.size();
      at = end + 2;
    } else {
      break;
    }
  }
  return at;
}

// Where the builder's reader parts from the classic one in what it makes of
// an accepted text: a number written with a leading '+' (the classic reader
// refuses it), and integers above the signed 32-bit range (the classic reader
// makes them unsigned). False: the classic reader refuses the text.
bool match_classic_numbers(Json::Value& value, std::string_view text) {
  switch (value.type()) {
    case Json::intValue: {
      const auto start = static_cast<std::size_t>(value.getOffsetStart());
      if (start < text.size() && text[start] == '+') return false;
      if (value.asLargestInt() > std::numeric_limits<std::int32_t>::max()) {
        Json::Value as_unsigned(static_cast<Json::LargestUInt>(value.asLargestInt()));
        value.swapPayload(as_unsigned);  // keeps the comments on the value
      }
      return true;
    }
    case Json::uintValue:
    case Json::realValue: {
      const auto start = static_cast<std::size_t>(value.getOffsetStart());
      return !(start < text.size() && text[start] == '+');
    }
    case Json::arrayValue:
    case Json::objectValue:
      for (auto& item : value)
        if (!match_classic_numbers(item, text)) return false;
      return true;
    default:
      return true;
  }
}

// Making a reader reads the builder's settings, which costs several times
// the parsing of a short request: each thread keeps one reader per mode
// (a reader starts afresh at every parse).
Json::CharReader& reader_for(JsonParseMode mode, int max_depth) {
  struct Cached {
    std::unique_ptr<Json::CharReader> reader;
    int max_depth = 0;
  };
  constexpr std::size_t kModes = static_cast<std::size_t>(JsonParseMode::StrictDocument) + 1;
  thread_local Cached cached[kModes];
  Cached& entry = cached[static_cast<std::size_t>(mode)];
  if (!entry.reader || entry.max_depth != max_depth) {
    Json::CharReaderBuilder builder;
    configure(builder, mode);
    builder["stackLimit"] = max_depth;
    entry.reader.reset(builder.newCharReader());
    entry.max_depth = max_depth;
  }
  return *entry.reader;
}

}  // namespace

JsonReading read_json(std::string_view text, JsonParseMode mode, const JsonLimits& limits) {
  JsonReading reading;
  if (text.size() > limits.max_bytes) {
    reading.error = "the text is larger than " + std::to_string(limits.max_bytes) + " bytes";
    return reading;
  }
  try {
    if (is_classic(mode)) {
      // The classic reader reads a lone '-' as the number 0, also when
      // "Infinity" follows it, and ignores the rest like any text after the
      // first value; the builder's reader refuses "-I".
      const std::size_t at = first_value_at(text);
      if (text.compare(at, 2, "-I") == 0) text = text.substr(0, at + 1);
    }
    Json::CharReader& reader = reader_for(mode, limits.max_depth);
    reading.ok = reader.parse(text.data(), text.data() + text.size(), &reading.value, &reading.error);
    if (reading.ok && is_classic(mode) && !match_classic_numbers(reading.value, text)) {
      reading.ok = false;
      reading.error = "a number the classic reader refuses";
    }
  } catch (const std::exception& e) {
    // jsoncpp throws on nesting beyond the limit and on some numbers it
    // cannot hold; what was read so far stays in the value.
    reading.ok = false;
    reading.error = e.what();
  }
  if (reading.ok) reading.error.clear();
  return reading;
}

std::optional<Json::Value> parse_json(std::string_view text, JsonParseMode mode, int max_depth) {
  JsonReading reading = read_json(text, mode, JsonLimits{max_depth, kJsonMaxBytes});
  if (!reading.ok) return std::nullopt;
  return std::move(reading.value);
}

}  // namespace Vantrel
