#include "platform/plist/PropertyList.h"

#include <json/json.h>

#include <cmath>
#include <limits>
#include <memory>

namespace Vantrel::Platform {

namespace {

const char* const kArchiverName = "VantrelKeyedArchiver";
constexpr int kArchiveVersion = 1;

const std::string& empty_text() {
  static const std::string* const text = new std::string;  // never destroyed
  return *text;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                       uint32_t(uint8_t(bytes[i + 2]));
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict: padded, no blanks, no bits left over.
std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int d[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return std::nullopt;
      d[k] = base64_digit(c);
      if (d[k] < 0) return std::nullopt;
    }
    const uint32_t n = (uint32_t(d[0]) << 18) | (uint32_t(d[1]) << 12) | (uint32_t(d[2]) << 6) | uint32_t(d[3]);
    out += char((n >> 16) & 0xFF);
    if (pads < 2) out += char((n >> 8) & 0xFF);
    if (pads < 1) out += char(n & 0xFF);
    if ((pads == 1 && (n & 0xFF) != 0) || (pads == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
  }
  return out;
}

Json::Value real_to_json(double value) {
  if (std::isnan(value)) return Json::Value("nan");
  if (std::isinf(value)) return Json::Value(value > 0 ? "inf" : "-inf");
  return Json::Value(value);
}

std::optional<double> real_from_json(const Json::Value& value) {
  if (value.isNumeric()) return value.asDouble();
  if (!value.isString()) return std::nullopt;
  const std::string text = value.asString();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

Json::Value to_json(const PropertyList& value) {
  Json::Value tagged(Json::objectValue);
  switch (value.kind()) {
    case PropertyList::Kind::kNull: tagged["null"] = Json::Value(); break;
    case PropertyList::Kind::kBool: tagged["bool"] = value.bool_value(); break;
    case PropertyList::Kind::kInteger: tagged["integer"] = Json::Int64(value.integer_value()); break;
    case PropertyList::Kind::kReal: tagged["real"] = real_to_json(value.real_value()); break;
    case PropertyList::Kind::kString: tagged["string"] = value.text(); break;
    case PropertyList::Kind::kData: tagged["data"] = base64_encode(value.text()); break;
    case PropertyList::Kind::kDate: tagged["date"] = real_to_json(value.real_value()); break;
    case PropertyList::Kind::kArray: {
      Json::Value& items = tagged["array"] = Json::Value(Json::arrayValue);
      for (const PropertyList& item : value.items()) items.append(to_json(item));
      break;
    }
    case PropertyList::Kind::kDictionary: {
      Json::Value& entries = tagged["dict"] = Json::Value(Json::objectValue);
      for (const auto& [key, item] : value.entries()) entries[key] = to_json(item);
      break;
    }
  }
  return tagged;
}

struct Decoder {
  std::string error;

  std::optional<PropertyList> fail(const std::string& reason) {
    if (error.empty()) error = reason;
    return std::nullopt;
  }

  std::optional<PropertyList> decode(const Json::Value& tagged, int depth) {
    if (!tagged.isObject() || tagged.size() != 1) return fail("a value is not one tagged member");
    const std::string tag = tagged.getMemberNames().front();
    const Json::Value& v = tagged[tag];
    if (tag == "null") {
      if (!v.isNull()) return fail("bad null");
      return PropertyList::null();
    }
    if (tag == "bool") {
      if (!v.isBool()) return fail("bad bool");
      return PropertyList::boolean(v.asBool());
    }
    if (tag == "integer") {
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

PropertyList PropertyList::boolean(bool value) {
  PropertyList p;
  p.kind_ = Kind::kBool;
  p.bool_ = value;
  return p;
}

PropertyList PropertyList::integer(int64_t value) {
  PropertyList p;
  p.kind_ = Kind::kInteger;
  p.integer_ = value;
  return p;
}

PropertyList PropertyList::real(double value) {
  PropertyList p;
  p.kind_ = Kind::kReal;
  p.real_ = value;
  return p;
}

PropertyList PropertyList::string(std::string text) {
  PropertyList p;
  p.kind_ = Kind::kString;
  p.text_ = std::move(text);
  return p;
}

PropertyList PropertyList::data(std::string bytes) {
  PropertyList p;
  p.kind_ = Kind::kData;
  p.text_ = std::move(bytes);
  return p;
}

PropertyList PropertyList::date(double seconds_since_1970) {
  PropertyList p;
  p.kind_ = Kind::kDate;
  p.real_ = seconds_since_1970;
  return p;
}

PropertyList PropertyList::array(Array items) {
  PropertyList p;
  p.kind_ = Kind::kArray;
  p.array_ = std::move(items);
  return p;
}

PropertyList PropertyList::dictionary(Dictionary entries) {
  PropertyList p;
  p.kind_ = Kind::kDictionary;
  p.dictionary_ = std::move(entries);
  return p;
}

const std::string& PropertyList::text() const {
  return kind_ == Kind::kString || kind_ == Kind::kData ? text_ : empty_text();
}

const PropertyList::Array& PropertyList::items() const {
  static const Array* const empty = new Array;  // never destroyed
  return kind_ == Kind::kArray ? array_ : *empty;
}

const PropertyList::Dictionary& PropertyList::entries() const {
  static const Dictionary* const empty = new Dictionary;  // never destroyed
  return kind_ == Kind::kDictionary ? dictionary_ : *empty;
}

const PropertyList* PropertyList::find(const std::string& key) const {
  if (kind_ != Kind::kDictionary) return nullptr;
  auto it = dictionary_.find(key);
  return it == dictionary_.end() ? nullptr : &it->second;
}

void PropertyList::set(const std::string& key, PropertyList value) {
  dictionary_[key] = std::move(value);
}

bool operator==(const PropertyList& a, const PropertyList& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case PropertyList::Kind::kNull: return true;
    case PropertyList::Kind::kBool: return a.bool_ == b.bool_;
    case PropertyList::Kind::kInteger: return a.integer_ == b.integer_;
    case PropertyList::Kind::kReal:
    case PropertyList::Kind::kDate:
      return a.real_ == b.real_ || (std::isnan(a.real_) && std::isnan(b.real_));
    case PropertyList::Kind::kString:
    case PropertyList::Kind::kData: return a.text_ == b.text_;
    case PropertyList::Kind::kArray: return a.array_ == b.array_;
    case PropertyList::Kind::kDictionary: return a.dictionary_ == b.dictionary_;
  }
  return false;
}

std::string encode_archive(const PropertyList& root) {
  Json::Value archive(Json::objectValue);
  archive["archiver"] = kArchiverName;
  archive["version"] = kArchiveVersion;
  archive["root"] = to_json(root);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, archive);
}

std::optional<PropertyList> decode_archive(const std::string& bytes, std::string* error) {
  Decoder decoder;
  const auto fail = [&](const std::string& reason) -> std::optional<PropertyList> {
    if (error) *error = reason;
    return std::nullopt;
  };
  if (bytes.size() > kMaxArchiveBytes) return fail("archive too large");
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Two JSON levels per value plus the archive object itself.
  builder["stackLimit"] = 2 * kMaxArchiveDepth + 4;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value archive;
  std::string errors;
  try {
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &archive, &errors))
      return fail("not JSON: " + errors);
  } catch (const std::exception& e) {
    // The reader throws when its stack limit is reached.
    return fail(std::string("not JSON: ") + e.what());
  }
  if (!archive.isObject() || archive.size() != 3 || !archive["archiver"].isString() ||
      archive["archiver"].asString() != kArchiverName || !archive["version"].isInt() ||
      archive["version"].asInt() != kArchiveVersion || !archive.isMember("root")) {
    return fail("not an archive");
  }
  std::optional<PropertyList> root = decoder.decode(archive["root"], 0);
  if (!root) return fail(decoder.error);
  return root;
}

}  // namespace Vantrel::Platform
