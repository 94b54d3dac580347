#pragma once
// Power sources read from the kernel's power-supply class under `root`
// (kSysfsPowerSupplyRoot on the host): an online mains, USB or wireless supply
// means AC power; otherwise a system battery means battery power. The
// battery's capacity is energy_now/energy_full, or charge_now/charge_full
// where energy is missing. Batteries of attached devices (scope "Device") do
// not count.
#include <filesystem>
#include <memory>

#include "platform/power/PowerSources.h"

namespace Vantrel::Platform {

inline constexpr char kSysfsPowerSupplyRoot[] = "/sys/class/power_supply";

std::shared_ptr<PowerSources> make_sysfs_power_sources(std::filesystem::path root);

}  // namespace Vantrel::Platform
