/*
 * Turns named client messages into calls on the session or the engine's cache registry, and
 * answers each with the id of a result record rather than with text. Registration wraps a member
 * function in a lambda and gives it to the dispatcher under its message name. The handlers keep no
 * state besides the engine pointer, so concurrent calls share nothing here that changes.
 */
#include "agent/NamedHandlers.h"

#include <utility>

#include "agent/DownstreamSession.h"
#include "agent/SegmentCacheRegistry.h"

namespace Vantrel {

namespace {
constexpr const char* kAuthFailed = "Invalid environment specified.";
constexpr const char* kCacheUnavailable = "Unable to open the segment cache.";

using Handler = void (NamedHandlers::*)(std::shared_ptr<DownstreamSession>, const Json::Value&,
                                        MessageDispatch::Reply) const;

// Each registered lambda holds its own reference to `handlers`, which keeps the object and its
// engine alive after the registering function returns.
void add(MessageDispatch& dispatch, const char* name, const std::shared_ptr<const NamedHandlers>& handlers,
         Handler handler) {
  dispatch.register_handler(name, [handlers, handler](std::shared_ptr<DownstreamSession> session,
                                                      const Json::Value& params, MessageDispatch::Reply reply) {
    ((*handlers).*handler)(std::move(session), params, std::move(reply));
  });
}

}  // namespace

NamedHandlers::NamedHandlers(std::shared_ptr<const EngineContext> engine) : engine_(std::move(engine)) {}

void NamedHandlers::auth_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                                 MessageDispatch::Reply reply) const {
  const std::string token = string_parameter(params, "token").value_or(std::string());
  // A missing token and an empty one end the same way: `reply` is dropped uncalled and the session
  // is not started.
  if (token.empty()) return;
  // The default applies only when no value comes back; an environment sent as "" is passed on as
  // "".
  const std::string environment =
      string_parameter(params, "environment").value_or(engine_->settings.default_environment);
  switch (session->start(token, environment)) {
    case DownstreamSession::StartResult::Started:
      break;
    case DownstreamSession::StartResult::InvalidEnvironment:
      // Equal status and text give the same shared record until a reset, so repeated refusals
      // reuse one id and do not grow the registry.
      reply(engine_->results.create(500, kAuthFailed)->id);
      return;
    case DownstreamSession::StartResult::CacheUnavailable:
      // A file-system fault (no permission, full disk) is not the client's name.
      reply(engine_->results.create(500, kCacheUnavailable)->id);
      return;
  }
  reply(ResultRegistry::kOkId);
}

void NamedHandlers::fetch_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                                  MessageDispatch::Reply reply) const {
  session->async_fetch(string_parameter(params, "data_id").value_or(std::string()),
                       string_parameter(params, "location").value_or(std::string()));
  // This confirms the request, not the download, whose outcome comes later through the
  // notification queue.
  reply(ResultRegistry::kOkId);
}

void NamedHandlers::release_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                                    MessageDispatch::Reply reply) const {
  session->release(string_parameter(params, "data_id").value_or(std::string()));
  reply(ResultRegistry::kOkId);
}

void NamedHandlers::set_prefs_handler(std::shared_ptr<DownstreamSession>, const Json::Value& params,
                                      MessageDispatch::Reply reply) const {
  const std::optional<std::uint64_t> bytes = uint64_parameter(params, AgentSettings::kSegmentCacheBytesKey);
  // The test is for presence, not value: a limit of 0 is passed on. If storing the limit throws,
  // the "OK" below is not sent.
  if (bytes && engine_->cache_registry) engine_->cache_registry->set_limit(*bytes);
  reply(ResultRegistry::kOkId);
}

void register_session_handlers(MessageDispatch& dispatch, std::shared_ptr<const EngineContext> engine) {
  const auto handlers = std::make_shared<const NamedHandlers>(std::move(engine));
  add(dispatch, "auth", handlers, &NamedHandlers::auth_handler);
  add(dispatch, "fetch", handlers, &NamedHandlers::fetch_handler);
  add(dispatch, "release", handlers, &NamedHandlers::release_handler);
}

void register_named_handlers(MessageDispatch& dispatch, std::shared_ptr<const EngineContext> engine) {
  // `engine` is copied here because the next line still needs it; both handler objects then work
  // in the same engine.
  register_session_handlers(dispatch, engine);
  const auto handlers = std::make_shared<const NamedHandlers>(std::move(engine));
  add(dispatch, "set_prefs", handlers, &NamedHandlers::set_prefs_handler);
}

}  // namespace Vantrel
