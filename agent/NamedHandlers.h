#pragma once
// The named message handlers of the agent: "auth", "fetch", "release" and
// "set_prefs". Each takes (session, parameters, reply), reads its parameters
// with the kind checks of MessageDispatch.h and answers with the shared
// 200 "OK" record (id 0), except "auth" without a token, which does not
// answer at all.
//
// All handlers may run on any thread, several at once.
#include <memory>
#include <string>

#include <json/value.h>

#include "agent/MessageDispatch.h"

namespace Vantrel {

class DownstreamSession;

// Setting: the environment host "auth" signs in to when the request names
// none.
inline constexpr const char* kDefaultEnvironmentKey = "default_environment";
inline constexpr const char* kBuiltInEnvironment = "vantrel.com";

// The host of the setting above (stored with the built-in value when absent).
std::string default_environment();

// "token" (string), "environment" (string, default_environment()). With a
// token: signs the session in and answers "OK"; a refused environment answers
// 500 "Invalid environment specified.", a cache folder that cannot be made or
// read 500 "Unable to open the segment cache.". Without a token: no answer.
void auth_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                  MessageDispatch::Reply reply);
// "data_id", "location" (strings): starts the fetch; the outcome is queued as
// a notification.
void fetch_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                   MessageDispatch::Reply reply);
// "data_id" (string): gives back the session's reference on that file.
void release_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                     MessageDispatch::Reply reply);
// "segment_cache_bytes" (unsigned 64-bit): the new byte limit of the
// dispatcher's cache registry, kept in the settings; absent or out of range
// (or no registry) changes nothing.
void set_prefs_handler(std::shared_ptr<DownstreamSession> session, const Json::Value& params,
                       MessageDispatch::Reply reply);

// "auth", "fetch" and "release".
void register_session_handlers(MessageDispatch& dispatch);
// All four.
void register_named_handlers(MessageDispatch& dispatch);

}  // namespace Vantrel
