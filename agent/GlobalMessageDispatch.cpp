#include "agent/GlobalMessageDispatch.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/base/JsonText.h"

#include "agent/LaunchSocketSession.h"
#include "agent/MessageDispatch.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

namespace {

// "session_id" and "os_user_id" as text: strings as they are, null as empty,
// booleans as "true" and "false"; nullopt for every other kind.
std::optional<std::string> id_text(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue:
      return value.asString();
    case Json::nullValue:
      return std::string();
    case Json::booleanValue:
      return std::string(value.asBool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// Calls the wrapped reply at most once, whichever path gets there first.
class OnceReply {
 public:
  explicit OnceReply(GlobalMessageDispatch::Reply reply) : reply_(std::move(reply)) {}
  void operator()(unsigned long long result_id) {
    if (!called_.exchange(true) && reply_) reply_(result_id);
  }
  bool called() const { return called_.load(); }

 private:
  const GlobalMessageDispatch::Reply reply_;
  std::atomic<bool> called_{false};
};

// The reply adapters of get_notifications and get_prefs.
MessageDispatch::ListReply list_reply(ResultRegistry& results, const GlobalMessageDispatch::Reply& reply,
                                      const char* text) {
  return [&results, reply, text](std::vector<std::string> list) {
    if (list.empty()) {
      reply(ResultRegistry::kOkId);
      return;
    }
    reply(results.create_with_params(200, text, list)->id);
  };
}

void route(MessageDispatch& dispatch, const ClientRequest& request, std::uint32_t caller_uid,
           const GlobalMessageDispatch::Reply& reply) {
  ResultRegistry& results = dispatch.results();
  const auto answer = [&](int status, const char* text) { reply(results.create(status, text)->id); };

  if (request.root.isMember("session_id")) {
    const std::string& id = request.session_id;
    const std::string& name = request.name;
    if (name == "start") {
      if (dispatch.start(id, request.params, caller_uid))
        answer(200, GlobalMessageDispatch::kOk);
      else
        answer(GlobalMessageDispatch::kTooManySessionsStatus, GlobalMessageDispatch::kTooManySessions);
      return;
    }
    if (!dispatch.is_open(id, caller_uid)) {
      answer(483, GlobalMessageDispatch::kInvalidSession);
      return;
    }
    if (name == "end") {
      dispatch.end(id, caller_uid);
      answer(200, GlobalMessageDispatch::kOk);
    } else if (name == "get_notifications") {
      dispatch.get_notifications(id, request.params, list_reply(results, reply, GlobalMessageDispatch::kNotifications),
                                 caller_uid);
    } else if (name == "get_prefs") {
      dispatch.get_prefs(id, request.params, list_reply(results, reply, GlobalMessageDispatch::kPrefs));
    } else if (name == "set_prefs" && !dispatch.may_change_settings(caller_uid)) {
      // Settings are the agent's own: other users find no such message.
      answer(484, GlobalMessageDispatch::kNoHandlers);
    } else if (!dispatch.dispatch_named(id, name, request.params, reply, caller_uid)) {
      answer(484, GlobalMessageDispatch::kNoHandlers);
    }
    return;
  }
  if (request.root.isMember("os_user_id")) {
    if (request.name == "logout")
      dispatch.logout(request.os_user_id, caller_uid);
    else
      answer(484, GlobalMessageDispatch::kNoHandlers);
  }
  // Anything else is invalid and gets no answer.
}

}  // namespace

ClientRequest::ClientRequest(const std::string& text) : ClientRequest(parse_client_request(text)) {}

ClientRequest parse_client_request(const std::string& text) {
  ClientRequest request;
  std::optional<Json::Value> parsed = Vantrel::parse_json(text, Vantrel::JsonParseMode::Classic);
  if (!parsed) return ClientRequest();
  request.root = std::move(*parsed);
  const Json::Value& root = request.root;
  if (!(root.isObject() || root.isNull())) return ClientRequest();

  // Members come in ascending byte order of their names, so with several
  // message members the last in that order is the message.
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string key = it.name();
    if (key == "session_id" || key == "os_user_id") {
      std::optional<std::string> value = id_text(*it);
      if (!value) return ClientRequest();
      (key == "session_id" ? request.session_id : request.os_user_id) = std::move(*value);
    } else {
      request.name = key;
      request.params = *it;
    }
  }

  const bool valid = root.isMember("session_id") ? root.size() == 2
                                                 : root.isMember("os_user_id") && root.isMember("logout");
  if (!valid) return ClientRequest();
  return request;
}

void GlobalMessageDispatch::async_evaluate(MessageDispatch& dispatch, const std::string& text,
                                           std::uint32_t caller_uid, Reply reply) {
  auto once = std::make_shared<OnceReply>(std::move(reply));
  const Reply guarded = [once](unsigned long long result_id) { (*once)(result_id); };
  try {
    route(dispatch, parse_client_request(text), caller_uid, guarded);
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kMain, "request failed: %s", e.what());
    if (!once->called()) {
      try {
        (*once)(dispatch.results().create_with_params(500, kRequestFailed, {e.what()})->id);
      } catch (...) {
        // Out of memory while answering: the request goes unanswered.
      }
    }
  } catch (...) {
    Log::log_printf(Log::Error, Log::kMain, "request failed: unknown exception");
    if (!once->called()) {
      try {
        (*once)(dispatch.results().create_with_params(500, kRequestFailed, {"unknown error"})->id);
      } catch (...) {
      }
    }
  }
}

void GlobalMessageDispatch::async_evaluate(MessageDispatch& dispatch, const std::string& text,
                                           const Platform::PeerCredentials& peer, Reply reply) {
  async_evaluate(dispatch, text, peer.uid, std::move(reply));
}

void GlobalMessageDispatch::async_evaluate(MessageDispatch& dispatch, const std::string& text, Reply reply) {
  async_evaluate(dispatch, text, dispatch.agent_uid(), std::move(reply));
}

LaunchSocketRouting GlobalMessageDispatch::socket_routing(MessageDispatch& dispatch) {
  LaunchSocketRouting routing;
  routing.evaluate = [&dispatch](const std::string& text, const Platform::PeerCredentials& peer,
                                 LaunchSocketRouting::Reply reply) {
    async_evaluate(dispatch, text, peer, std::move(reply));
  };
  routing.reply_text = [&dispatch](unsigned long long result_id) {
    return take_reply_text(dispatch.results(), result_id);
  };
  return routing;
}

}  // namespace Vantrel
