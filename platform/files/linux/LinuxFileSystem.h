#pragma once
// The host's file system: POSIX calls, extended attributes and
// copy_file_range.
#include <memory>
#include <string>

#include "platform/files/FileSystem.h"

namespace Vantrel::Platform {

std::shared_ptr<FileSystem> make_linux_file_system();

// rename_no_replace where the file system refuses RENAME_NOREPLACE: links a
// file (not a folder: EINVAL) to `to`, which must be free (EEXIST), then
// removes `from`. 0 or an errno value.
int rename_by_link(const std::string& from, const std::string& to);

}  // namespace Vantrel::Platform
