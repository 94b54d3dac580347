#pragma once
// Reading scenario values: a value of the wrong type reads as absent (jsoncpp
// would throw), so a scenario file written by hand never stops the simulation.
#include <optional>
#include <string>

#include <json/value.h>

namespace Vantrel::Platform::scenario {

inline std::string str(const Json::Value& v) { return v.isString() ? v.asString() : std::string(); }
inline std::optional<std::string> optStr(const Json::Value& v) {
  return v.isString() ? std::optional<std::string>(v.asString()) : std::nullopt;
}
inline bool flag(const Json::Value& v, bool otherwise = false) { return v.isBool() ? v.asBool() : otherwise; }
inline const Json::Value& member(const Json::Value& v, const char* key) {
  return v.isObject() ? v[key] : Json::Value::nullSingleton();
}
inline Json::Value list(const Json::Value& v, const char* key) {
  const Json::Value& m = member(v, key);
  return m.isArray() ? m : Json::Value(Json::arrayValue);
}

}  // namespace Vantrel::Platform::scenario
