/*
 * Turns a property-list value into tagged JSON text and back. Writing is one recursive walk:
 * append_tagged emits an object with a single member for each value, its class name as the key,
 * into a buffer that encode_archive keeps per thread. Reading takes two passes: read_json builds a
 * jsoncpp tree, then Decoder converts that tree, checking each tag against the type of its
 * payload. The first failure ends the decoding, and its reason reaches the caller through
 * Decoder's error. A further class would need a branch in both append_tagged and Decoder::decode.
 */
#include "platform/plist/PropertyList.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

#include <json/value.h>

#include "vantrel/base/Base64.h"
#include "vantrel/base/JsonText.h"

namespace Vantrel::Platform {

namespace {

// Compared on reading only: encode_archive spells name and version out in its own literals, so a
// change here has to be made there too.
const char* const kArchiverName = "VantrelKeyedArchiver";
constexpr int kArchiveVersion = 1;

// Takes a JSON number, or one of the three words append_real writes for values JSON has no number
// for. The match is exact: "NaN" or a quoted "1.5" gives nullopt.
std::optional<double> real_from_json(const Json::Value& value) {
  if (value.isNumeric()) return value.asDouble();
  if (!value.isString()) return std::nullopt;
  const std::string text = value.asString();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

// The archive is written straight from the value, byte for byte as jsoncpp's
// compact UTF-8 writer would write the tagged tree (members in byte order,
// raw UTF-8, control characters as \u escapes, reals with 17 significant
// digits): building that tree first cost more than the rest of a request.
void append_quoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up cannot compare as negative and be taken for
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain bytes before the special one in a single append. For a, newline, b the loop
    // stops at i = 1, copies a, sets run to 2 and writes the escape; the append after the loop
    // adds b.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void append_real(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"nan\"";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
    return;
  }
  char buffer[40];
  // Takes at most 24 characters, as in -1.7976931348623157e+308, so the buffer holds any finite
  // double. Seventeen significant digits bring the same double back: 0.1 is written as
  // 0.10000000000000001.
  const int length = std::snprintf(buffer, sizeof buffer, "%.17g", value);
  std::string_view written(buffer, static_cast<std::size_t>(length));
  const std::size_t begin = out.size();
  out += written;
  // A locale's decimal comma becomes a point; a real keeps a point or an
  // exponent so that it reads back as a real.
  for (std::size_t i = begin; i < out.size(); ++i)
    if (out[i] == ',') out[i] = '.';
  // The view still shows the buffer, where a decimal comma was not replaced, hence the comma in
  // the set. 2 becomes 2.0 and -0 becomes -0.0, while 1e+22 stays as it is.
  if (written.find_first_of(".,e") == std::string_view::npos) out += ".0";
}

void append_integer(std::string& out, int64_t value) {
  char buffer[24];
  // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room. to_chars writes no terminator; result.ptr marks the end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_tagged(std::string& out, const PropertyList& value) {
  switch (value.kind()) {
    // Null and bool have their closing brace in the literal and return at once; the other kinds
    // break and share the brace after the switch.
    case PropertyList::Kind::kNull: out += R"({"null":null})"; return;
    case PropertyList::Kind::kBool: out += value.bool_value() ? R"({"bool":true})" : R"({"bool":false})"; return;
    case PropertyList::Kind::kInteger:
      out += R"({"integer":)";
      append_integer(out, value.integer_value());
      break;
    case PropertyList::Kind::kReal:
      out += R"({"real":)";
      append_real(out, value.real_value());
      break;
    case PropertyList::Kind::kString:
      out += R"({"string":)";
      append_quoted(out, value.text());
      break;
    case PropertyList::Kind::kData:
      out += R"({"data":)";
      append_quoted(out, base64_encode(value.text()));
      break;
    case PropertyList::Kind::kDate:
      out += R"({"date":)";
      append_real(out, value.real_value());
      break;
    case PropertyList::Kind::kArray: {
      out += R"({"array":[)";
      bool first = true;
      for (const PropertyList& item : value.items()) {
        if (!first) out += ',';
        first = false;
        // Each item is a full tagged object of its own, so an array of 1 and true gives
        // {"array":[{"integer":1},{"bool":true}]}.
        append_tagged(out, item);
      }
      out += ']';
      break;
    }
    case PropertyList::Kind::kDictionary: {
      out += R"({"dict":{)";
      bool first = true;
      for (const auto& [key, item] : value.entries()) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, key);
        out += ':';
        append_tagged(out, item);
      }
      out += '}';
      break;
    }
  }
  out += '}';
}

struct Decoder {
  std::string error;

  std::optional<PropertyList> fail(const std::string& reason) {
    // The first reason wins. An outer decode passes a nested failure on without calling fail
    // again, so the text names the innermost cause.
    if (error.empty()) error = reason;
    return std::nullopt;
  }

  std::optional<PropertyList> decode(const Json::Value& tagged, int depth) {
    // Exactly one member is required before begin() is dereferenced; an empty object has none, and
    // with two the class would be ambiguous.
    if (!tagged.isObject() || tagged.size() != 1) return fail("a value is not one tagged member");
    const Json::ValueConstIterator member = tagged.begin();
    const std::string tag = member.name();
    const Json::Value& v = *member;
    if (tag == "null") {
      if (!v.isNull()) return fail("bad null");
      return PropertyList::null();
    }
    if (tag == "bool") {
      if (!v.isBool()) return fail("bad bool");
      return PropertyList::boolean(v.asBool());
    }
    if (tag == "integer") {
      // jsoncpp also counts a real with a whole value in range as an Int64, so 5.0 is accepted as
      // 5; 5.5 and 9223372036854775808 are refused.
      if (!v.isInt64()) return fail("bad integer");
      return PropertyList::integer(v.asInt64());
    }
    if (tag == "real" || tag == "date") {
      std::optional<double> real = real_from_json(v);
      if (!real) return fail("bad " + tag);
      return tag == "real" ? PropertyList::real(*real) : PropertyList::date(*real);
    }
    if (tag == "string") {
      if (!v.isString()) return fail("bad string");
      return PropertyList::string(v.asString());
    }
    if (tag == "data") {
      if (!v.isString()) return fail("bad data");
      std::optional<std::string> bytes = base64_decode(v.asString());
      if (!bytes) return fail("bad data");
      return PropertyList::data(std::move(*bytes));
    }
    if (tag == "array" || tag == "dict") {
      // depth is the number of containers around this value. The root has 0, so 64 nested
      // containers pass and the 65th fails; a scalar inside the 64th is still read.
      if (depth >= kMaxArchiveDepth) return fail("nested too deep");
      if (tag == "array") {
        if (!v.isArray()) return fail("bad array");
        PropertyList::Array items;
        items.reserve(v.size());
        for (const Json::Value& item : v) {
          std::optional<PropertyList> decoded = decode(item, depth + 1);
          if (!decoded) return std::nullopt;
          items.push_back(std::move(*decoded));
        }
        return PropertyList::array(std::move(items));
      }
      if (!v.isObject()) return fail("bad dict");
      PropertyList::Dictionary entries;
      for (auto it = v.begin(); it != v.end(); ++it) {
        std::optional<PropertyList> decoded = decode(*it, depth + 1);
        if (!decoded) return std::nullopt;
        entries.emplace(it.name(), std::move(*decoded));
      }
      return PropertyList::dictionary(std::move(entries));
    }
    return fail("class not allowed: " + tag);
  }
};

}  // namespace

std::string encode_archive(const PropertyList& root) {
  thread_local std::string scratch;  // keeps its capacity from one archive to the next
  scratch.clear();
  scratch += R"({"archiver":"VantrelKeyedArchiver","root":)";
  append_tagged(scratch, root);
  scratch += R"(,"version":1})";
  // Returned as a copy: scratch outlives the call, so its buffer stays with the thread for the
  // next archive.
  return scratch;
}

std::optional<PropertyList> decode_archive(const std::string& bytes, std::string* error) {
  Decoder decoder;
  const auto fail = [&](const std::string& reason) -> std::optional<PropertyList> {
    if (error) *error = reason;
    return std::nullopt;
  };
  if (bytes.size() > kMaxArchiveBytes) return fail("archive too large");
  // Two JSON levels per value plus the archive object itself.
  JsonReading reading = read_json(bytes, JsonParseMode::StrictDocument, {2 * kMaxArchiveDepth + 4, kMaxArchiveBytes});
  if (!reading.ok) return fail("not JSON: " + reading.error);
  const Json::Value& archive = reading.value;
  // isObject() has to come first, as jsoncpp does not allow lookup by name in other types such as
  // arrays. A missing name reads as null and fails its type check. Three members with these three
  // names leave no room for a fourth.
  if (!archive.isObject() || archive.size() != 3 || !archive["archiver"].isString() ||
      archive["archiver"].asString() != kArchiverName || !archive["version"].isInt() ||
      archive["version"].asInt() != kArchiveVersion || !archive.isMember("root")) {
    return fail("not an archive");
  }
  std::optional<PropertyList> root = decoder.decode(archive["root"], 0);
  // Every failing path in decode has set a reason by now, so the text is not empty.
  if (!root) return fail(decoder.error);
  return root;
}

}  // namespace Vantrel::Platform
