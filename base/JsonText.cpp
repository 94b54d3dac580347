#include "base/JsonText.h"

#include <memory>
#include <sstream>

#include <json/writer.h>

namespace Vantrel {

namespace {

// Making a writer reads the builder's settings, which costs several times
// the writing of a short reply: each thread keeps one writer per form and
// one stream. The builders are immortal, so nothing of them runs at exit.
enum class Form { Compact, CompactUtf8, Indented };

const Json::StreamWriterBuilder& builder_for(Form form) {
  static const auto make = [](Form made_for) {
    auto* made = new Json::StreamWriterBuilder;
    (*made)["indentation"] = made_for == Form::Indented ? "  " : "";
    if (made_for == Form::CompactUtf8) (*made)["emitUTF8"] = true;
    return made;
  };
  static const Json::StreamWriterBuilder* const compact = make(Form::Compact);
  static const Json::StreamWriterBuilder* const utf8 = make(Form::CompactUtf8);
  static const Json::StreamWriterBuilder* const indented = make(Form::Indented);
  switch (form) {
    case Form::Compact: return *compact;
    case Form::CompactUtf8: return *utf8;
    case Form::Indented: break;
  }
  return *indented;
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
  thread_local const std::unique_ptr<Json::StreamWriter> writer(builder_for(Form::Compact).newStreamWriter());
  return write_with(*writer, value, true);
}

std::string compact_json_utf8(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer(builder_for(Form::CompactUtf8).newStreamWriter());
  return write_with(*writer, value, false);
}

std::string indented_json(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer(builder_for(Form::Indented).newStreamWriter());
  return write_with(*writer, value, false);
}

}  // namespace Vantrel
