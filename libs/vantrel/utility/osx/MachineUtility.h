#pragma once
// Facts about the machine the agent runs on: operating-system type and kernel
// strings, host names, hardware name, platform UUID, processor count and
// whether a debugger is attached.
//
// All functions may be called from any thread. The operating-system type and
// the platform UUID are looked up once per process and cached.
#include <string>
#include <tuple>

namespace Vantrel {

// The kernel's operating-system type; "Darwin" reads as "OSX". Valid for the
// life of the process.
const char* GetOSType();

// The kernel string with identifier `id` (1 = type, 2 = release, 10 = host
// name); empty when it cannot be read or needs more than 2,046 bytes.
std::string GetKernelString(int id);

// The kernel's host name.
std::string GetKernelHostName();

// The computer's name as shown to people; empty when there is none.
std::string GetLocalizedHostName();

// The localized host name when there is one, else the kernel's host name.
std::string GetHostName();

// (10, first release part - 4, second release part) from the kernel release
// ("13.4.0" gives (10, 9, 4)); (0, 0, 0) when the release has no ".".
// Throws std::invalid_argument when a part does not start with a number.
std::tuple<int, int, int> GetOSVersionComponents();

// The hardware name, for example "x86_64".
std::string GetMachineHardwareName();

// The platform UUID; "unknown" when the machine has none. The first answer is
// kept for the life of the process.
std::string GetMachineUUID();

// Number of processors online.
long GetProcessorCount();

// Whether a debugger is tracing this process.
bool AmIBeingDebugged();

}  // namespace Vantrel
