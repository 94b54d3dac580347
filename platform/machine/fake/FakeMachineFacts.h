#pragma once
// Machine facts set by a test. Install it with ScopedMachineFacts for the
// length of a test; the fields may be changed while it is installed, from the
// test's own thread, before the code under test runs.
#include "platform/machine/MachineFacts.h"

#include <map>
#include <optional>
#include <string>

namespace Vantrel::Platform {

class FakeMachineFacts : public MachineFacts {
 public:
  std::map<int, std::string> kernel_strings = {
      {kOSType, "Darwin"}, {kOSRelease, "13.4.0"}, {kHostName, "kernel-host"}};
  std::string localized_name;
  std::string hardware = "x86_64";
  std::optional<std::string> uuid = "00000000-1111-2222-3333-444444444444";
  long processors = 4;
  std::optional<bool> traced = false;
  int kernel_string_calls = 0;

  long kernel_string(int id, char* buffer, size_t capacity) override;
  std::string localized_host_name() override { return localized_name; }
  std::string hardware_name() override { return hardware; }
  std::optional<std::string> platform_uuid() override { return uuid; }
  long processor_count() override { return processors; }
  std::optional<bool> being_traced() override { return traced; }
};

// Installs a fake for its lifetime and restores the host's facts after.
class ScopedMachineFacts {
 public:
  explicit ScopedMachineFacts(MachineFacts& facts) { set_machine_facts(&facts); }
  ~ScopedMachineFacts() { set_machine_facts(nullptr); }
  ScopedMachineFacts(const ScopedMachineFacts&) = delete;
  ScopedMachineFacts& operator=(const ScopedMachineFacts&) = delete;
};

}  // namespace Vantrel::Platform
