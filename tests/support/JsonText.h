#pragma once
// JSON text in tests: compact writing (as the agent's replies are written) and
// lenient reading (a text that does not parse reads as null).
#include <memory>
#include <string>

#include <json/json.h>

namespace VantrelTest {

inline std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

inline Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

}  // namespace VantrelTest
