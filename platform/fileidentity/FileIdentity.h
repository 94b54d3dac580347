#pragma once
// One incarnation of a file: a number that changes when the file at a path is
// deleted and created again, even within the same second, and stays the same
// while the file is written, resized or renamed. Made of the file's device,
// inode, inode generation (where the file system keeps one) and birth time.
// Results are 0 on success or the system's error number; nothing throws.
//
// Thread safety: may be called from any thread.
#include <cstdint>
#include <string>

namespace Vantrel::Platform {

// The identity of the file at `path` (symbolic links followed).
int file_identity(const std::string& path, uint64_t* identity);

}  // namespace Vantrel::Platform
