#include "agent/SegmentCacheRegistry.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/files/FileSystem.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace fs = std::filesystem;

namespace Vantrel {

namespace {

constexpr std::size_t kMaxFolderNameBytes = 255;

fs::filesystem_error folder_error(const char* what, const std::string& path, int error) {
  return fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

// Whether what is at `path` is a folder, a symbolic link to one included.
bool is_folder(Platform::FileSystem& files, const std::string& path) {
  Platform::ItemInfo info;
  if (files.item_info(path, info) != 0) return false;
  if (info.kind != Platform::ItemKind::SymbolicLink) return info.kind == Platform::ItemKind::Directory;
  // Only a folder can be listed; one that refuses it is a folder still.
  std::vector<std::string> names;
  const int error = files.list_directory(path, names);
  return error == 0 || error == EACCES;
}

// A new folder, private to the user; a folder already there (or a link to
// one) is left as it is.
void make_private_folder(Platform::FileSystem& files, const std::string& path) {
  const int error = files.make_directory(path, 0777);
  if (error == EEXIST && is_folder(files, path)) return;
  if (error != 0) throw folder_error("cannot create directory", path, error);
  if (const int mode_error = files.set_mode(path, 0700); mode_error != 0) {
    throw folder_error("cannot set permissions", path, mode_error);
  }
}

}  // namespace

std::shared_ptr<SegmentCacheRegistry> SegmentCacheRegistry::from_settings(const AgentSettings& settings,
                                                                          std::shared_ptr<Platform::FileSystem> files) {
  DownloadLimits download;
  download.max_body_bytes = settings.max_segment_bytes;
  download.deadline = settings.download_timeout;
  return std::make_shared<SegmentCacheRegistry>(
      std::move(files), settings.segment_cache_bytes,
      [](std::uint64_t bytes) {
        if (!LaunchUtils::set_integer_default(AgentSettings::kSegmentCacheBytesKey, static_cast<std::int64_t>(bytes)))
          throw std::runtime_error("cannot store the segment cache limit");
      },
      download);
}

SegmentCacheRegistry::SegmentCacheRegistry(std::shared_ptr<Platform::FileSystem> files, std::uint64_t limit,
                                           PersistLimit persist, DownloadLimits download)
    : files_(std::move(files)), byte_limit_(limit), persist_(std::move(persist)), download_limits_(download) {
  if (!files_) throw std::invalid_argument("SegmentCacheRegistry: no file system");
}

std::string SegmentCacheRegistry::sanitise_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-';
    if (!keep) c = '_';
  }
  return out;
}

bool SegmentCacheRegistry::is_valid_environment(const std::string& name) {
  const std::string folder = sanitise_name(name);
  // "" would make the base folder itself a cache, whose streams/ folder is
  // the cache of the environment "streams".
  return !folder.empty() && folder != "." && folder != ".." && folder.size() <= kMaxFolderNameBytes;
}

std::shared_ptr<SegmentFilesystemCache> SegmentCacheRegistry::get_or_create(const std::string& base,
                                                                            const std::string& name) {
  if (!is_valid_environment(name)) {
    throw std::invalid_argument("SegmentCacheRegistry::get_or_create: invalid environment name");
  }
  const std::string folder = sanitise_name(name);
  // The base, and the folder above it for a user's own base, are private.
  const fs::path parent = fs::path(base).parent_path();
  if (!parent.empty()) make_private_folder(*files_, parent.string());
  make_private_folder(*files_, base);
  const std::string path = (fs::path(base) / folder).string();

  MutexLock lock(mutex_);
  auto found = caches_.find(path);
  if (found != caches_.end()) return found->second;
  auto cache = SegmentFilesystemCache::create(files_, path, byte_limit_.load());
  caches_.emplace(path, cache);
  return cache;
}

void SegmentCacheRegistry::set_limit(std::uint64_t bytes) {
  // The setting holds a signed 64-bit number: larger limits mean the same
  // (no limit in practice) and must not be stored as negative.
  bytes = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // Stored first: a limit that cannot be kept changes nothing. One lock over
  // all three steps, so concurrent changes cannot leave the caches on one
  // limit and the registry on another.
  MutexLock lock(mutex_);
  if (persist_) persist_(bytes);
  byte_limit_.store(bytes);
  for (auto& [path, cache] : caches_) cache->set_limit(bytes);
}

void SegmentCacheRegistry::clear() {
  std::map<std::string, std::shared_ptr<SegmentFilesystemCache>> dropped;
  {
    MutexLock lock(mutex_);
    dropped.swap(caches_);
  }
  // The caches go here, outside the registry's lock.
}

}  // namespace Vantrel
