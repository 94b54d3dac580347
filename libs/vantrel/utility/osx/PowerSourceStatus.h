#pragma once
// The power-source status as three figures: whether AC power provides, the
// battery's state, and the battery's capacity in percent. Missing or
// malformed information never fails: it gives the unknown values (2, 3, -1).
//
// All functions may be called from any thread.
#include <cstdint>
#include <optional>

#include "platform/power/PowerSources.h"

namespace Vantrel {

enum PowerACStatus : int32_t {
  kPowerNotAC = 0,   // battery or another kind provides
  kPowerAC = 1,      // "AC Power" provides
  kPowerACUnknown = 2,
};

enum BatteryStatus : int32_t {
  kBatteryCharging = 0,     // on battery power, charging
  kBatteryNotCharging = 1,  // on battery power, not charging
  kBatteryOnAC = 2,
  kBatteryUnknown = 3,
};

struct PowerStatusChangedEvent {
  PowerACStatus ac_status = kPowerACUnknown;
  BatteryStatus battery_status = kBatteryUnknown;
  int32_t capacity = -1;  // percent, -1 when unknown (always on AC power)

  bool operator==(const PowerStatusChangedEvent&) const = default;
};

// From the environment's power sources.
PowerACStatus GetPowerACStatus();
BatteryStatus GetBatteryStatus();
int32_t GetBatteryCapacity();

// The same from a given source or snapshot.
PowerACStatus GetPowerACStatus(const Platform::PowerSources& sources);
BatteryStatus GetBatteryStatus(const Platform::PowerSources& sources);
int32_t GetBatteryCapacity(const Platform::PowerSources& sources);
PowerStatusChangedEvent power_status(const std::optional<Platform::PowerSourceInfo>& info);

}  // namespace Vantrel
