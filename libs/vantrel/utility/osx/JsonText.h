#pragma once
// JSON as the agent writes it on the wire: compact (no whitespace, members in
// byte order of their names) and ended by one line feed.
//
// May be called from any thread.
#include <string>

#include <json/value.h>

namespace Vantrel {

std::string compact_json(const Json::Value& value);

}  // namespace Vantrel
