#include "platform/files/fake/FakeFileSystem.h"

#include <algorithm>
#include <cerrno>

namespace Vantrel::Platform {

namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

class FakeFileCopier : public FileCopier {
 public:
  FakeFileCopier(FakeFileSystem& fs, std::string source, std::string destination)
      : fs_(fs), source_(std::move(source)), destination_(std::move(destination)) {}

  int64_t copy_chunk(uint64_t max_bytes) override {
    std::lock_guard lock(fs_.mutex_);
    auto source = fs_.items_.find(source_);
    auto destination = fs_.items_.find(destination_);
    if (source == fs_.items_.end() || destination == fs_.items_.end()) return -ENOENT;
    const std::string& data = source->second.data;
    const size_t count = std::min<uint64_t>(max_bytes, data.size() - std::min(offset_, data.size()));
    destination->second.data.append(data, offset_, count);
    offset_ += count;
    return static_cast<int64_t>(count);
  }

 private:
  FakeFileSystem& fs_;
  std::string source_;
  std::string destination_;
  size_t offset_ = 0;
};

void FakeFileSystem::add(const std::string& path, Item item) {
  std::lock_guard lock(mutex_);
  items_[path] = std::move(item);
}

bool FakeFileSystem::has(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return items_.count(path) != 0;
}

FakeFileSystem::Item FakeFileSystem::item(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  return it == items_.end() ? Item{} : it->second;
}

void FakeFileSystem::set_busy_removals(int count) {
  std::lock_guard lock(mutex_);
  busy_removals_ = count;
}

int FakeFileSystem::remove_calls() const {
  std::lock_guard lock(mutex_);
  return remove_calls_;
}

void FakeFileSystem::set_attributes_supported(bool supported) {
  std::lock_guard lock(mutex_);
  attributes_supported_ = supported;
}

int FakeFileSystem::item_info(const std::string& path, ItemInfo& info) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  info.kind = it->second.kind;
  info.size = it->second.data.size();
  info.modified_seconds = it->second.modified_seconds;
  info.birth_seconds = it->second.birth_seconds;
  return 0;
}

int FakeFileSystem::file_size(const std::string& path, uint64_t& size) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  size = it->second.data.size();
  return 0;
}

int FakeFileSystem::create_locked(const std::string& path, ItemKind kind) {
  if (items_.count(path) != 0) return EEXIST;
  auto parent = items_.find(parent_of(path));
  if (parent == items_.end()) return ENOENT;
  if (parent->second.kind != ItemKind::Directory) return ENOTDIR;
  Item item;
  item.kind = kind;
  items_[path] = item;
  return 0;
}

int FakeFileSystem::make_directory(const std::string& path) {
  std::lock_guard lock(mutex_);
  return create_locked(path, ItemKind::Directory);
}

int FakeFileSystem::create_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  return create_locked(path, ItemKind::File);
}

int FakeFileSystem::remove_item(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++remove_calls_;
  if (items_.count(path) == 0) return ENOENT;
  if (busy_removals_ > 0) {
    --busy_removals_;
    return EBUSY;
  }
  items_.erase(path);
  return 0;
}

int FakeFileSystem::read_attribute(const std::string& path, const std::string& name, std::string& value) {
  std::lock_guard lock(mutex_);
  if (!attributes_supported_) return ENOTSUP;
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  auto attribute = it->second.attributes.find(name);
  if (attribute == it->second.attributes.end()) return ENODATA;
  value = attribute->second;
  return 0;
}

int FakeFileSystem::write_attribute(const std::string& path, const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (!attributes_supported_) return ENOTSUP;
  auto it = items_.find(path);
  if (it == items_.end()) return ENOENT;
  it->second.attributes[name] = value;
  return 0;
}

std::unique_ptr<FileCopier> FakeFileSystem::open_copy(const std::string& source, const std::string& destination,
                                                      int& error) {
  std::lock_guard lock(mutex_);
  error = 0;
  if (items_.count(source) == 0) {
    error = ENOENT;
  } else if (source == destination) {
    error = EINVAL;
  } else if (items_.count(destination) == 0) {
    error = create_locked(destination, ItemKind::File);
  } else {
    items_[destination].data.clear();
  }
  if (error != 0) return nullptr;
  return std::make_unique<FakeFileCopier>(*this, source, destination);
}

}  // namespace Vantrel::Platform
