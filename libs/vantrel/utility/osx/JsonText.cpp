#include "vantrel/utility/osx/JsonText.h"

#include <memory>
#include <sstream>

#include <json/writer.h>

namespace Vantrel {

namespace {

// Making a writer reads the builder's settings, which costs several times
// the writing of a short reply: each thread keeps one writer per form and
// one stream. The builders are immortal, so nothing of them runs at exit.
const Json::StreamWriterBuilder& compact_builder(bool emit_utf8) {
  static const auto make = [](bool utf8) {
    auto* made = new Json::StreamWriterBuilder;
    (*made)["indentation"] = "";
    if (utf8) (*made)["emitUTF8"] = true;
    return made;
  };
  static const Json::StreamWriterBuilder* const escaped = make(false);
  static const Json::StreamWriterBuilder* const utf8 = make(true);
  return emit_utf8 ? *utf8 : *escaped;
}

std::string write_with(Json::StreamWriter& writer, const Json::Value& value, bool line_feed) {
  thread_local std::ostringstream out;
  out.str(std::string());
  out.clear();
  writer.write(value, &out);
  if (line_feed) out << '\n';
  return out.str();
}

}  // namespace

std::string compact_json(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer(compact_builder(false).newStreamWriter());
  return write_with(*writer, value, true);
}

std::string compact_json_utf8(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer(compact_builder(true).newStreamWriter());
  return write_with(*writer, value, false);
}

}  // namespace Vantrel
