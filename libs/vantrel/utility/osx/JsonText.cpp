#include "vantrel/utility/osx/JsonText.h"

#include <memory>
#include <sstream>

#include <json/writer.h>

namespace Vantrel {

std::string compact_json(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream out;
  writer->write(value, &out);
  out << '\n';
  return out.str();
}

std::string compact_json_utf8(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace Vantrel
