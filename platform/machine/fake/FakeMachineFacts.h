#pragma once
// Machine facts set by a test (FakeEnv holds one). The fields may be changed
// from the test's own thread before the code under test runs.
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

}  // namespace Vantrel::Platform
