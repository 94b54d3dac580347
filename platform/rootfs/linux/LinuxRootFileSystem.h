#pragma once
// The host's RootFileSystem, on openat2(2) from a descriptor of each opened
// root; no symbolic link is followed.
#include <memory>

#include "platform/rootfs/RootFileSystem.h"

namespace Vantrel::Platform {

std::shared_ptr<RootFileSystem> make_linux_root_file_system();

}  // namespace Vantrel::Platform
