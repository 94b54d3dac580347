/*
 * Turns script commands and replies into JSON text and back, and handles the length header that
 * goes in front. Body and framing are separate steps: encode, then scriptFrame on the way out;
 * scriptFrameLength, then decode on the way in. A body of the wrong shape gives nullopt, not a
 * half-filled value.
 */
#include "platform/desktop/ScriptCommands.h"

#include <json/value.h>

#include "base/JsonText.h"

namespace Vantrel::Platform {

namespace {

inline constexpr int kMaxDepth = 16;

std::optional<Json::Value> parseObject(const std::string& body) {
  std::optional<Json::Value> value = parse_json(body, JsonParseMode::StrictDocument, kMaxDepth);
  if (!value || !value->isObject()) return std::nullopt;
  return value;
}

}  // namespace

// Most significant byte first: a 300-byte body (0x12C) gets the header 00 00 01 2C.
std::string scriptFrame(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  return frame + body;
}

std::size_t scriptFrameLength(const char* header) {
  // Plain char may be signed, and a byte such as 0xC8 would then widen to a negative number.
  // Widening to size_t before the shift keeps a high top byte out of an int's sign bit.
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
  return compact_json_utf8(value);
}

std::optional<ScriptCommand> decodeScriptCommand(const std::string& body) {
  const std::optional<Json::Value> value = parseObject(body);
  if (!value || !(*value)["term"].isString()) return std::nullopt;
  ScriptCommand command;
  command.term = (*value)["term"].asString();
  if (value->isMember("arguments")) {
    const Json::Value& list = (*value)["arguments"];
    if (!list.isArray()) return std::nullopt;
    // Set before the loop, so an empty array stays distinct from a missing "arguments".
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
  return compact_json_utf8(value);
}

std::optional<ScriptReply> decodeScriptReply(const std::string& body) {
  if (body.empty()) return ScriptReply{};
  const std::optional<Json::Value> value = parseObject(body);
  // Number 0 is refused because success has one form only, the empty body handled above.
  if (!value || !(*value)["number"].isInt() || (*value)["number"].asInt() == 0 || !(*value)["text"].isString()) {
    return std::nullopt;
  }
  return ScriptReply{(*value)["number"].asInt(), (*value)["text"].asString()};
}

std::string scriptSocketPath(const std::string& folder, const std::string& identifier) {
  return folder + "/" + identifier + ".script";
}

}  // namespace Vantrel::Platform
