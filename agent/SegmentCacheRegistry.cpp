#include "agent/SegmentCacheRegistry.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "platform/files/FileSystem.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace fs = std::filesystem;

namespace Vantrel {

namespace {

constexpr std::size_t kMaxFolderNameBytes = 255;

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
  constexpr const char* kCannotCreate = "cannot create directory";
  if (!parent.empty()) SegmentFilesystemCache::make_private_folder(*files_, parent.string(), kCannotCreate);
  SegmentFilesystemCache::make_private_folder(*files_, base, kCannotCreate);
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
