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

// What tells one state of a file's content from another: any write, resize or
// replacement of the file moves at least one field. Times are as fine as the
// file system keeps them; the status change time also moves when a writer
// puts the modification time back, and on every change of the status below.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  uint32_t modifiedNanoseconds = 0;
  int64_t changedSeconds = 0;
  uint32_t changedNanoseconds = 0;
  // The status: permission bits and type, owner, group, link count.
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t links = 0;

  bool operator==(const FileVersion&) const = default;
};

// The version of the file at `path` now (symbolic links followed).
int file_version(const std::string& path, FileVersion* version);

// Whether the file may still hold the content it held at `before`: the same
// file (device and inode), size and modification time, and the same status
// change time unless the status changed too (a chmod, chown or new link moves
// that time without touching the content). So an edit whose writer puts the
// modification time back is seen, except when the status changed as well.
bool same_content(const FileVersion& before, const FileVersion& now);

}  // namespace Vantrel::Platform
