/*
 * Checks how AC state, battery state and capacity are derived from power sources. The table test
 * writes a small tree of power supply files to a temporary folder, reads it through the sysfs
 * source and compares the three getters with one expected event. Missing or malformed data gives
 * -1 or an unknown status, not an error. The last test passes no source, so the getters turn to
 * the environment's.
 */
#include "vantrel/utility/osx/PowerSourceStatus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/env/fake/FakeEnv.h"
#include "platform/power/linux/SysfsPowerSources.h"
#include "tests/support/TempDir.h"

namespace {

using Vantrel::PowerStatusChangedEvent;
using Files = std::map<std::string, std::string>;  // "<supply>/<property>" -> text

// A battery BAT0 that is discharging, with the given energy figures, and an
// offline mains supply.
Files on_battery(const std::string& now, const std::string& full) {
  // Values end in a newline, as in the kernel's own files, so the reader has to cope with it.
  return {{"AC/type", "Mains\n"},         {"AC/online", "0\n"},           {"BAT0/type", "Battery\n"},
          {"BAT0/status", "Discharging\n"}, {"BAT0/energy_now", now + "\n"}, {"BAT0/energy_full", full + "\n"}};
}

// Returns a changed copy, so the cases can share one base. An empty text removes the file, which
// means that a case can't ask for an empty one.
Files with(Files files, const Files& changes) {
  for (const auto& [name, text] : changes) {
    if (text.empty()) {
      files.erase(name);
    } else {
      files[name] = text;
    }
  }
  return files;
}

TEST(PowerSourceStatusTest, StatusFromTheKernelsPowerSupplyTree) {
  struct Case {
    const char* name;
    Files files;
    PowerStatusChangedEvent expected;
  };
  const Files battery = on_battery("2345", "4690");
  // Capacity is a percentage rounded to the nearest whole number, halves upwards: 2345 of 4690 is
  // 50, 1 of 3 is 33, 2 of 3 is 67, and 1 of 200 is 0.5 and gives 1. A full figure of 0 gives -1
  // instead of a division. On AC the capacity is -1 even though the battery's figures are there.
  // Charge figures stand in for missing energy figures, so 3 of 4 gives 75.
  const Case cases[] = {
      {"on AC", with(battery, {{"AC/online", "1\n"}}), {Vantrel::kPowerAC, Vantrel::kBatteryOnAC, -1}},
      {"USB power counts as AC", with(battery, {{"AC/type", "USB\n"}, {"AC/online", "1\n"}}),
       {Vantrel::kPowerAC, Vantrel::kBatteryOnAC, -1}},
      {"2345 of 4690", battery, {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, 50}},
      {"1 of 3", on_battery("1", "3"), {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, 33}},
      {"2 of 3", on_battery("2", "3"), {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, 67}},
      {"1 of 200", on_battery("1", "200"), {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, 1}},
      {"max 0", on_battery("0", "0"), {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, -1}},
      {"charge figures where energy is missing",
       with(battery, {{"BAT0/energy_now", ""}, {"BAT0/energy_full", ""}, {"BAT0/charge_now", "3\n"},
                      {"BAT0/charge_full", "4\n"}}),
       {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, 75}},
      {"malformed figure", on_battery("12abc", "100"), {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, -1}},
      {"negative figure", on_battery("-5", "100"), {Vantrel::kPowerNotAC, Vantrel::kBatteryNotCharging, -1}},
      {"charging on battery", with(battery, {{"BAT0/status", "Charging\n"}}),
       {Vantrel::kPowerNotAC, Vantrel::kBatteryCharging, 50}},
      {"unknown charging state", with(battery, {{"BAT0/status", "Unknown\n"}}),
       {Vantrel::kPowerNotAC, Vantrel::kBatteryUnknown, 50}},
      {"a device's battery is not the system's",
       {{"hid-mouse/type", "Battery\n"}, {"hid-mouse/scope", "Device\n"}, {"hid-mouse/status", "Discharging\n"}},
       {Vantrel::kPowerACUnknown, Vantrel::kBatteryUnknown, -1}},
      {"no supplies", {}, {Vantrel::kPowerACUnknown, Vantrel::kBatteryUnknown, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no supply is left over from the one before.
    VantrelTest::TempDir root;
    // Needed for the case without supplies, which writes no file: it tests an empty tree, not a
    // missing one.
    std::filesystem::create_directories(root.path());
    for (const auto& [name, text] : c.files) root.write(name, text);
    const auto sources = Vantrel::Platform::make_sysfs_power_sources(root.path());
    EXPECT_EQ(c.expected.ac_status, Vantrel::GetPowerACStatus(*sources));
    EXPECT_EQ(c.expected.battery_status, Vantrel::GetBatteryStatus(*sources));
    EXPECT_EQ(c.expected.capacity, Vantrel::GetBatteryCapacity(*sources));
  }
}

TEST(PowerSourceStatusTest, MissingTreeIsUnknown) {
  VantrelTest::TempDir root;
  // This folder is never created.
  const auto sources = Vantrel::Platform::make_sysfs_power_sources(root / "absent");
  EXPECT_EQ(Vantrel::kPowerACUnknown, Vantrel::GetPowerACStatus(*sources));
  EXPECT_EQ(Vantrel::kBatteryUnknown, Vantrel::GetBatteryStatus(*sources));
  EXPECT_EQ(-1, Vantrel::GetBatteryCapacity(*sources));
}

TEST(PowerSourceStatusTest, WithoutSourcesTheEnvironmentsAreRead) {
  Vantrel::Platform::FakeEnv env;
  // The fake environment starts without any power information, which reads as unknown.
  EXPECT_EQ(Vantrel::kPowerACUnknown, Vantrel::GetPowerACStatus());
  // 30 of 40 is 75 percent; a maximum other than 100 shows that the capacity is calculated and not
  // passed on.
  env.power->set_info(Vantrel::Platform::PowerSourceInfo{
      Vantrel::Platform::kBatteryPower, Vantrel::Platform::PowerSourceDescription{false, 30.0, 40.0}});
  EXPECT_EQ(Vantrel::kPowerNotAC, Vantrel::GetPowerACStatus());
  EXPECT_EQ(Vantrel::kBatteryNotCharging, Vantrel::GetBatteryStatus());
  EXPECT_EQ(75, Vantrel::GetBatteryCapacity());
}

}  // namespace
