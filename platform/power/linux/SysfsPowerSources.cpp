// Power sources from /sys/class/power_supply. Each supply is a folder with
// one small text file per property (type, online, status, energy_now, ...).
#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/power/linux/SysfsPowerSources.h"

namespace Vantrel::Platform {
namespace {

// A property's text without the trailing newline; empty when absent.
std::optional<std::string> read_property(const std::filesystem::path& supply, const char* name) {
  std::ifstream in(supply / name);
  if (!in) return std::nullopt;
  char buffer[128];
  // Reads at most 128 bytes and cuts longer text. A file that opens but cannot be read gives an
  // empty string, not nullopt.
  in.read(buffer, sizeof buffer);
  std::string text(buffer, static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// The whole text must be one non-negative integer: "4500000" gives 4500000.0, while "45 %", "-1"
// and a number too large for long long give nullopt.
std::optional<double> read_number(const std::filesystem::path& supply, const char* name) {
  const auto text = read_property(supply, name);
  if (!text || text->empty()) return std::nullopt;
  long long value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return static_cast<double>(value);
}

PowerSourceDescription describe_battery(const std::filesystem::path& battery) {
  PowerSourceDescription description;
  if (const auto status = read_property(battery, "status")) {
    // Any other status, such as "Unknown", leaves is_charging untouched.
    if (*status == "Charging") {
      description.is_charging = true;
    } else if (*status == "Discharging" || *status == "Not charging" || *status == "Full") {
      description.is_charging = false;
    }
  }
  // Both figures from one pair, so that the ratio means something.
  for (const auto& [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
    // With energy_now present but energy_full missing, the energy pair is dropped and both figures
    // come from the charge pair. When neither pair is complete, the capacities stay untouched.
    auto current = read_number(battery, now);
    auto max = read_number(battery, full);
    if (current && max) {
      description.current_capacity = current;
      description.max_capacity = max;
      break;
    }
  }
  return description;
}

class SysfsPowerSources : public PowerSources {
 public:
  explicit SysfsPowerSources(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<PowerSourceInfo> copy_info() const override {
    std::error_code error;
    std::vector<std::filesystem::path> supplies;
    // The error_code forms do not throw: a missing root lists no supplies and ends in nullopt, and
    // an error midway keeps the supplies listed so far.
    for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
      supplies.push_back(it->path());
    }
    std::sort(supplies.begin(), supplies.end());  // BAT0 before BAT1
    // Tells a host with no usable supply, which gives nullopt, from one whose supplies are merely
    // offline.
    bool known = false;
    bool on_ac = false;
    std::optional<std::filesystem::path> battery;
    for (const auto& supply : supplies) {
      const auto type = read_property(supply, "type");
      if (!type) continue;
      if (*type == "Mains" || *type == "USB" || *type == "Wireless") {
        known = true;
        // One online supply is enough; a missing "online" file counts as offline.
        on_ac = on_ac || read_property(supply, "online") == std::optional<std::string>("1");
      } else if (*type == "Battery") {
        if (read_property(supply, "scope") == std::optional<std::string>("Device")) continue;
        // Only an explicit "0" rules a battery out; one without a "present" file counts.
        if (read_property(supply, "present") == std::optional<std::string>("0")) continue;
        known = true;
        if (!battery) battery = supply;
      }
    }
    if (!known) return std::nullopt;
    PowerSourceInfo info;
    // With Mains offline, BAT0 and BAT1 give kBatteryPower; with Mains online, kACPower. In both
    // cases BAT0 alone is described. An offline Mains without a battery gives "Unknown".
    info.providing_type = on_ac ? kACPower : battery ? kBatteryPower : "Unknown";
    if (battery) info.first_source = describe_battery(*battery);
    return info;
  }

 private:
  const std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<PowerSources> make_sysfs_power_sources(std::filesystem::path root) {
  return std::make_shared<SysfsPowerSources>(std::move(root));
}

}  // namespace Vantrel::Platform
