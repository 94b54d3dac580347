#pragma once
// Facts about the machine and the running process, as the kernel tells them.
// Code above the platform layer asks these through Env::current()
// (platform/env); tests set up a FakeEnv so that no result depends on the
// machine the tests run on.
//
// All methods may be called from any thread.
#include <cstddef>
#include <optional>
#include <string>

namespace Vantrel::Platform {

class MachineFacts {
 public:
  // Kernel string identifiers (the CTL_KERN numbering).
  static constexpr int kOSType = 1;
  static constexpr int kOSRelease = 2;
  static constexpr int kHostName = 10;

  virtual ~MachineFacts() = default;

  // Copies the kernel string `id` and its terminating NUL into `buffer`, which
  // holds `capacity` bytes, and returns the byte count including the NUL.
  // Returns -1 (buffer contents unspecified) when the value does not fit or
  // the id is unknown.
  virtual long kernel_string(int id, char* buffer, size_t capacity) = 0;

  // The computer's name as shown to people (UTF-8); empty when there is none.
  virtual std::string localized_host_name() = 0;

  // The hardware name (uname's machine field), for example "x86_64".
  virtual std::string hardware_name() = 0;

  // A stable identifier of this machine; nullopt when the system has none.
  virtual std::optional<std::string> platform_uuid() = 0;

  // Number of processors online.
  virtual long processor_count() = 0;

  // Whether the calling process is being traced by a debugger; nullopt when
  // the process information cannot be read.
  virtual std::optional<bool> being_traced() = 0;
};

}  // namespace Vantrel::Platform
