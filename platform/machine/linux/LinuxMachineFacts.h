#pragma once
// Machine facts read from uname, /proc and /etc/machine-id.
#include "platform/machine/MachineFacts.h"

#include <string>

namespace Vantrel::Platform {

class LinuxMachineFacts : public MachineFacts {
 public:
  // `root` prefixes every file read ("" for the real system), so tests can
  // point the reader at a prepared tree.
  explicit LinuxMachineFacts(std::string root = "");

  long kernel_string(int id, char* buffer, size_t capacity) override;
  std::string localized_host_name() override;
  std::string hardware_name() override;
  std::optional<std::string> platform_uuid() override;
  long processor_count() override;
  std::optional<bool> being_traced() override;

 private:
  std::string root_;
};

}  // namespace Vantrel::Platform
