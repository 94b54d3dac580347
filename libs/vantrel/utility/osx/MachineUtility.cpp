/*
 * Answers questions about the host by asking the machine facts of the current environment. Kernel
 * strings go through GetKernelString, which the type, release and host-name queries share. The
 * type and the UUID are kept in function-local statics filled under a once flag; the other answers
 * are fetched anew on each call.
 */
#include "vantrel/utility/osx/MachineUtility.h"

#include <cassert>
#include <mutex>
#include <vector>

#include "platform/env/Env.h"
#include "platform/machine/MachineFacts.h"

namespace Vantrel {

const char* GetOSType() {
  static std::once_flag once;
  static std::string* os_type = nullptr;  // never destroyed: callers keep the pointer
  // Concurrent first callers wait here until the string is complete, with "Darwin" already
  // replaced. A failed read is kept too, as an empty string.
  std::call_once(once, [] {
    os_type = new std::string(GetKernelString(Platform::MachineFacts::kOSType));
    if (*os_type == "Darwin") *os_type = "OSX";
  });
  return os_type->c_str();
}

std::string GetKernelString(int id) {
  // Asked with 1,024 and then 2,048 bytes, never more.
  for (size_t size = 1024; size < 4096; size *= 2) {
    std::vector<char> buffer(size, '\0');
    // One byte less than the buffer is offered, so the zero-filled last byte stays spare. "Darwin"
    // with its NUL has length 7, of which 6 characters are kept.
    const long length = Platform::Env::current().machine_facts().kernel_string(id, buffer.data(), size - 1);
    if (length < 0) continue;
    // The length counts the terminating NUL; an empty value gives "".
    const size_t text_length = length >= 2 ? static_cast<size_t>(length - 1) : 0;
    return std::string(buffer.data(), text_length);
  }
  return std::string();
}

std::string GetKernelHostName() { return GetKernelString(Platform::MachineFacts::kHostName); }

std::string GetLocalizedHostName() { return Platform::Env::current().machine_facts().localized_host_name(); }

std::string GetHostName() {
  std::string name = GetLocalizedHostName();
  if (!name.empty()) return name;
  return GetKernelString(Platform::MachineFacts::kHostName);
}

std::tuple<int, int, int> GetOSVersionComponents() {
  const std::string release = GetKernelString(Platform::MachineFacts::kOSRelease);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = release.find('.', start);
    // substr takes a length, hence dot - start. "13.4.0" gives "13", "4" and "0"; an empty release
    // still gives one empty part and so ends as zeros below.
    parts.push_back(release.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return {0, 0, 0};
  return {10, std::stoi(parts[0]) - 4, std::stoi(parts[1])};
}

std::string GetMachineHardwareName() { return Platform::Env::current().machine_facts().hardware_name(); }

std::string GetMachineUUID() {
  static std::once_flag once;
  static std::string* uuid = nullptr;  // never destroyed
  std::call_once(once, [] {
    uuid = new std::string(Platform::Env::current().machine_facts().platform_uuid().value_or("unknown"));
  });
  return *uuid;
}

long GetProcessorCount() { return Platform::Env::current().machine_facts().processor_count(); }

bool AmIBeingDebugged() {
  const std::optional<bool> traced = Platform::Env::current().machine_facts().being_traced();
  // With assertions compiled out, an unreadable state counts as not traced.
  assert(traced.has_value() && "AmIBeingDebugged: the own process information could not be read");
  return traced.value_or(false);
}

}  // namespace Vantrel
