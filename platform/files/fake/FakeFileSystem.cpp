/*
 * Keeps a file system in memory as one ordered collection of items keyed by full path, so folder
 * membership comes from the path text and not from links between items. Public methods take mutex_
 * and leave shared work to the _locked helpers, which expect it to be held already. Copier and
 * writable-file objects hold a reference to the file system plus a path, and look the path up
 * again under the lock at each call, so the file system must outlive them. Tests seed items
 * directly and can inject full-disk, busy-removal and missing-attribute errors.
 */
#include "platform/files/fake/FakeFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace Vantrel::Platform {

namespace {

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".". The root
// is its own parent, which listings have to allow for.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Collects the data in copied_ and leaves the destination item alone until finish, so dropping a
// copier halfway needs no cleanup.
class FakeFileCopier : public FileCopier {
 public:
  FakeFileCopier(FakeFileSystem& fs, std::string source, std::string destination)
      : fs_(fs), source_(std::move(source)), destination_(std::move(destination)) {}

  int64_t copy_chunk(uint64_t max_bytes) override {
    Vantrel::MutexLock lock(fs_.mutex_);
    auto source = fs_.items_.find(source_);
    if (source == fs_.items_.end()) return -ENOENT;
    const std::string& data = source->second.data;
    // The length of copied_ doubles as the read position. A 10-byte source read with max_bytes 4
    // returns 4, 4, 2 and then 0 for the end.
    const size_t count = std::min<uint64_t>(max_bytes, data.size() - std::min(copied_.size(), data.size()));
    copied_.append(data, copied_.size(), count);
    return static_cast<int64_t>(count);
  }

  int finish() override {
    Vantrel::MutexLock lock(fs_.mutex_);
    auto destination = fs_.items_.find(destination_);
    if (destination == fs_.items_.end()) {
      // The destination was absent, so the creation rules are checked again here: its parent may
      // have gone since open_copy, which gives ENOENT. A failure here leaves copied_ intact.
      const int error = fs_.create_locked(destination_, ItemKind::File);
      if (error != 0) return error;
      destination = fs_.items_.find(destination_);
    } else if (destination->second.kind == ItemKind::Directory) {
      return EISDIR;
    }
    // A new file takes the name: nothing of the old item stays.
    destination->second = FakeFileSystem::Item{};
    // Moves the buffer out, so a second finish would not have the data any more.
    destination->second.data = std::move(copied_);
    return 0;
  }

 private:
  FakeFileSystem& fs_;
  std::string source_;
  std::string destination_;
  std::string copied_;
};

// Closing only sets a flag, after which write, sync and close all answer EBADF. The flag is read
// outside the lock, relying on one thread at a time using the object.
class FakeWritableFile : public WritableFile {
 public:
  FakeWritableFile(FakeFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  int write(const char* data, size_t size) override {
    if (closed_) return EBADF;
    Vantrel::MutexLock lock(fs_.mutex_);
    return fs_.write_locked(path_, data, size);
  }

  // Written bytes are in the item at once, so there is nothing to flush.
  int sync() override { return closed_ ? EBADF : 0; }

  int close() override {
    if (closed_) return EBADF;
    closed_ = true;
    return 0;
  }

 private:
  FakeFileSystem& fs_;
  std::string path_;
  bool closed_ = false;
};

// Expects mutex_ held. write_room_ is one budget shared by the writes to all files; unset means no
// limit. With 10 bytes of room, a write of 6 succeeds and leaves 4; another write of 6 appends 4,
// leaves 0 and returns ENOSPC, a partial write as on a full disk. Bytes for a path that no longer
// names a file are dropped but still use up room.
int FakeFileSystem::write_locked(const std::string& path, const char* data, size_t size) {
  size_t fits = size;
  if (write_room_) fits = static_cast<size_t>(std::min<uint64_t>(size, *write_room_));
  auto it = items_.find(path);
  if (it != items_.end() && it->second.kind == ItemKind::File) it->second.data.append(data, fits);
  if (write_room_) *write_room_ -= fits;
  return fits == size ? 0 : ENOSPC;
}

// Counts from this call on, replacing what was left of an earlier limit. Data arriving through a
// copier is not counted.
void FakeFileSystem::fail_writes_after(uint64_t bytes) {
  Vantrel::MutexLock lock(mutex_);
  write_room_ = bytes;
}

void FakeFileSystem::allow_all_writes() {
  Vantrel::MutexLock lock(mutex_);
  write_room_.reset();
}

// Skips the creation checks: an existing item is replaced and a missing parent goes unnoticed.
void FakeFileSystem::add(const std::string& path, Item item) {
  Vantrel::MutexLock lock(mutex_);
  items_[path] = std::move(item);
}

bool FakeFileSystem::has(const std::string& path) const {
  Vantrel::MutexLock lock(mutex_);
  return items_.count(path) != 0;
}

// Returns a copy. A missing path gives a default Item, so use has to tell the two apart.
FakeFileSystem::Item FakeFileSystem::item(const std::string& path) const {
  Vantrel::MutexLock lock(mutex_);
  auto it = items_.find(path);
  return it == items_.end() ? Item{} : it->second;
}

void FakeFileSystem::set_busy_removals(int count) {
  Vantrel::MutexLock lock(mutex_);
  busy_removals_ = count;
}

int FakeFileSystem::remove_calls() const {
  Vantrel::MutexLock lock(mutex_);
  return remove_calls_;
}

void FakeFileSystem::set_attributes_supported(bool supported) {
  Vantrel::MutexLock lock(mutex_);
  attributes_supported_ = supported;
}

int FakeFileSystem::item_info(const std::string& path, ItemInfo& info) {
  Vantrel::MutexLock lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  info = info_of(it->second);
  return 0;
}

int FakeFileSystem::file_size(const std::string& path, uint64_t& size) {
  Vantrel::MutexLock lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  size = it->second.data.size();
  return 0;
}

// Expects mutex_ held and changes nothing, so renames and copies can use it as a check too. An
// occupied name is reported before any trouble with the parent.
int FakeFileSystem::can_create_locked(const std::string& path) const {
  if (items_.count(path) != 0) return EEXIST;
  auto parent = items_.find(parent_of(path));
  if (parent == items_.end()) return ENOENT;
  if (parent->second.kind != ItemKind::Directory) return ENOTDIR;
  return 0;
}

int FakeFileSystem::create_locked(const std::string& path, ItemKind kind) {
  const int error = can_create_locked(path);
  if (error != 0) return error;
  Item item;
  item.kind = kind;
  items_[path] = item;
  return 0;
}

// Keys sharing a prefix sit together in the ordering, so looking at the first key after "/a/" is
// enough; a sibling such as "/ab" does not match the prefix.
bool FakeFileSystem::has_children_locked(const std::string& path) const {
  const std::string prefix = path == "/" ? path : path + "/";
  auto next = items_.upper_bound(prefix);  // past the root "/" itself
  return next != items_.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

int FakeFileSystem::make_directory(const std::string& path, uint32_t mode) {
  Vantrel::MutexLock lock(mutex_);
  const int error = create_locked(path, ItemKind::Directory);
  // The mode is stored as given, with no umask applied.
  if (error == 0) items_[path].mode = mode;
  return error;
}

int FakeFileSystem::create_file(const std::string& path) {
  Vantrel::MutexLock lock(mutex_);
  return create_locked(path, ItemKind::File);
}

std::unique_ptr<WritableFile> FakeFileSystem::open_new_file(const std::string& path, uint32_t mode, int& error) {
  Vantrel::MutexLock lock(mutex_);
  error = create_locked(path, ItemKind::File);
  if (error != 0) return nullptr;
  items_[path].mode = mode;
  return std::make_unique<FakeWritableFile>(*this, path);
}

int FakeFileSystem::set_mode(const std::string& path, uint32_t mode) {
  Vantrel::MutexLock lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  it->second.mode = mode;
  return 0;
}

int FakeFileSystem::remove_item(const std::string& path) {
  Vantrel::MutexLock lock(mutex_);
  // Counts every attempt, including those that fail.
  ++remove_calls_;
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  // Only attempts on existing items use up the busy count: after set_busy_removals(2), two
  // removals answer EBUSY and the third goes ahead. This comes before the check for an empty
  // folder.
  if (busy_removals_ > 0) {
    --busy_removals_;
    return EBUSY;
  }
  if (it->second.kind == ItemKind::Directory && has_children_locked(path)) return ENOTEMPTY;
  items_.erase(it);
  return 0;
}

int FakeFileSystem::rename_no_replace(const std::string& from, const std::string& to) {
  Vantrel::MutexLock lock(mutex_);
  auto it = items_.find(from);
  if (it == items_.end()) return ENOENT;
  const int error = can_create_locked(to);
  if (error != 0) return error;
  // A folder cannot go inside itself.
  if (to.compare(0, from.size() + 1, from + "/") == 0) return EINVAL;
  // Each descendant carries its full path as key, so moving a folder means rekeying them all. They
  // are taken out first and put back only after the walk, so the loop never meets a new key.
  // Moving "/a" to "/b" turns "/a/x/y" into "/b/x/y".
  std::vector<std::pair<std::string, Item>> moved;
  const std::string prefix = from + "/";
  for (auto child = items_.lower_bound(prefix); child != items_.end() && child->first.compare(0, prefix.size(), prefix) == 0;) {
    moved.emplace_back(to + child->first.substr(from.size()), std::move(child->second));
    child = items_.erase(child);
  }
  Item item = std::move(it->second);
  items_.erase(from);
  items_[to] = std::move(item);
  for (auto& [path, child] : moved) items_[path] = std::move(child);
  return 0;
}

// Expects mutex_ held. Walks all items and keeps direct children only, in key order; names is
// emptied even when an error follows.
int FakeFileSystem::list_locked(const std::string& path, std::vector<std::string>& names) const {
  names.clear();
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  if (it->second.kind != ItemKind::Directory) return ENOTDIR;
  for (const auto& [key, item] : items_) {
    // The key != path test keeps the root from listing itself.
    if (key != path && parent_of(key) == path) names.push_back(key.substr(key.rfind('/') + 1));
  }
  return 0;
}

ItemInfo FakeFileSystem::info_of(const Item& item) {
  ItemInfo info;
  info.kind = item.kind;
  info.size = item.data.size();
  info.modified_seconds = item.modified_seconds;
  info.birth_seconds = item.birth_seconds;
  return info;
}

int FakeFileSystem::list_directory(const std::string& path, std::vector<std::string>& names) {
  Vantrel::MutexLock lock(mutex_);
  return list_locked(path, names);
}

int FakeFileSystem::list_directory_items(const std::string& path, std::vector<DirectoryItem>& items) {
  Vantrel::MutexLock lock(mutex_);
  items.clear();
  std::vector<std::string> names;
  const int error = list_locked(path, names);
  for (std::string& name : names) {
    DirectoryItem& item = items.emplace_back();
    // The lookup cannot miss, because the names were gathered under this same lock. It must come
    // before the name is moved from below. The root needs its own case to avoid a "//name" key.
    item.info = info_of(items_.at(path == "/" ? "/" + name : path + "/" + name));
    item.name = std::move(name);
  }
  return error;
}

int FakeFileSystem::set_modified_time(const std::string& path, int64_t seconds) {
  Vantrel::MutexLock lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  it->second.modified_seconds = seconds;
  return 0;
}

int FakeFileSystem::read_attribute(const std::string& path, const std::string& name, std::string& value) {
  Vantrel::MutexLock lock(mutex_);
  // Tested before the path, so with attributes switched off even a missing item answers ENOTSUP.
  if (!attributes_supported_) return ENOTSUP;
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  auto attribute = it->second.attributes.find(name);
  if (attribute == it->second.attributes.end()) return ENODATA;
  value = attribute->second;
  return 0;
}

int FakeFileSystem::write_attribute(const std::string& path, const std::string& name, const std::string& value) {
  Vantrel::MutexLock lock(mutex_);
  if (!attributes_supported_) return ENOTSUP;
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  it->second.attributes[name] = value;
  return 0;
}

std::unique_ptr<FileCopier> FakeFileSystem::open_copy(const std::string& source, const std::string& destination,
                                                      int& error) {
  Vantrel::MutexLock lock(mutex_);
  // The same rules as the host's: regular files only, nothing changes yet.
  auto copyable = [](ItemKind kind) {
    if (kind == ItemKind::File) return 0;
    return kind == ItemKind::Directory ? EISDIR : ENOTSUP;
  };
  auto from = items_.find(source);
  auto to = items_.find(destination);
  if (from == items_.end()) {
    error = ENOENT;
  } else if ((error = copyable(from->second.kind)) != 0) {
  } else if (source == destination) {
    error = EINVAL;
  } else if (to == items_.end()) {
    error = can_create_locked(destination);
  } else if (to->second.kind != ItemKind::SymbolicLink) {
    error = copyable(to->second.kind);
  }
  if (error != 0) return nullptr;
  return std::make_unique<FakeFileCopier>(*this, source, destination);
}

}  // namespace Vantrel::Platform
