/*
 * Two recursive converters that mirror each other: a switch on the input's kind handles scalars
 * directly, while containers call the same function for each element and move the results into a
 * new container. The direction towards property lists has no failure result. The direction towards
 * JSON has one, and a single unsuitable value at any depth makes the whole conversion yield
 * nullopt.
 */
#include "brisvane/JsonConversion.h"

#include <json/value.h>

#include <cmath>

namespace Vantrel {

using Platform::PropertyList;

PropertyList json_to_property_list(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return PropertyList::null();
    case Json::intValue: return PropertyList::integer(value.asInt64());
    case Json::uintValue:
      // Integers are signed on the property-list side: 42 held as unsigned stays an integer, but
      // 18446744073709551615 exceeds the signed 64-bit maximum and becomes a real near 1.8e19,
      // losing its low digits.
      if (value.isInt64()) return PropertyList::integer(value.asInt64());
      return PropertyList::real(value.asDouble());
    case Json::realValue: return PropertyList::real(value.asDouble());
    case Json::stringValue: return PropertyList::string(value.asString());
    case Json::booleanValue: return PropertyList::boolean(value.asBool());
    case Json::arrayValue: {
      PropertyList::Array items;
      items.reserve(value.size());
      for (const Json::Value& item : value) items.push_back(json_to_property_list(item));
      return PropertyList::array(std::move(items));
    }
    case Json::objectValue: {
      PropertyList::Dictionary entries;
      for (auto it = value.begin(); it != value.end(); ++it) entries[it.name()] = json_to_property_list(*it);
      return PropertyList::dictionary(std::move(entries));
    }
  }
  return PropertyList::null();
}

std::optional<Json::Value> property_list_to_json(const PropertyList& value) {
  switch (value.kind()) {
    case PropertyList::Kind::kNull: return Json::Value();
    case PropertyList::Kind::kBool: return Json::Value(value.bool_value());
    case PropertyList::Kind::kInteger: return Json::Value(Json::Int64(value.integer_value()));
    case PropertyList::Kind::kReal:
      if (!std::isfinite(value.real_value())) return std::nullopt;
      return Json::Value(value.real_value());
    case PropertyList::Kind::kString: return Json::Value(value.text());
    case PropertyList::Kind::kData:
    case PropertyList::Kind::kDate: return std::nullopt;
    case PropertyList::Kind::kArray: {
      // Typed from the start, so that an empty array comes out as [] and not as null.
      Json::Value items(Json::arrayValue);
      for (const PropertyList& item : value.items()) {
        std::optional<Json::Value> converted = property_list_to_json(item);
        // Failure travels up instead of dropping the element, so a date nested three levels down
        // gives the caller nullopt, never a shortened array.
        if (!converted) return std::nullopt;
        items.append(std::move(*converted));
      }
      return items;
    }
    case PropertyList::Kind::kDictionary: {
      Json::Value entries(Json::objectValue);
      for (const auto& [key, item] : value.entries()) {
        std::optional<Json::Value> converted = property_list_to_json(item);
        if (!converted) return std::nullopt;
        entries[key] = std::move(*converted);
      }
      return entries;
    }
  }
  return std::nullopt;
}

}  // namespace Vantrel
