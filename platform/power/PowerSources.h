#pragma once
// The machine's power sources: which kind is providing power, and the first
// battery's charging state and capacity. A snapshot is read on demand; the
// source has no notifications of its own (callers poll and compare).
//
// Thread safety: copy_info() may be called from any thread.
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

}  // namespace Vantrel::Platform
