#pragma once
// The named message handlers of the agent: "auth", "fetch", "release" and
// "set_prefs". Each takes (session, parameters, reply), reads its parameters
// with the kind checks of MessageDispatch.h and answers with the shared
// 200 "OK" record, except "auth" without a token, which does not answer at
// all. They work in the engine they were made for (its settings, results and
// cache registry).
//
// All handlers may run on any thread, several at once.
#include <memory>
#include <string>

#include <json/value.h>

#include "agent/EngineContext.h"
#include "agent/MessageDispatch.h"

namespace Vantrel {

class DownstreamSession;

class NamedHandlers {
 public:
  // REQUIRES: `engine` is not null.
  explicit NamedHandlers(std::shared_ptr<const EngineContext> engine);

  // "token" (string), "environment" (string, default: the setting
  // "default_environment"). With a token: signs the session in and answers
  // "OK"; a refused environment answers 500 "Invalid environment
  // specified.", a cache folder that cannot be made or read 500 "Unable to
  // open the segment cache.". Without a token: no answer.
  void auth_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                    MessageDispatch::Reply reply) const;
  // "data_id", "location" (strings): starts the fetch; the outcome is queued
  // as a notification.
  void fetch_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                     MessageDispatch::Reply reply) const;
  // "data_id" (string): gives back the session's reference on that file.
  void release_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                       MessageDispatch::Reply reply) const;
  // "segment_cache_bytes" (unsigned 64-bit): the new byte limit of the
  // engine's cache registry, kept in the settings; absent or out of range
  // (or no registry) changes nothing.
  void set_prefs_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                         MessageDispatch::Reply reply) const;

 private:
  const std::shared_ptr<const EngineContext> engine_;
};

// "auth", "fetch" and "release", working in `engine`.
void register_session_handlers(MessageDispatch& dispatch, std::shared_ptr<const EngineContext> engine);
// All four.
void register_named_handlers(MessageDispatch& dispatch, std::shared_ptr<const EngineContext> engine);

}  // namespace Vantrel
