#include "vantrel/utility/osx/JsonText.h"

#include <memory>
#include <sstream>

#include <json/writer.h>

namespace Vantrel {

namespace {

// Making a writer reads the builder's settings, which costs several times
// the writing of a short reply: each thread keeps one writer and its stream.
// The builder is immortal, so nothing of it runs at exit.
const Json::StreamWriterBuilder& compact_builder() {
  static const Json::StreamWriterBuilder* const builder = [] {
    auto* made = new Json::StreamWriterBuilder;
    (*made)["indentation"] = "";
    return made;
  }();
  return *builder;
}

}  // namespace

std::string compact_json(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer(compact_builder().newStreamWriter());
  thread_local std::ostringstream out;
  out.str(std::string());
  out.clear();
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
