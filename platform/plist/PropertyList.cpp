#include "platform/plist/PropertyList.h"

#include <cmath>
#include <limits>

#include <json/value.h>

#include "vantrel/base/Base64.h"
#include "vantrel/base/JsonText.h"

namespace Vantrel::Platform {

namespace {

const char* const kArchiverName = "VantrelKeyedArchiver";
constexpr int kArchiveVersion = 1;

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

std::string encode_archive(const PropertyList& root) {
  Json::Value archive(Json::objectValue);
  archive["archiver"] = kArchiverName;
  archive["version"] = kArchiveVersion;
  archive["root"] = to_json(root);
  return compact_json_utf8(archive);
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
