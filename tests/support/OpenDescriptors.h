#pragma once
// The process's open descriptors, read from /proc/self/fd, for tests of
// what an object holds. Listing the folder opens one descriptor of its own,
// the same one in every count.
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace VantrelTest {

inline std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// " fd->target" for each, for failure messages.
inline std::string open_descriptor_list() {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    text += " " + entry.path().filename().string() + "->" + std::filesystem::read_symlink(entry.path(), error).string();
  }
  return text;
}

}  // namespace VantrelTest
