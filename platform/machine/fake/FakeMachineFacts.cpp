/*
 * Serves kernel strings from a map a test can fill, counting failed calls too, and copies only
 * when the string and its NUL fit.
 */
#include "platform/machine/fake/FakeMachineFacts.h"

#include <cstring>

namespace Vantrel::Platform {

long FakeMachineFacts::kernel_string(int id, char* buffer, size_t capacity) {
  ++kernel_string_calls;
  const auto it = kernel_strings.find(id);
  if (it == kernel_strings.end() || it->second.size() + 1 > capacity) return -1;
  std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  return static_cast<long>(it->second.size() + 1);
}

}  // namespace Vantrel::Platform
