#pragma once
// Facts about one file as the file system records them. A symbolic link is
// reported as itself, never followed.
//
// All functions may be called from any thread.
#include <cstdint>
#include <string>

namespace Vantrel::Platform {

struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // last modification, whole seconds since the epoch
  bool regular = false;    // a plain file (not a folder, link, socket, ...)
};

// False, with the errno value in `error`, when `path` cannot be examined
// (ENOENT when nothing is there).
bool file_facts_no_follow(const std::string& path, FileFacts& facts, int& error);

}  // namespace Vantrel::Platform
