#include "agent/NamedHandlers.h"

#include "agent/DownstreamSession.h"
#include "agent/SegmentCacheRegistry.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace Vantrel {

namespace {
constexpr unsigned long long kOk = 0;  // the shared 200 "OK" record
constexpr const char* kAuthFailed = "Invalid environment specified.";
constexpr const char* kCacheUnavailable = "Unable to open the segment cache.";
}  // namespace

std::string default_environment() {
  return LaunchUtils::get_string_default(kDefaultEnvironmentKey, kBuiltInEnvironment);
}

void auth_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                  MessageDispatch::Reply reply) {
  const std::string token = string_parameter(params, "token").value_or(std::string());
  if (token.empty()) return;
  std::optional<std::string> environment = string_parameter(params, "environment");
  if (!environment) environment = default_environment();
  switch (session->start(token, *environment)) {
    case DownstreamSession::StartResult::Started:
      break;
    case DownstreamSession::StartResult::InvalidEnvironment:
      reply(MessageDispatch::instance().results().create(500, kAuthFailed)->id);
      return;
    case DownstreamSession::StartResult::CacheUnavailable:
      // A file-system fault (no permission, full disk) is not the client's name.
      reply(MessageDispatch::instance().results().create(500, kCacheUnavailable)->id);
      return;
  }
  reply(kOk);
}

void fetch_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                   MessageDispatch::Reply reply) {
  session->async_fetch(string_parameter(params, "data_id").value_or(std::string()),
                       string_parameter(params, "location").value_or(std::string()));
  reply(kOk);
}

void release_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                     MessageDispatch::Reply reply) {
  session->release(string_parameter(params, "data_id").value_or(std::string()));
  reply(kOk);
}

void set_prefs_handler(std::shared_ptr<DownstreamSession>, const Json::Value& params,
                       MessageDispatch::Reply reply) {
  const std::optional<std::uint64_t> bytes = uint64_parameter(params, kSegmentCacheBytesKey);
  const std::shared_ptr<SegmentCacheRegistry> registry = MessageDispatch::instance().cache_registry();
  if (bytes && registry) registry->set_limit(*bytes);
  reply(kOk);
}

void register_session_handlers(MessageDispatch& dispatch) {
  dispatch.register_handler("auth", auth_handler);
  dispatch.register_handler("fetch", fetch_handler);
  dispatch.register_handler("release", release_handler);
}

void register_named_handlers(MessageDispatch& dispatch) {
  register_session_handlers(dispatch);
  dispatch.register_handler("set_prefs", set_prefs_handler);
}

}  // namespace Vantrel
