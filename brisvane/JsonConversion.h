#pragma once
// JSON values and property-list values, both ways.
//
// All functions are pure and may be called from any thread.
#include <json/value.h>

#include <optional>
#include <string>

#include "platform/plist/PropertyListArchive.h"

namespace Vantrel {

// Objects become dictionaries, arrays arrays, integers (JSON numbers written
// without fraction or exponent that fit 64 bits) integers, other numbers
// reals, and strings, booleans and null themselves.
Platform::PropertyList json_to_property_list(const Json::Value& value);

// The reverse; nullopt when the value holds data, a date or a real that is
// not finite, which JSON cannot carry.
std::optional<Json::Value> property_list_to_json(const Platform::PropertyList& value);

}  // namespace Vantrel
