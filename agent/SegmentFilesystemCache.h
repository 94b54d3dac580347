#pragma once
// The on-disk store of downloaded segments for one platform environment.
//
// Files live as <root>/<key>, one regular file per data id; downloads in
// progress are written under random names in <root>/streams and moved to their
// key by `commit`. An in-memory index keeps every cached file's reference count,
// its modification time and the byte size it was counted with. Unreferenced
// files are evicted oldest first while the counted total is above the limit;
// referenced ones are never evicted.
//
// Always owned by a std::shared_ptr (use `create`). All methods may be called
// from any thread, several at once. Lock order: a SegmentCacheRegistry's mutex
// before this cache's mutex, never the reverse; under this cache's mutex only
// the file seam's calls.
#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include "base/Mutex.h"

namespace Vantrel {

namespace Platform {
class FileSystem;
}

struct SegmentCacheEntry {
  std::string key;
  // Last-write time (seconds since the epoch) when the entry was made.
  std::int64_t modification_time = 0;
  // Outstanding references; 0 means evictable. Not part of any index key.
  mutable std::int32_t reference_count = 0;
  // The size added to the byte total for this entry; exactly this is taken off
  // again when the entry leaves, whatever the file's size is by then.
  mutable std::uint64_t counted_size = 0;
};

class SegmentFilesystemCache : public std::enable_shared_from_this<SegmentFilesystemCache> {
 public:
  // Name of the folder inside the root that holds downloads in progress.
  static constexpr const char* kStreamsFolder = "streams";

  // Whether `key` may name a cached file: one plain file name, not empty, not
  // starting with "." (so neither "." nor ".."), not "streams", no "/" and no
  // zero byte, well-formed UTF-8 (a reply carries it back unaltered), at most
  // 255 bytes. The same rule decides which files a cache
  // picks up from its folder, so whatever `commit` stores is found again after
  // a restart. Pure; callers check client data ids with it before any download.
  static bool is_valid_key(const std::string& key);

  // Makes the folder `path` (one level) private to the user: mode 0700 from
  // the start. An existing folder, or a symbolic link, is used as it is.
  // Throws std::filesystem::filesystem_error(what, path, errno) otherwise.
  static void make_private_folder(Platform::FileSystem& files, const std::string& path, const char* what);

  // Creates <root> and <root>/streams when missing (mode 0700), deletes what an
  // earlier run left in streams/, and indexes the files already in the root.
  // Every file and folder is reached through `files` only. Throws
  // std::filesystem::filesystem_error when a folder cannot be made or the
  // root cannot be read.
  static std::shared_ptr<SegmentFilesystemCache> create(std::shared_ptr<Platform::FileSystem> files,
                                                        const std::string& root, std::uint64_t byte_limit);

  SegmentFilesystemCache(std::shared_ptr<Platform::FileSystem> files, const std::string& root,
                         std::uint64_t byte_limit);
  ~SegmentFilesystemCache();
  SegmentFilesystemCache(const SegmentFilesystemCache&) = delete;
  SegmentFilesystemCache& operator=(const SegmentFilesystemCache&) = delete;

  const std::string& root() const { return root_; }
  std::uint64_t limit() const { return byte_limit_.load(); }

  // Indexes the regular files of the root (symbolic links are not followed),
  // each with no reference, then evicts. Run by the constructor.
  void populate_cache() EXCLUDES(mutex_);

  // Stores the limit and evicts at once.
  void set_limit(std::uint64_t bytes) EXCLUDES(mutex_);

  // While the total is above the limit, deletes the oldest unreferenced files.
  void evict_files() EXCLUDES(mutex_);

  // A new, empty download file (mode 0600) in streams/, open for binary
  // writing. The caller writes the download into it and hands it to `commit`
  // or `discard_download`, which close it (the stream's own is_open() and
  // close() do not reach the file). Writes are gathered in one 128 KiB buffer
  // and reach the file a buffer at a time; a refused write fails the stream
  // at most one buffer later.
  // Throws std::runtime_error "Unable to create a new segment cache item.".
  std::shared_ptr<std::ofstream> new_item();

  // Closes the download and moves it to <root>/<key> (when that file already
  // exists the download is deleted instead), takes one reference for the caller
  // and returns the full path. The caller gives it back with remove_reference.
  // REQUIRES: `stream` came from this cache's new_item and was not committed.
  // Throws, with the download deleted and nothing indexed:
  //   std::invalid_argument when the key is not valid;
  //   std::runtime_error when writing, flushing or closing the download failed
  //     or the file on disk is shorter than what was written;
  //   std::filesystem::filesystem_error when the rename or a stat fails.
  std::string commit(const std::string& key, const std::shared_ptr<std::ofstream>& stream);

  // Closes and deletes a download that will not be committed (a failed or
  // cancelled transfer). A stream this cache does not hold is ignored.
  void discard_download(const std::shared_ptr<std::ofstream>& stream);

  // Takes a reference on an indexed, existing file and returns its full path;
  // an empty string when there is none (including a key that is not valid).
  std::string add_reference(const std::string& key);

  // Drops one reference; when the last one goes the file becomes the newest
  // entry (its time set to now) and eviction runs.
  void remove_reference(const std::string& key);

  // Sets the file's last-write time to now (whole seconds); failures are
  // logged, never thrown.
  void touch_file(const std::string& path) const;

  // Drops every unreferenced file from the index; the files stay on disk.
  void clear();

  // The counted total and the number of indexed files.
  std::uint64_t byte_count() const;
  std::size_t entry_count() const;

 private:
  // Log lines made under `mutex_`, written once it is released.
  class HeldLog;
  struct ByKey {};
  struct ByTime {};
  using Index = boost::multi_index_container<
      SegmentCacheEntry,
      boost::multi_index::indexed_by<
          boost::multi_index::hashed_unique<boost::multi_index::tag<ByKey>,
                                            boost::multi_index::member<SegmentCacheEntry, std::string,
                                                                       &SegmentCacheEntry::key>>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<ByTime>,
              boost::multi_index::member<SegmentCacheEntry, std::int64_t, &SegmentCacheEntry::modification_time>,
              std::greater<std::int64_t>>>>;

  // The steps of commit, in order.
  // The download file behind `stream`; throws when the stream is not ours.
  std::string download_path(const std::shared_ptr<std::ofstream>& stream) const;
  // Flushes and closes `stream`; the count of bytes written, or -1 when any
  // step failed. REQUIRES: `stream` came from new_item.
  static std::int64_t finish_download(std::ofstream& stream);
  // Renames the download to `path` unless something is there already (then
  // the download is dropped); returns whether it was.
  bool place_download(const std::shared_ptr<std::ofstream>& stream, const std::string& download,
                      const std::string& path) REQUIRES(mutex_);
  // Counts the caller's reference on `key`, whose file has `size` bytes and
  // the last-write time `mtime`; true when a new file entered the index (so
  // eviction must run).
  bool index_committed(const std::string& key, const std::string& path, bool existed, std::uint64_t size,
                       std::int64_t mtime, HeldLog& log) REQUIRES(mutex_);

  void insert_at_front(SegmentCacheEntry entry) REQUIRES(mutex_);
  void subtract_counted(std::uint64_t bytes) REQUIRES(mutex_);

  // Held across the file-system calls that keep the index and the folder in
  // step (commit's rename and checks, eviction's deletions, remove_reference's
  // existence check), so no other call sees one changed without the other.
  // Beneath it only the file seam (the fake's own leaf lock); log lines made
  // under it are written once it is released (HeldLog).
  mutable Mutex mutex_;
  std::map<std::shared_ptr<std::ofstream>, std::string> streams_ GUARDED_BY(mutex_);
  const std::shared_ptr<Platform::FileSystem> files_;
  const std::string root_;
  std::atomic<std::uint64_t> byte_limit_;
  std::uint64_t current_byte_count_ GUARDED_BY(mutex_) = 0;
  Index index_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel
