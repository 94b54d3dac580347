#include "platform/desktop/ScriptCommands.h"

#include <json/json.h>

#include <memory>

namespace Vantrel::Platform {

namespace {

std::optional<Json::Value> parseObject(const std::string& body) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["stackLimit"] = 16;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  try {  // nesting past the stack limit throws rather than failing
    if (!reader->parse(body.data(), body.data() + body.size(), &value, nullptr) || !value.isObject()) return std::nullopt;
  } catch (const Json::Exception&) {
    return std::nullopt;
  }
  return value;
}

std::string write(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace

std::string scriptFrame(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  return frame + body;
}

std::size_t scriptFrameLength(const char* header) {
  const auto* b = reinterpret_cast<const unsigned char*>(header);
  return (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | std::size_t{b[3]};
}

std::string encodeScriptCommand(const ScriptCommand& command) {
  Json::Value value(Json::objectValue);
  value["term"] = command.term;
  if (command.arguments) {
    Json::Value list(Json::arrayValue);
    for (const std::string& a : *command.arguments) list.append(a);
    value["arguments"] = list;
  }
  return write(value);
}

std::optional<ScriptCommand> decodeScriptCommand(const std::string& body) {
  const std::optional<Json::Value> value = parseObject(body);
  if (!value || !(*value)["term"].isString()) return std::nullopt;
  ScriptCommand command;
  command.term = (*value)["term"].asString();
  if (value->isMember("arguments")) {
    const Json::Value& list = (*value)["arguments"];
    if (!list.isArray()) return std::nullopt;
    command.arguments.emplace();
    for (const Json::Value& a : list) {
      if (!a.isString()) return std::nullopt;
      command.arguments->push_back(a.asString());
    }
  }
  return command;
}

std::string encodeScriptReply(const ScriptReply& reply) {
  if (reply.number == 0) return {};
  Json::Value value(Json::objectValue);
  value["number"] = reply.number;
  value["text"] = reply.text;
  return write(value);
}

std::optional<ScriptReply> decodeScriptReply(const std::string& body) {
  if (body.empty()) return ScriptReply{};
  const std::optional<Json::Value> value = parseObject(body);
  if (!value || !(*value)["number"].isInt() || (*value)["number"].asInt() == 0 || !(*value)["text"].isString()) {
    return std::nullopt;
  }
  return ScriptReply{(*value)["number"].asInt(), (*value)["text"].asString()};
}

std::string scriptSocketPath(const std::string& folder, const std::string& identifier) {
  return folder + "/" + identifier + ".script";
}

}  // namespace Vantrel::Platform
