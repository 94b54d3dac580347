#pragma once
// The machine's power sources: which kind is providing power, and the first
// battery's charging state and capacity. A snapshot is read on demand; the
// source has no notifications of its own (callers poll and compare).
//
// Thread safety: copy_info() may be called from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Vantrel::Platform {

inline constexpr char kACPower[] = "AC Power";
inline constexpr char kBatteryPower[] = "Battery Power";

// The first battery's readings; a field is empty when the host does not say.
struct PowerSourceDescription {
  std::optional<bool> is_charging;
  std::optional<double> current_capacity;
  std::optional<double> max_capacity;
};

struct PowerSourceInfo {
  // kACPower, kBatteryPower, or another text for other kinds.
  std::string providing_type;
  // Empty when there is no battery.
  std::optional<PowerSourceDescription> first_source;
};

class PowerSources {
 public:
  virtual ~PowerSources() = default;
  // Empty when the host has no power-source information at all. Never throws.
  virtual std::optional<PowerSourceInfo> copy_info() const = 0;
};

// The kernel's power-supply class under `root` (/sys/class/power_supply on
// the host): an online mains, USB or wireless supply means AC power;
// otherwise a system battery means battery power. The battery's capacity is
// energy_now/energy_full, or charge_now/charge_full where energy is missing.
// Batteries of attached devices (scope "Device") do not count.
std::shared_ptr<PowerSources> make_sysfs_power_sources(std::filesystem::path root);
std::shared_ptr<PowerSources> make_system_power_sources();

}  // namespace Vantrel::Platform
