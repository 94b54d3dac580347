/*
 * Reduces a power-source snapshot to an AC state, a battery state and a percentage. The helpers
 * take the snapshot itself, so power_status builds a consistent event from a single reading, while
 * each Get function takes a fresh one.
 */
#include "vantrel/utility/osx/PowerSourceStatus.h"

#include <memory>

#include "platform/env/Env.h"

namespace Vantrel {
namespace {

using Platform::PowerSourceInfo;

PowerACStatus ac_status(const std::optional<PowerSourceInfo>& info) {
  if (!info) return kPowerACUnknown;
  return info->providing_type == Platform::kACPower ? kPowerAC : kPowerNotAC;
}

BatteryStatus battery_status(const std::optional<PowerSourceInfo>& info) {
  if (!info) return kBatteryUnknown;
  // Decided before the first source is looked at, so AC power gives kBatteryOnAC even when no
  // battery is listed.
  if (info->providing_type == Platform::kACPower) return kBatteryOnAC;
  if (info->providing_type != Platform::kBatteryPower) return kBatteryUnknown;
  if (!info->first_source || !info->first_source->is_charging) return kBatteryUnknown;
  return *info->first_source->is_charging ? kBatteryCharging : kBatteryNotCharging;
}

int32_t battery_capacity(const std::optional<PowerSourceInfo>& info) {
  if (!info || info->providing_type != Platform::kBatteryPower || !info->first_source) return -1;
  const auto& source = *info->first_source;
  // A zero maximum would otherwise be divided by. A full 50 of 50 gives 100.5 below, cut to 100.
  if (!source.current_capacity || !source.max_capacity || *source.max_capacity == 0) return -1;
  // Truncation after adding a half: halves round up.
  return static_cast<int32_t>(*source.current_capacity / *source.max_capacity * 100.0 + 0.5);
}

std::shared_ptr<Platform::PowerSources> current_sources() { return Platform::Env::current().power_sources(); }

}  // namespace

PowerStatusChangedEvent power_status(const std::optional<PowerSourceInfo>& info) {
  return PowerStatusChangedEvent{ac_status(info), battery_status(info), battery_capacity(info)};
}

PowerACStatus GetPowerACStatus(const Platform::PowerSources& sources) { return ac_status(sources.copy_info()); }
BatteryStatus GetBatteryStatus(const Platform::PowerSources& sources) { return battery_status(sources.copy_info()); }
int32_t GetBatteryCapacity(const Platform::PowerSources& sources) { return battery_capacity(sources.copy_info()); }

// The temporary shared_ptr lives until the end of the full expression, so the sources stay alive
// during the read.
PowerACStatus GetPowerACStatus() { return GetPowerACStatus(*current_sources()); }
BatteryStatus GetBatteryStatus() { return GetBatteryStatus(*current_sources()); }
int32_t GetBatteryCapacity() { return GetBatteryCapacity(*current_sources()); }

}  // namespace Vantrel
