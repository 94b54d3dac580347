#pragma once
// Path-based file-system operations with the item metadata a desktop file
// system keeps beside the data (creation date, type and creator codes).
// Results are 0 or an errno value; nothing throws.
//
// Symbolic links are never followed at the last path component: they are
// items of their own. Extended attributes are stored in the "user." namespace
// of the host file system; callers pass names without that prefix.
//
// All methods may be called from any thread; one copy object is used by one
// thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vantrel::Platform {

enum class ItemKind { File, Directory, SymbolicLink, Other };

struct ItemInfo {
  ItemKind kind = ItemKind::Other;
  uint64_t size = 0;
  int64_t modified_seconds = 0;             // content modification, Unix seconds
  std::optional<int64_t> birth_seconds;     // when the file system records it
};

// One running data copy: the source open for reading, the destination open
// for writing (created, or truncated when it existed). Closing both is the
// destructor's job.
class FileCopier {
 public:
  virtual ~FileCopier() = default;
  // Copies the next at most `max_bytes` bytes. Returns the count copied, 0 at
  // the end of the source, or -errno.
  virtual int64_t copy_chunk(uint64_t max_bytes) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What lstat and statx tell about `path`. ENOENT/ENOTDIR when it is missing.
  virtual int item_info(const std::string& path, ItemInfo& info) = 0;

  // The size of the file `path` names, following symbolic links (stat).
  virtual int file_size(const std::string& path, uint64_t& size) = 0;

  // A new folder (EEXIST when anything is there).
  virtual int make_directory(const std::string& path) = 0;

  // A new empty file (EEXIST when anything is there; never opens an existing one).
  virtual int create_file(const std::string& path) = 0;

  // Deletes the item (a folder must be empty). EBUSY while the item is busy.
  virtual int remove_item(const std::string& path) = 0;

  // The attribute's bytes. ENODATA when the item has no such attribute,
  // ENOTSUP when the file system keeps none.
  virtual int read_attribute(const std::string& path, const std::string& name,
                             std::string& value) = 0;
  virtual int write_attribute(const std::string& path, const std::string& name,
                              const std::string& value) = 0;

  // Opens a copy of the data of `source` to `destination`. On failure returns
  // null with `error` set, having created nothing. EINVAL when both name the
  // same file (it is never truncated).
  virtual std::unique_ptr<FileCopier> open_copy(const std::string& source,
                                                const std::string& destination, int& error) = 0;
};

}  // namespace Vantrel::Platform
