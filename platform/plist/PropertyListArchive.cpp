/*
 * Converts property-list values to tagged JSON text and back, with two readers behind one entry
 * point. encode_archive appends the text in one recursive walk through append_tagged.
 * decode_archive first lets FastReader scan the bytes directly with a single forward position; if
 * that gives nothing, the whole text is read again by read_json and Decoder, which alone decide on
 * refusal and supply the reason. The layout is thus spelled out three times, in the writer,
 * FastReader and Decoder, and a change to a tag or to the envelope has to keep them in step.
 */
#include "platform/plist/PropertyListArchive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

#include <json/value.h>

#include "base/Base64.h"
#include "base/Hex.h"
#include "base/JsonText.h"

namespace Vantrel::Platform {

namespace {

// Used by the full reader's envelope check only. encode_archive and FastReader::archive carry the
// same name and version inside their literals, which have to change together with these.
const char* const kArchiverName = "VantrelKeyedArchiver";
constexpr int kArchiveVersion = 1;

// The full reader's counterpart of FastReader::real: a whole number such as 2 is accepted as 2.0,
// and the three words must match letter for letter.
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
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // run trails i, so ordinary text is copied in stretches, not byte by byte. Two special bytes
    // in a row make this an append of length zero, and text without any is copied whole after the
    // loop.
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
        out += hex_digit(c >> 4);
        out += hex_digit(c);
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
  // Finite values only from here on. The longest result has 24 characters, so it is not cut short,
  // and 17 significant digits identify a double exactly.
  const int length = std::snprintf(buffer, sizeof buffer, "%.17g", value);
  std::string_view written(buffer, static_cast<std::size_t>(length));
  const std::size_t begin = out.size();
  out += written;
  // A locale's decimal comma becomes a point; a real keeps a point or an
  // exponent so that it reads back as a real.
  for (std::size_t i = begin; i < out.size(); ++i)
    if (out[i] == ',') out[i] = '.';
  // Without the suffix a whole real would look like an integer to the readers. That matters for
  // negative zero: -0 read through an int64_t loses its sign, while -0.0 keeps it.
  if (written.find_first_of(".,e") == std::string_view::npos) out += ".0";
}

void append_integer(std::string& out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // No terminator is written, so the length comes from result.ptr. The 24 bytes exceed the 20 that
  // the smallest int64_t needs.
  out.append(buffer, result.ptr);
}

// Writes the value as an object with one member. Containers call it again for each item, so a
// dictionary holding 1 under a gives {"dict":{"a":{"integer":1}}}. Depth is not checked here, only
// on reading.
void append_tagged(std::string& out, const PropertyList& value) {
  switch (value.kind()) {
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
      // JSON strings hold text, so arbitrary bytes go through base64; both readers undo it with
      // the same base64_decode.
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

// Reads the archive text straight into values, without a jsoncpp tree, for
// the texts it is sure of: compact JSON as encode_archive writes it, numbers
// whose value cannot depend on how they are converted, and only the escapes
// the writer uses. It gives nothing for anything else, valid or not, and the
// full reader below then decides, with its own error texts; so whatever this
// one accepts, that reader accepts with the same value.
class FastReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader. The values it returns own their
  // strings. One object reads one text, since at_ is not set back.
  explicit FastReader(std::string_view text) : text_(text) {}

  std::optional<PropertyList> archive() {
    // Members must come in the order encode_archive writes them: archiver, root, version. Another
    // order or a space between them is left to the full reader.
    if (!literal(R"({"archiver":"VantrelKeyedArchiver","root":)")) return std::nullopt;
    std::optional<PropertyList> root = tagged(0);
    // Requiring at_ to be at the end turns away trailing bytes, even a single newline, which the
    // full reader then judges.
    if (!root || !literal(R"(,"version":1})") || at_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  // Moves on only when the whole text matches. A failed try leaves at_ where it was, so callers
  // can test one alternative after another, such as true and then false. At the end of the text
  // the substring is empty and matches nothing that is expected.
  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // A string with raw bytes and the writer's escapes; \u only below 0x80.
  std::optional<std::string> quoted() {
    if (!literal("\"")) return std::nullopt;
    std::string out;
    for (;;) {
      // Jumps to the next byte that ends the string or starts an escape; everything before it is
      // copied as one piece, after a check that it holds no raw control character, which JSON
      // forbids.
      const std::size_t end = text_.find_first_of("\"\\", at_);
      if (end == std::string_view::npos) return std::nullopt;
      for (std::size_t i = at_; i < end; ++i)
        if (static_cast<unsigned char>(text_[i]) < 0x20) return std::nullopt;
      out.append(text_, at_, end - at_);
      at_ = end + 1;
      if (text_[end] == '"') return out;
      if (at_ >= text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        // Valid JSON, though append_quoted writes a slash as it is.
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // at_ never passes the end, so the subtraction cannot wrap around.
          if (text_.size() - at_ < 4 || text_.compare(at_, 2, "00") != 0) return std::nullopt;
          const int high = hex_digit_value(text_[at_ + 2]);
          const int low = hex_digit_value(text_[at_ + 3]);
          if (high < 0 || high > 7 || low < 0) return std::nullopt;
          out += static_cast<char>(high * 16 + low);
          at_ += 4;
          break;
        }
        default: return std::nullopt;
      }
    }
  }

  // A JSON number: whether it is written as an integer, and its text.
  std::optional<std::string_view> number(bool* integral) {
    // Follows JSON's grammar for numbers. On failure at_ may stand in the middle of the number,
    // which does no harm because the whole fast reading is then given up.
    const std::size_t start = at_;
    if (next_is('-')) ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // Counts the digits without the sign. The limit of 18 keeps the largest whole part,
    // 999999999999999999, below the int64_t maximum of 9223372036854775807, so the callers can
    // convert integers without an overflow check.
    const std::size_t whole = at_ - digits;
    // No leading zeros, and few enough digits for any reader to agree.
    if (whole == 0 || whole > 18 || (whole > 1 && text_[digits] == '0')) return std::nullopt;
    *integral = true;
    if (next_is('.')) {
      *integral = false;
      const std::size_t fraction = ++at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      // A point needs at least one digit after it: 1. is refused and 1.0 passes. The exponent
      // below follows the same rule, so 1e+ is refused.
      if (at_ == fraction) return std::nullopt;
    }
    if (next_is('e') || next_is('E')) {
      *integral = false;
      ++at_;
      if (next_is('+') || next_is('-')) ++at_;
      const std::size_t exponent = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == exponent) return std::nullopt;
    }
    return text_.substr(start, at_ - start);
  }

  std::optional<int64_t> integer() {
    bool integral = false;
    const std::optional<std::string_view> written = number(&integral);
    // 5.0 is turned away here although the full reader takes it as 5, and so is a 19-digit integer
    // that would fit; both merely take the slower way.
    if (!written || !integral) return std::nullopt;
    int64_t value = 0;
    // The result code can be ignored: number() has admitted only an optional minus and 1 to 18
    // digits.
    std::from_chars(written->data(), written->data() + written->size(), value);
    return value;
  }

  std::optional<double> real() {
    // A quoted payload can only be one of append_real's three words; any other string ends the
    // fast reading.
    if (next_is('"')) {
      const std::optional<std::string> word = quoted();
      if (!word) return std::nullopt;
      if (*word == "nan") return std::numeric_limits<double>::quiet_NaN();
      if (*word == "inf") return std::numeric_limits<double>::infinity();
      if (*word == "-inf") return -std::numeric_limits<double>::infinity();
      return std::nullopt;
    }
    bool integral = false;
    const std::optional<std::string_view> written = number(&integral);
    if (!written) return std::nullopt;
    // Goes through int64_t, so that -0 becomes plain zero; written with a fraction, as -0.0, it
    // takes the path below and keeps its sign.
    if (integral) {
      int64_t value = 0;
      std::from_chars(written->data(), written->data() + written->size(), value);
      return static_cast<double>(value);
    }
    double value = 0;
    // from_chars ignores the locale, so the point is always the decimal mark. A value out of
    // range, such as 1e999, sets fault and is left to the full reader.
    const auto [end, fault] = std::from_chars(written->data(), written->data() + written->size(), value);
    if (fault != std::errc() || end != written->data() + written->size()) return std::nullopt;
    // Readers may differ at the edges of the range; zero only when written so.
    if (value == 0) {
      // Tells a written zero from a number too small to represent. 0.000e5 has only zeros before
      // the exponent and stands; for 1e-999 the digit 1 shows that the value was lost. Without an
      // exponent the substring is the whole number.
      const std::string_view mantissa = written->substr(0, written->find_first_of("eE"));
      if (mantissa.find_first_of("123456789") != std::string_view::npos) return std::nullopt;
    } else if (!std::isnormal(value)) {
      // Subnormal numbers such as 5e-324 end here, so an archive that holds one is read by the
      // full reader.
      return std::nullopt;
    }
    return value;
  }

  std::optional<PropertyList> tagged(int depth) {
    if (!literal("{\"")) return std::nullopt;
    // The tag is taken raw, without undoing escapes. The known tags contain none, so an escaped
    // spelling matches nothing in payload and falls to the full reader.
    const std::size_t end = text_.find('"', at_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view tag = text_.substr(at_, end - at_);
    at_ = end + 1;
    if (!literal(":")) return std::nullopt;
    std::optional<PropertyList> value = payload(tag, depth);
    // The closing brace right after the payload enforces one member per value: a second member
    // would start with a comma.
    if (!value || !literal("}")) return std::nullopt;
    return value;
  }

  std::optional<PropertyList> payload(std::string_view tag, int depth) {
    if (tag == "string") {
      std::optional<std::string> text = quoted();
      if (!text) return std::nullopt;
      return PropertyList::string(std::move(*text));
    }
    if (tag == "integer") {
      const std::optional<int64_t> value = integer();
      if (!value) return std::nullopt;
      return PropertyList::integer(*value);
    }
    if (tag == "dict") {
      // The same limit as in Decoder::decode. Giving up here lets that decoder meet the depth
      // again and report "nested too deep".
      if (depth >= kMaxArchiveDepth || !literal("{")) return std::nullopt;
      PropertyList::Dictionary entries;
      // An empty dictionary has to be caught before the loop, which demands an entry on each pass.
      // For the same reason a trailing comma fails: the next pass finds no key.
      if (literal("}")) return PropertyList::dictionary(std::move(entries));
      do {
        std::optional<std::string> key = quoted();
        if (!key || !literal(":")) return std::nullopt;
        std::optional<PropertyList> item = tagged(depth + 1);
        // A repeated name is the full reader's to refuse.
        if (!item || !entries.emplace(std::move(*key), std::move(*item)).second) return std::nullopt;
      } while (literal(","));
      if (!literal("}")) return std::nullopt;
      return PropertyList::dictionary(std::move(entries));
    }
    if (tag == "array") {
      if (depth >= kMaxArchiveDepth || !literal("[")) return std::nullopt;
      PropertyList::Array items;
      // Tested first, as the loop would otherwise demand an item between the brackets.
      if (literal("]")) return PropertyList::array(std::move(items));
      do {
        std::optional<PropertyList> item = tagged(depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      } while (literal(","));
      if (!literal("]")) return std::nullopt;
      return PropertyList::array(std::move(items));
    }
    if (tag == "null") {
      if (!literal("null")) return std::nullopt;
      return PropertyList::null();
    }
    if (tag == "bool") {
      if (literal("true")) return PropertyList::boolean(true);
      if (literal("false")) return PropertyList::boolean(false);
      return std::nullopt;
    }
    if (tag == "real" || tag == "date") {
      const std::optional<double> value = real();
      if (!value) return std::nullopt;
      return tag == "real" ? PropertyList::real(*value) : PropertyList::date(*value);
    }
    if (tag == "data") {
      const std::optional<std::string> text = quoted();
      if (!text) return std::nullopt;
      std::optional<std::string> bytes = base64_decode(*text);
      if (!bytes) return std::nullopt;
      return PropertyList::data(std::move(*bytes));
    }
    // An unknown class gets no reason here; Decoder names it in its own error text.
    return std::nullopt;
  }

  std::string_view text_;
  // The next byte to read; at most text_.size(), which literal() needs for its substr call.
  std::size_t at_ = 0;
};

// Converts the jsoncpp tree when FastReader has given nothing. It must accept at least what that
// reader accepts, with equal values, or the result would depend on which of the two had read the
// text.
struct Decoder {
  std::string error;

  std::optional<PropertyList> fail(const std::string& reason) {
    // Keeps the earliest reason. Since nested failures are handed up without another call, the
    // caller sees the cause at the innermost value.
    if (error.empty()) error = reason;
    return std::nullopt;
  }

  std::optional<PropertyList> decode(const Json::Value& tagged, int depth) {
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
      // Checks range as well as type: 9223372036854775808 is one too large and fails. A real with
      // a whole value counts as an Int64 in jsoncpp, so 5.0 passes.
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
      // Counts enclosing containers from 0 at the root: the 64th nested container has depth 63 and
      // passes, the 65th fails. A scalar at depth 64 is not checked and is read.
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
  // Archives of one thread tend to be alike: reserving the last one's length
  // mostly makes the result's one allocation the only one. Capped, so that a
  // small archive after a huge one does not carry the huge one's capacity.
  constexpr std::size_t kMaxReserve = 64 * 1024;
  // One per thread, so no lock is needed. It starts at 0, and a thread's first archive grows as it
  // is written.
  thread_local std::size_t last_length = 0;
  std::string archive;
  // After an archive of 200000 bytes this reserves 65536, after one of 300 bytes 300. A longer
  // text still fits, at the price of further allocations.
  archive.reserve(std::min(last_length, kMaxReserve));
  archive += R"({"archiver":"VantrelKeyedArchiver","root":)";
  append_tagged(archive, root);
  archive += R"(,"version":1})";
  last_length = archive.size();
  return archive;
}

std::optional<PropertyList> decode_archive(const std::string& bytes, std::string* error) {
  Decoder decoder;
  const auto fail = [&](const std::string& reason) -> std::optional<PropertyList> {
    if (error) *error = reason;
    return std::nullopt;
  };
  // Checked before either reader runs, so an oversized text costs no parsing.
  if (bytes.size() > kMaxArchiveBytes) return fail("archive too large");
  // Success returns without touching *error. Failure is not yet a refusal: it says nothing about
  // whether the text is valid, so no reason is set.
  if (std::optional<PropertyList> root = FastReader(bytes).archive()) return root;
  // Two JSON levels per value plus the archive object itself.
  JsonReading reading = read_json(bytes, JsonParseMode::StrictDocument, {2 * kMaxArchiveDepth + 4, kMaxArchiveBytes});
  if (!reading.ok) return fail("not JSON: " + reading.error);
  const Json::Value& archive = reading.value;
  // The envelope is checked again from the start, with members in any order. The object test comes
  // first because jsoncpp's lookup by name does not accept an array or a number; a missing name
  // yields null and fails the type test.
  if (!archive.isObject() || archive.size() != 3 || !archive["archiver"].isString() ||
      archive["archiver"].asString() != kArchiverName || !archive["version"].isInt() ||
      archive["version"].asInt() != kArchiveVersion || !archive.isMember("root")) {
    return fail("not an archive");
  }
  std::optional<PropertyList> root = decoder.decode(archive["root"], 0);
  // decode has recorded a reason on every path that returns nothing, so *error gets a text that is
  // not empty.
  if (!root) return fail(decoder.error);
  return root;
}

}  // namespace Vantrel::Platform
