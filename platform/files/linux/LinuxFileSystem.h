#pragma once
// The host's file system: POSIX calls, extended attributes and
// copy_file_range.
#include <memory>

#include "platform/files/FileSystem.h"

namespace Vantrel::Platform {

std::shared_ptr<FileSystem> make_linux_file_system();

}  // namespace Vantrel::Platform
