/*
 * Reads and writes typed settings in two separate domains. The typed getters fetch the raw JSON
 * value and accept it only if its type matches, so a wrongly typed entry reads like a missing one;
 * hasValue() tests presence alone. The setters go through store(), which turns an exception into a
 * log entry and a false result.
 */
#include "app/UserDefaults.h"

#include <cmath>
#include <stdexcept>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

UserDefaults::UserDefaults(const std::string& folder)
    : standard_(folder, kApplicationDefaultsDomain), persistent_(folder, kPersistentDefaultsDomain) {}

bool UserDefaults::hasValue(const std::string& key) const { return standard_.get(key).has_value(); }

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = standard_.get(key);
  return v && v->isBool() && v->asBool();
}

// The type test also prevents a conversion by asString(): a stored number 5 reads as none, not as
// "5".
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto v = standard_.get(key);
  if (!v || !v->isString()) return std::nullopt;
  return v->asString();
}

std::optional<Platform::TimePoint> UserDefaults::dateForKey(const std::string& key) const {
  auto v = standard_.get(key);
  if (!v || !v->isNumeric()) return std::nullopt;
  // Dates are kept as seconds since 1970; one the clock cannot hold (NaN,
  // beyond about 292 years either way) cannot be read.
  const double seconds = v->asDouble();
  // A 64-bit nanosecond clock ends near 9.22e9 seconds, so this bound keeps the cast below from
  // overflowing. 9.0e9 itself is accepted and falls in the year 2255.
  constexpr double kLimit = 9.0e9;
  if (!std::isfinite(seconds) || seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return Platform::TimePoint(std::chrono::duration_cast<Platform::Clock::duration>(
      std::chrono::duration<double>(seconds)));
}

bool UserDefaults::store(const Platform::DefaultsDomain& domain, const std::string& key, const Json::Value& value) {
  try {
    domain.set(key, value);
    return true;
  } catch (const std::exception& e) {
    // Names the key and the error; the value is not passed to the log.
    Platform::VNTLogFormat(Platform::VNTLogLevelError, "SDKClient",
                           "Could not store the setting %s: %s", key.c_str(), e.what());
    return false;
  }
}

bool UserDefaults::setBool(const std::string& key, bool value) { return store(standard_, key, value); }
bool UserDefaults::setString(const std::string& key, const std::string& value) { return store(standard_, key, value); }
// A double near present-day dates resolves about 0.24 microseconds, so a date read back can differ
// slightly from the one stored.
bool UserDefaults::setDate(const std::string& key, Platform::TimePoint value) {
  const double seconds = std::chrono::duration<double>(value.time_since_epoch()).count();
  return store(standard_, key, seconds);
}

std::optional<std::string> UserDefaults::persistentDomainString(const std::string& key) const {
  auto v = persistent_.get(key);
  if (!v || !v->isString()) return std::nullopt;
  return v->asString();
}

bool UserDefaults::setPersistentDomainString(const std::string& key, const std::string& value) {
  return store(persistent_, key, value);
}

}  // namespace Vantrel
