// A client request text, parsed and routed. No session is ever open here (the
// dispatcher has no event loop), so routing touches nothing outside memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "agent/GlobalMessageDispatch.h"
#include "agent/MessageDispatch.h"
#include "base/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The fast reader takes a text only when jsoncpp reads it the same way.
  if (const std::optional<Json::Value> plain = Vantrel::read_plain_request(text)) {
    const std::optional<Json::Value> classic = Vantrel::parse_json(text, Vantrel::JsonParseMode::Classic);
    if (!classic || !(*plain == *classic)) std::abort();
  }

  const Vantrel::ClientRequest request = Vantrel::parse_client_request(text);
  const Json::Value& root = request.root;
  if (!root.isNull() && !root.isObject()) std::abort();
  if (root.isNull() && (!request.session_id.empty() || !request.os_user_id.empty() || !request.name.empty()))
    std::abort();
  if (root.isMember("session_id") && root.size() != 2) std::abort();
  if (!root.isNull() && !root.isMember("session_id") && request.name.empty()) std::abort();

  // A caller that may not change settings, so nothing is written anywhere.
  Vantrel::MessageDispatch& dispatch = Vantrel::MessageDispatch::instance();
  dispatch.set_agent_uid(1);
  int replies = 0;
  Vantrel::GlobalMessageDispatch::async_evaluate(dispatch, text, 65534u, [&](unsigned long long id) {
    ++replies;
    dispatch.results().release(id);
  });
  if (replies > 1) std::abort();
  if (dispatch.session_count() != 0) std::abort();
  return 0;
}
