#pragma once
// Times of a file open on a descriptor, in whole seconds since 1970-01-01
// 00:00 UTC (FileSystem.h asks by path).
// Results are 0 on success or the system's error number; nothing throws.
//
// Thread safety: every function may be called from any thread.
#include <cstdint>

namespace Vantrel::Platform {

// The content modification time of the file open on `fd`.
int file_modified_time(int fd, int64_t* seconds);

// The birth (creation) time of the file open on `fd`. A file system that
// keeps no birth time yields the earlier of the modification and status
// change times instead: the file existed at least since then.
int file_birth_time(int fd, int64_t* seconds);

}  // namespace Vantrel::Platform
