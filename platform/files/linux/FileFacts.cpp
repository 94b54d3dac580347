/*
 * One lstat call fills the facts, so a symbolic link is described itself and never counts as
 * regular.
 */
#include "platform/files/FileFacts.h"

#include <sys/stat.h>

#include <cerrno>

namespace Vantrel::Platform {

bool file_facts_no_follow(const std::string& path, FileFacts& facts, int& error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // facts keeps its old values; error is written only here.
    error = errno;
    return false;
  }
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  facts.regular = S_ISREG(st.st_mode);
  return true;
}

}  // namespace Vantrel::Platform
