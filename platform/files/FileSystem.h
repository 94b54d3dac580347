#pragma once
// Path-based file-system operations with the item metadata a desktop file
// system keeps beside the data (creation date, type and creator codes).
// Results are 0 or an errno value; nothing throws.
//
// Symbolic links are never followed at the last path component: they are
// items of their own. Extended attributes are stored in the "user." namespace
// of the host file system; callers pass names without that prefix.
//
// All methods may be called from any thread; one copy or writable-file object
// is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::Platform {

enum class ItemKind { File, Directory, SymbolicLink, Other };

struct ItemInfo {
  ItemKind kind = ItemKind::Other;
  uint64_t size = 0;
  int64_t modified_seconds = 0;             // content modification, Unix seconds
  std::optional<int64_t> birth_seconds;     // when the file system records it
};

// One item of a folder listing: its name and what item_info tells of it, or
// the error that answered (ENOENT when it went between listing and looking).
struct DirectoryItem {
  std::string name;
  int error = 0;
  ItemInfo info;
};

// One running data copy: the source open for reading and a new file beside
// the destination that receives the data. The destination itself is not
// touched until `finish` puts the new file in its place; a copier destroyed
// without a successful `finish` deletes the new file and leaves the
// destination as it was.
class FileCopier {
 public:
  virtual ~FileCopier() = default;
  // Copies the next at most `max_bytes` bytes of the source, holes included:
  // a hole is skipped, not written, and counts as copied. Returns the count,
  // 0 at the end of the source, or -errno.
  virtual int64_t copy_chunk(uint64_t max_bytes) = 0;
  // Replaces the destination with the copied data in one rename (an existing
  // symbolic link there is replaced, never followed). The data is on disk
  // before the rename and the rename once the folder is synced after it, so a
  // crash leaves the old file or the whole new one. 0 or an errno value (one
  // from the folder's sync comes with the new data already in place); call
  // once, after copy_chunk returned 0.
  virtual int finish() = 0;
};

// A new file open for writing, from FileSystem::open_new_file. Not
// thread-safe: one thread at a time writes through it. Destroying it closes
// the file (an error of that close is lost: call close to see it).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Appends all `size` bytes, retrying short writes. 0, or an errno value
  // (ENOSPC on a full disk) with part of the data possibly written.
  virtual int write(const char* data, size_t size) = 0;
  // Puts what was written on disk (fsync). 0 or an errno value.
  virtual int sync() = 0;
  // Closes the file; 0 or an errno value. Later writes, syncs and closes
  // answer EBADF.
  virtual int close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What lstat and statx tell about `path`. ENOENT/ENOTDIR when it is missing.
  virtual int item_info(const std::string& path, ItemInfo& info) = 0;

  // The size of the file `path` names, following symbolic links (stat).
  virtual int file_size(const std::string& path, uint64_t& size) = 0;

  // A new folder with the permission bits `mode`, narrowed by the process's
  // umask (EEXIST when anything is there).
  virtual int make_directory(const std::string& path, uint32_t mode) = 0;

  // A new empty file (EEXIST when anything is there; never opens an existing one).
  virtual int create_file(const std::string& path) = 0;

  // A new empty file with the permission bits `mode`, narrowed by the
  // process's umask, open for writing. It is made, never opened: EEXIST when
  // anything is there, a symbolic link (also a dangling one) included. On
  // failure returns null with `error` set.
  virtual std::unique_ptr<WritableFile> open_new_file(const std::string& path, uint32_t mode, int& error) = 0;

  // Sets the permission bits of the item `path` to exactly `mode` (chmod: a
  // symbolic link is followed).
  virtual int set_mode(const std::string& path, uint32_t mode) = 0;

  // Deletes the item (a folder must be empty: ENOTEMPTY). EBUSY while the
  // item is busy.
  virtual int remove_item(const std::string& path) = 0;

  // Moves `from` to the name `to`, which must be free: EEXIST when anything is
  // there, a symbolic link (also a dangling one) included; it is never
  // replaced. Where the file system cannot rename without replacing, a file
  // (not a folder: EINVAL) is linked to the new name, which refuses an
  // existing one just as well, and its old name removed; a crash in between
  // leaves both names.
  virtual int rename_no_replace(const std::string& from, const std::string& to) = 0;

  // The names in the folder `path`, without "." and "..", in the order the
  // file system lists them. ENOENT when missing, ENOTDIR when not a folder.
  virtual int list_directory(const std::string& path, std::vector<std::string>& names) = 0;
  // The same listing with each item's info, looked up relative to the open
  // folder (cheaper than item_info on each full path).
  virtual int list_directory_items(const std::string& path, std::vector<DirectoryItem>& items) = 0;

  // Sets the item's content modification time to `seconds` (whole seconds,
  // Unix time); a symbolic link gets the time itself, its target is not
  // followed. The access time stays.
  virtual int set_modified_time(const std::string& path, int64_t seconds) = 0;

  // The attribute's bytes. ENODATA when the item has no such attribute,
  // ENOTSUP when the file system keeps none.
  virtual int read_attribute(const std::string& path, const std::string& name,
                             std::string& value) = 0;
  virtual int write_attribute(const std::string& path, const std::string& name,
                              const std::string& value) = 0;

  // Opens a copy of the data of `source` (a symbolic link there is followed)
  // to a new file beside `destination`; see FileCopier. On failure returns
  // null with `error` set, having created nothing and changed nothing:
  // EINVAL when both name the same file; EISDIR when either is a folder;
  // ENOTSUP when the source is not a regular file (a FIFO, a device or a
  // socket: its data may have no end a copy could reach), or an existing
  // destination is neither a regular file nor a symbolic link (a rename would
  // replace the device). An existing destination's permission bits carry
  // over to the copy.
  virtual std::unique_ptr<FileCopier> open_copy(const std::string& source,
                                                const std::string& destination, int& error) = 0;
};

}  // namespace Vantrel::Platform
