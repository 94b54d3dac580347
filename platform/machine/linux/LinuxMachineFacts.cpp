/*
 * Answers each question afresh from the system or a file under root_, keeping no result between
 * calls. A file that cannot be read becomes the method's own failure value: -1, an empty string or
 * nullopt. Only kernel_string has a second source, uname, and only while root_ is empty.
 * hardware_name and processor_count read no file, so root_ does not affect them.
 */
#include "platform/machine/linux/LinuxMachineFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Vantrel::Platform {
namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  // An empty file still counts as read: inserting nothing marks only `text` as failed, and `out`
  // becomes empty.
  text << in.rdbuf();
  out = text.str();
  return true;
}

std::string trim_newline(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}


}  // namespace

LinuxMachineFacts::LinuxMachineFacts(std::string root) : root_(std::move(root)) {}

long LinuxMachineFacts::kernel_string(int id, char* buffer, size_t capacity) {
  const char* file = nullptr;
  switch (id) {
    case kOSType: file = "/proc/sys/kernel/ostype"; break;
    case kOSRelease: file = "/proc/sys/kernel/osrelease"; break;
    case kHostName: file = "/proc/sys/kernel/hostname"; break;
    default: return -1;
  }
  std::string value;
  if (!read_file(root_ + file, value)) {
    // With a root set, a missing file is a failure, so the running machine's own strings never
    // stand in for the prepared tree's.
    if (!root_.empty()) return -1;
    // Without /proc, uname knows the same three strings.
    utsname names{};
    if (uname(&names) != 0) return -1;
    value = id == kOSType ? names.sysname : id == kOSRelease ? names.release : names.nodename;
  }
  value = trim_newline(value);
  // The NUL needs room too: "Linux" fits in 6 bytes and returns 6, while a capacity of 5 gives -1
  // and leaves the buffer untouched.
  if (value.size() + 1 > capacity) return -1;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<long>(value.size() + 1);
}

std::string LinuxMachineFacts::localized_host_name() {
  // Linux keeps a "pretty" name beside the kernel's host name.
  std::string text;
  if (!read_file(root_ + "/etc/machine-info", text)) return "";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    static constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(kKey.size());
    // The length check keeps a lone quote from serving as both the opening and the closing one;
    // unmatched quotes stay in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

std::string LinuxMachineFacts::hardware_name() {
  utsname names{};
  if (uname(&names) != 0) return "";
  return names.machine;
}

std::optional<std::string> LinuxMachineFacts::platform_uuid() {
  // /etc/machine-id holds 32 hexadecimal digits; shown in the usual 8-4-4-4-12
  // upper-case form of a platform UUID.
  std::string id;
  if (!read_file(root_ + "/etc/machine-id", id)) return std::nullopt;
  id = trim_newline(id);
  if (id.size() != 32) return std::nullopt;
  std::string uuid;
  for (size_t i = 0; i < id.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return std::nullopt;
    // i counts digits read, not characters written, so dashes follow digits 8, 12, 16 and 20 and
    // the result has 36 characters.
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
  }
  return uuid;
}

long LinuxMachineFacts::processor_count() { return sysconf(_SC_NPROCESSORS_ONLN); }

std::optional<bool> LinuxMachineFacts::being_traced() {
  std::string status;
  if (!read_file(root_ + "/proc/self/status", status)) return std::nullopt;
  static constexpr std::string_view kKey = "TracerPid:";
  const size_t at = status.find(kKey);
  if (at == std::string::npos) return std::nullopt;
  // The tracer's process id; 0 when nobody traces us.
  const char* value = status.c_str() + at + kKey.size();
  char* end = nullptr;
  const long tracer = std::strtol(value, &end, 10);
  // strtol skips the blank after the colon, so a value of 0 gives false and 812 gives true.
  // Without digits, end stays at value: unknown, not untraced.
  if (end == value) return std::nullopt;
  return tracer != 0;
}

}  // namespace Vantrel::Platform
