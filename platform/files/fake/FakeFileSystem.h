#pragma once
// An in-memory file system for tests. Paths are plain keys: an item's parent
// is the text before its last '/', and must exist as a folder for the item to
// be created or moved there. It keeps the contract's rules: a folder with
// items in it is not removed, rename_no_replace never replaces, and a copy
// reaches its destination only when it finishes. Symbolic links are items of
// their own and lead nowhere. Fields may be changed by the test while no call
// is running.
//
// Thread safety: one mutex guards the items; calls may come from any thread.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/FileSystem.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakeFileSystem : public FileSystem {
 public:
  struct Item {
    ItemKind kind = ItemKind::File;
    std::string data;
    int64_t modified_seconds = 0;
    std::optional<int64_t> birth_seconds;
    std::map<std::string, std::string> attributes;
    uint32_t mode = 0644;
  };

  // Adds (or replaces) an item without the checks of the calls below.
  void add(const std::string& path, Item item);
  bool has(const std::string& path) const;
  Item item(const std::string& path) const;

  // remove_item answers EBUSY this many times before it works.
  void set_busy_removals(int count);
  int remove_calls() const;
  // Attributes fail with ENOTSUP when false.
  void set_attributes_supported(bool supported);
  // A full disk: open files take `bytes` more bytes in all, then a write
  // keeps what fits and answers ENOSPC, as does every write after it.
  void fail_writes_after(uint64_t bytes);
  // Writes are never refused again.
  void allow_all_writes();

  int item_info(const std::string& path, ItemInfo& info) override;
  int file_size(const std::string& path, uint64_t& size) override;
  int make_directory(const std::string& path, uint32_t mode) override;
  int create_file(const std::string& path) override;
  std::unique_ptr<WritableFile> open_new_file(const std::string& path, uint32_t mode, int& error) override;
  int set_mode(const std::string& path, uint32_t mode) override;
  int remove_item(const std::string& path) override;
  int rename_no_replace(const std::string& from, const std::string& to) override;
  int list_directory(const std::string& path, std::vector<std::string>& names) override;
  int list_directory_items(const std::string& path, std::vector<DirectoryItem>& items) override;
  int set_modified_time(const std::string& path, int64_t seconds) override;
  int read_attribute(const std::string& path, const std::string& name, std::string& value) override;
  int write_attribute(const std::string& path, const std::string& name, const std::string& value) override;
  std::unique_ptr<FileCopier> open_copy(const std::string& source, const std::string& destination,
                                        int& error) override;

 private:
  friend class FakeFileCopier;
  friend class FakeWritableFile;
  int write_locked(const std::string& path, const char* data, size_t size) REQUIRES(mutex_);
  int create_locked(const std::string& path, ItemKind kind) REQUIRES(mutex_);
  // 0 when `path` may be made: its parent is a folder and nothing is there.
  int can_create_locked(const std::string& path) const REQUIRES(mutex_);
  bool has_children_locked(const std::string& path) const REQUIRES(mutex_);
  int list_locked(const std::string& path, std::vector<std::string>& names) const REQUIRES(mutex_);
  static ItemInfo info_of(const Item& item);

  mutable Vantrel::Mutex mutex_;  // a leaf
  std::map<std::string, Item> items_ GUARDED_BY(mutex_);
  int busy_removals_ GUARDED_BY(mutex_) = 0;
  int remove_calls_ GUARDED_BY(mutex_) = 0;
  bool attributes_supported_ GUARDED_BY(mutex_) = true;
  std::optional<uint64_t> write_room_ GUARDED_BY(mutex_);  // unlimited when empty
};

}  // namespace Vantrel::Platform
