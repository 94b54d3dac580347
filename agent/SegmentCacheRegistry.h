#pragma once
// The holder of the segment caches, one per folder, of the byte limit they
// all share and of the bounds of one segment download. The agent's registry is made and owned by its Engine, which
// hands it to the dispatcher and, through it, to each session; it empties it
// in its stop order once the sessions are gone. Tests make their own.
//
// Always owned by a std::shared_ptr in the agent (sessions hold it), though a
// registry of its own may live anywhere. All methods may be called from any
// thread. Lock order: the registry's mutex before any cache's mutex, never
// the reverse.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "agent/AgentSettings.h"
#include "agent/SegmentFilesystemCache.h"
#include "base/Mutex.h"

namespace Vantrel {

namespace Platform {
class FileSystem;
}

class SegmentCacheRegistry {
 public:
  static constexpr std::uint64_t kDefaultLimit = AgentSettings::kDefaultSegmentCacheBytes;

  // Called by set_limit to keep a new limit across runs.
  using PersistLimit = std::function<void(std::uint64_t bytes)>;

  // The bounds of one download.
  struct DownloadLimits {
    std::uint64_t max_body_bytes = AgentSettings::kDefaultMaxSegmentBytes;
    std::chrono::milliseconds deadline = std::chrono::seconds(AgentSettings::kDefaultDownloadTimeoutSeconds);
  };

  // The agent's registry: the limit and the download bounds come from the
  // settings read at the engine's start, and a new limit is written back to
  // its setting. Its folders and caches live on `files`, the engine's.
  static std::shared_ptr<SegmentCacheRegistry> from_settings(const AgentSettings& settings,
                                                             std::shared_ptr<Platform::FileSystem> files);

  // A registry with the given limit: `persist` (may be empty) is where
  // set_limit keeps a new limit. Every folder and cache it makes is reached
  // through `files` only.
  SegmentCacheRegistry(std::shared_ptr<Platform::FileSystem> files, std::uint64_t limit, PersistLimit persist,
                       DownloadLimits download);
  SegmentCacheRegistry(const SegmentCacheRegistry&) = delete;
  SegmentCacheRegistry& operator=(const SegmentCacheRegistry&) = delete;

  // Every byte that is not an ASCII letter, digit, "." or "-" becomes "_".
  // Pure; a character of several UTF-8 bytes becomes as many "_".
  static std::string sanitise_name(const std::string& name);

  // Whether an environment name gives a folder of its own inside the base
  // folder: its sanitised form is not empty, "." or ".." and at most 255
  // bytes. Pure.
  static bool is_valid_environment(const std::string& name);

  // The cache for <base>/<sanitised name>, made with the current limit on
  // first request. Creates the base folder and its parent (two levels, 0700)
  // when missing.
  // Throws std::invalid_argument for a name that is_valid_environment refuses
  // (nothing is touched on disk), and std::filesystem::filesystem_error when a
  // folder cannot be made or read.
  std::shared_ptr<SegmentFilesystemCache> get_or_create(const std::string& base, const std::string& name);

  std::uint64_t limit() const { return byte_limit_.load(); }
  const DownloadLimits& download_limits() const { return download_limits_; }

  // Persists the limit (at most 2^63-1), then stores it and applies it to
  // every cache, each of which evicts before this returns. When persisting
  // throws, nothing changes and the exception goes to the caller.
  void set_limit(std::uint64_t bytes);

  // Drops the registry's caches (each goes when its last holder lets go). The
  // Engine's stop sequence calls it so that no cache outlives logging; a later
  // get_or_create makes a cache afresh.
  void clear();

 private:
  // Guards caches_ and the propagation of a new limit; taken before a cache's.
  Mutex mutex_;
  std::map<std::string, std::shared_ptr<SegmentFilesystemCache>> caches_ GUARDED_BY(mutex_);
  const std::shared_ptr<Platform::FileSystem> files_;
  std::atomic<std::uint64_t> byte_limit_;
  const PersistLimit persist_;
  const DownloadLimits download_limits_;
};

}  // namespace Vantrel
