#include "agent/SegmentFilesystemCache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/files/FileSystem.h"
#include "base/Utf8.h"
#include "vantrel/diagnostic/Logger.h"

namespace fs = std::filesystem;

namespace Vantrel {

namespace {

constexpr std::size_t kMaxKeyBytes = 255;
// Writes into a download file are this large (see GatheringBuffer).
constexpr std::size_t kDownloadWriteBytes = 128 * 1024;

struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool regular = false;
};

fs::filesystem_error filesystem_error(const char* call, const std::string& path, int error) {
  return fs::filesystem_error(call, fs::path(path), std::error_code(error, std::generic_category()));
}

// A symbolic link is reported as itself, never followed.
bool file_facts(Platform::FileSystem& files, const std::string& path, FileFacts& facts, int& error) {
  Platform::ItemInfo info;
  error = files.item_info(path, info);
  if (error != 0) return false;
  facts.size = info.size;
  facts.mtime = info.modified_seconds;
  facts.regular = info.kind == Platform::ItemKind::File;
  return true;
}

FileFacts file_facts_or_throw(Platform::FileSystem& files, const std::string& path, const char* call) {
  FileFacts facts;
  int error = 0;
  if (!file_facts(files, path, facts, error)) throw filesystem_error(call, path, error);
  return facts;
}

bool exists_no_follow(Platform::FileSystem& files, const std::string& path) {
  FileFacts facts;
  int error = 0;
  return file_facts(files, path, facts, error);
}

// Deletes the item, and a folder with everything in it. 0 or an errno value.
int remove_tree(Platform::FileSystem& files, const std::string& path) {
  Platform::ItemInfo info;
  int error = files.item_info(path, info);
  if (error != 0) return error;
  if (info.kind == Platform::ItemKind::Directory) {
    std::vector<std::string> names;
    error = files.list_directory(path, names);
    for (const std::string& name : names) {
      if (error != 0) break;
      error = remove_tree(files, path + "/" + name);
    }
    if (error != 0) return error;
  }
  return files.remove_item(path);
}

// A download arrives in pieces of at most 16 KiB, and a write into the page
// cache costs mostly per call: pieces are gathered and written `bytes` at a
// time (a larger piece goes straight through). A failed write fails the stream
// at the write that needed the room, or at the flush before commit's checks,
// so a transfer still ends at most one buffer after the disk refused. The file
// is written front to back: the only position asked for is the end (tellp).
class GatheringBuffer final : public std::streambuf {
 public:
  GatheringBuffer(Platform::WritableFile& file, std::size_t bytes) : file_(file), bytes_(bytes) {}
  GatheringBuffer(const GatheringBuffer&) = delete;
  GatheringBuffer& operator=(const GatheringBuffer&) = delete;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      const std::streamsize left = n - done;
      if (pptr() == pbase() && left >= static_cast<std::streamsize>(bytes_)) {
        // Nothing gathered and a piece at least as large: no copy.
        if (!put(s + done, left)) return done;
        return n;
      }
      if (pptr() == epptr() && !make_room()) return done;
      const std::streamsize take = std::min<std::streamsize>(left, epptr() - pptr());
      std::memcpy(pptr(), s + done, static_cast<std::size_t>(take));
      pbump(static_cast<int>(take));
      done += take;
    }
    return done;
  }

  int_type overflow(int_type c) override {
    if (!make_room()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return drain() ? 0 : -1; }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!drain() || off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
    return pos_type(written_);
  }

  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }

 private:
  bool put(const char* data, std::streamsize size) {
    if (file_.write(data, static_cast<std::size_t>(size)) != 0) return false;
    written_ += size;
    return true;
  }

  // Hands what is gathered to the file; false when it took less (what it
  // did not take is dropped: the stream has failed by then).
  bool drain() {
    const std::streamsize pending = pptr() - pbase();
    if (pending == 0) return true;
    setp(pbase(), epptr());
    return put(pbase(), pending);
  }

  // The buffer is made at the first write, so a download that fails before
  // its body costs none.
  bool make_room() {
    if (buffer_) return drain();
    buffer_ = std::make_unique_for_overwrite<char[]>(bytes_);
    setp(buffer_.get(), buffer_.get() + bytes_);
    return true;
  }

  Platform::WritableFile& file_;
  const std::size_t bytes_;
  std::unique_ptr<char[]> buffer_;
  off_type written_ = 0;  // bytes the file took
};

// The file stream new_item hands out: an ofstream whose writes go through a
// GatheringBuffer into a file opened through the file seam (the ofstream's
// own file buffer is never opened, so its is_open() and close() say nothing
// of this file: the cache closes it with close_stream or close_file).
class DownloadFile final : public std::ofstream {
 public:
  explicit DownloadFile(std::unique_ptr<Platform::WritableFile> file)
      : file_(std::move(file)), gather_(*file_, kDownloadWriteBytes) {
    std::ios::rdbuf(&gather_);  // clears the state
  }

  bool file_open() const { return open_; }

  // Closes the file without writing what is still gathered. 0 or an errno
  // value (EBADF when it was closed already).
  int close_file() {
    if (!open_) return EBADF;
    open_ = false;
    return file_->close();
  }

 private:
  std::unique_ptr<Platform::WritableFile> file_;
  GatheringBuffer gather_;
  bool open_ = true;
};

// Flushes and closes; false when the file was not open or any step failed.
bool close_stream(DownloadFile& stream) {
  if (!stream.file_open()) {
    stream.setstate(std::ios::failbit);
    return false;
  }
  stream.flush();
  if (stream.close_file() != 0) stream.setstate(std::ios::failbit);
  return !stream.fail();
}

// Every stream the cache holds came from new_item.
DownloadFile& download_file(std::ofstream& stream) { return static_cast<DownloadFile&>(stream); }

// touch_file's work: 0, or the errno value when the time was not set.
int set_time(Platform::FileSystem& files, const std::string& path, std::int64_t seconds) {
  return files.set_modified_time(path, seconds);
}

std::string touch_error(int error) { return std::string("touch_file ERROR: ") + std::strerror(error); }

std::string time_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char buffer[64] = "";
  if (::localtime_r(&t, &local) == nullptr || ::asctime_r(&local, buffer) == nullptr) return "\n";
  return buffer;
}

}  // namespace

// Log lines made while the mutex is held, written when this goes: declared
// before the lock, it goes after it, so the log's locks are never taken under
// the cache's. Whether DEBUG lines pass is asked once, before the lock.
class SegmentFilesystemCache::HeldLog {
 public:
  HeldLog() : debug_(Log::is_enabled(Log::Debug, Log::kSegmentLibrary)) {}
  ~HeldLog() {
    try {
      for (const auto& [level, text] : lines_) Log::log_message(level, Log::kSegmentLibrary, text);
    } catch (...) {
      // Runs while an exception may be leaving the cache: a lost line, never a second exception.
    }
  }
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;

  bool debug() const { return debug_; }
  void debug_line(std::string text) {
    if (debug_) lines_.emplace_back(Log::Debug, std::move(text));
  }
  void error_line(std::string text) { lines_.emplace_back(Log::Error, std::move(text)); }

 private:
  const bool debug_;
  std::vector<std::pair<Log::Level, std::string>> lines_;
};

bool SegmentFilesystemCache::is_valid_key(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  if (key[0] == '.') return false;
  if (key == kStreamsFolder) return false;
  for (char c : key) {
    if (c == '/' || c == '\0') return false;
  }
  // Well-formed UTF-8: no stray continuation byte, no overlong form, no
  // surrogate, nothing above U+10FFFF.
  return is_valid_utf8(key);
}

void SegmentFilesystemCache::make_private_folder(Platform::FileSystem& files, const std::string& path,
                                                 const char* what) {
  // Made owner-only in the one call: never wider, not even until a chmod.
  const int error = files.make_directory(path, 0700);
  if (error == 0) return;
  if (error == EEXIST) {
    Platform::ItemInfo info;
    // A link that leads to no folder fails at the first use below it.
    if (files.item_info(path, info) == 0 &&
        (info.kind == Platform::ItemKind::Directory || info.kind == Platform::ItemKind::SymbolicLink)) {
      return;
    }
  }
  throw filesystem_error(what, path, error);
}

std::shared_ptr<SegmentFilesystemCache> SegmentFilesystemCache::create(std::shared_ptr<Platform::FileSystem> files,
                                                                       const std::string& root,
                                                                       std::uint64_t byte_limit) {
  return std::make_shared<SegmentFilesystemCache>(std::move(files), root, byte_limit);
}

SegmentFilesystemCache::SegmentFilesystemCache(std::shared_ptr<Platform::FileSystem> files, const std::string& root,
                                               std::uint64_t byte_limit)
    : files_(std::move(files)), root_(root), byte_limit_(byte_limit) {
  if (!files_) throw std::invalid_argument("SegmentFilesystemCache: no file system");
  make_private_folder(*files_, root_, "create_directory");
  const std::string streams = root_ + "/" + kStreamsFolder;
  make_private_folder(*files_, streams, "create_directory");

  // Downloads left behind by an earlier run (a crash) can never be committed.
  Platform::ItemInfo info;
  std::vector<std::string> leftovers;
  if (files_->item_info(streams, info) == 0 && info.kind == Platform::ItemKind::Directory &&
      files_->list_directory(streams, leftovers) == 0) {
    for (const std::string& name : leftovers) {
      const int error = remove_tree(*files_, streams + "/" + name);
      if (error != 0 && error != ENOENT) {
        Log::log_printf(Log::Error, Log::kSegmentLibrary, "SegmentFilesystemCache ERROR: %s", std::strerror(error));
      }
    }
  }
  populate_cache();
}

SegmentFilesystemCache::~SegmentFilesystemCache() {
  for (auto& [stream, path] : streams_) {
    close_stream(download_file(*stream));
    const int error = files_->remove_item(path);
    if (error != 0 && error != ENOENT) {
      Log::log_printf(Log::Error, Log::kSegmentLibrary, "~SegmentFilesystemCache ERROR: %s", std::strerror(error));
    }
  }
}

void SegmentFilesystemCache::populate_cache() {
  std::vector<Platform::DirectoryItem> items;
  const int error = files_->list_directory_items(root_, items);
  if (error != 0) throw filesystem_error("populate_cache", root_, error);
  // Plain insertion: after every entry of the same time, nearer the oldest
  // end. Taken newest first (stable: equal times keep the listing's order),
  // each entry belongs at the oldest end, so no insertion has to search.
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Platform::DirectoryItem& item = items[i];
    if (item.error != 0) throw filesystem_error("populate_cache", root_ + "/" + item.name, item.error);
    if (item.info.kind != Platform::ItemKind::File) continue;
    if (!is_valid_key(item.name)) {
      Log::log_printf(Log::Debug, Log::kSegmentLibrary, "populate_cache rejecting non-segment file: %s",
                      (root_ + "/" + item.name).c_str());
      continue;
    }
    order.emplace_back(item.info.modified_seconds, i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  MutexLock lock(mutex_);
  index_.get<ByKey>().reserve(index_.size() + order.size());
  auto& by_time = index_.get<ByTime>();
  // In time order the listing is read at random: each item would be a cache
  // miss, so items are fetched ahead, and a long name's text after them.
  constexpr std::size_t kItemAhead = 16;
  constexpr std::size_t kNameAhead = 8;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + kItemAhead < order.size()) __builtin_prefetch(&items[order[k + kItemAhead].second]);
    if (k + kNameAhead < order.size()) __builtin_prefetch(items[order[k + kNameAhead].second].name.data());
    const auto& [time, i] = order[k];
    SegmentCacheEntry entry;
    entry.key = std::move(items[i].name);
    entry.modification_time = time;
    entry.counted_size = items[i].info.size;
    const std::size_t before = index_.size();
    by_time.insert(by_time.end(), std::move(entry));
    if (index_.size() != before) current_byte_count_ += items[i].info.size;
  }
  const std::size_t count = index_.size();
  const std::uint64_t bytes = current_byte_count_;
  lock.unlock();
  Log::log_printf(Log::Debug, Log::kSegmentLibrary, "populate_cache cache file count: %u _current_byte_count: %lld",
                  static_cast<unsigned>(count), static_cast<long long>(bytes));
  evict_files();
}

void SegmentFilesystemCache::set_limit(std::uint64_t bytes) {
  byte_limit_.store(bytes);
  evict_files();
}

void SegmentFilesystemCache::subtract_counted(std::uint64_t bytes) {
  current_byte_count_ = bytes > current_byte_count_ ? 0 : current_byte_count_ - bytes;
}

void SegmentFilesystemCache::insert_at_front(SegmentCacheEntry entry) {
  // Before every entry of the same or an older time: among equal times the
  // earliest made is evicted first, and a time not older than the newest
  // entry makes this the newest.
  auto& by_time = index_.get<ByTime>();
  auto hint = by_time.lower_bound(entry.modification_time);
  by_time.insert(hint, std::move(entry));
}

void SegmentFilesystemCache::evict_files() {
  HeldLog log;
  MutexLock lock(mutex_);
  const std::uint64_t limit = byte_limit_.load();
  auto& by_time = index_.get<ByTime>();
  auto it = by_time.end();
  while (current_byte_count_ > limit && it != by_time.begin()) {
    --it;
    const SegmentCacheEntry& entry = *it;
    log.debug_line("evict_files file: \"" + entry.key + "\" refcount: " + std::to_string(entry.reference_count));
    if (entry.reference_count > 0) continue;
    // The file goes under the lock: a commit of the same key cannot come in
    // between its entry leaving the index and the file leaving the folder.
    const std::string path = root_ + "/" + entry.key;
    if (const int error = files_->remove_item(path); error != 0) {
      if (error == ENOENT) {
        log.error_line("evict_files ERROR: \"" + entry.key + "\" in cache but not in filesystem");
      } else {
        log.error_line(std::string("evict_files ERROR: ") + std::strerror(error));
      }
    } else if (log.debug()) {
      log.debug_line("evict_files removing file: \"" + entry.key + "\" " + time_text(entry.modification_time));
    }
    // Gone from disk either way: its counted bytes leave the total.
    subtract_counted(entry.counted_size);
    it = by_time.erase(it);
  }
  log.debug_line("evict_files: cache file count: " + std::to_string(static_cast<unsigned>(index_.size())) +
                 " _current_byte_count: " + std::to_string(current_byte_count_));
}

std::shared_ptr<std::ofstream> SegmentFilesystemCache::new_item() {
  const std::string name = boost::uuids::to_string(boost::uuids::random_generator()());
  const std::string streams = root_ + "/" + kStreamsFolder;
  const std::string path = streams + "/" + name;
  int error = 0;
  std::unique_ptr<Platform::WritableFile> file = files_->open_new_file(path, 0600, error);
  if (!file) {
    // The folders went behind our back: made again (errors ignored), once.
    files_->make_directory(root_, 0700);
    files_->make_directory(streams, 0700);
    file = files_->open_new_file(path, 0600, error);
  }
  if (!file) throw std::runtime_error("Unable to create a new segment cache item.");
  // Exactly owner-only, whatever the umask.
  if (files_->set_mode(path, 0600) != 0) {
    file->close();
    files_->remove_item(path);
    throw std::runtime_error("Unable to create a new segment cache item.");
  }
  std::shared_ptr<std::ofstream> stream = std::make_shared<DownloadFile>(std::move(file));
  MutexLock lock(mutex_);
  streams_.emplace(stream, path);
  return stream;
}

void SegmentFilesystemCache::discard_download(const std::shared_ptr<std::ofstream>& stream) {
  std::string path;
  {
    MutexLock lock(mutex_);
    auto it = streams_.find(stream);
    if (it == streams_.end()) return;
    path = it->second;
    streams_.erase(it);
  }
  download_file(*stream).close_file();
  files_->remove_item(path);
}

std::string SegmentFilesystemCache::commit(const std::string& key, const std::shared_ptr<std::ofstream>& stream) {
  Log::log_printf(Log::Debug, Log::kSegmentLibrary, "SegmentFilesystemCache::commit key: \"%s\"", key.c_str());
  const std::string download = download_path(stream);
  if (!is_valid_key(key)) {
    discard_download(stream);
    throw std::invalid_argument("SegmentFilesystemCache::commit: invalid key");
  }
  const std::int64_t written = finish_download(*stream);
  if (written < 0) {
    Log::log_printf(Log::Error, Log::kSegmentLibrary, "commit ERROR: unable to write \"%s\"", download.c_str());
    discard_download(stream);
    throw std::runtime_error("SegmentFilesystemCache::commit: unable to write " + download);
  }

  const std::string path = root_ + "/" + key;
  bool grew = false;
  {
    HeldLog log;
    MutexLock lock(mutex_);
    const bool existed = place_download(stream, download, path);
    const FileFacts facts = file_facts_or_throw(*files_, path, "SegmentFilesystemCache::commit");
    if (existed && !facts.regular) {
      throw std::runtime_error("SegmentFilesystemCache::commit: not a regular file: " + path);
    }
    if (!existed && facts.size != static_cast<std::uint64_t>(written)) {
      // Fewer bytes reached the disk than were written: never a segment.
      // Nobody else can have seen it: it is not indexed, and the mutex keeps
      // other commits of the key out.
      log.error_line("commit ERROR: unable to write \"" + download + "\"");
      files_->remove_item(path);
      throw std::runtime_error("SegmentFilesystemCache::commit: unable to write " + download);
    }
    grew = index_committed(key, path, existed, facts.size, facts.mtime, log);
  }
  if (grew) evict_files();
  return path;
}

std::string SegmentFilesystemCache::download_path(const std::shared_ptr<std::ofstream>& stream) const {
  MutexLock lock(mutex_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) {
    throw std::invalid_argument("SegmentFilesystemCache::commit: stream not open in this cache");
  }
  return it->second;
}

std::int64_t SegmentFilesystemCache::finish_download(std::ofstream& stream) {
  // A failed write (a full disk) must never be indexed as a complete segment:
  // check the stream before and after closing; commit then checks the bytes
  // that reached disk against the count returned here.
  bool written_ok = stream.good();
  std::streamoff written = -1;
  if (written_ok) {
    stream.flush();
    written_ok = stream.good();
    if (written_ok) written = stream.tellp();
  }
  written_ok = close_stream(download_file(stream)) && written_ok && written >= 0;
  return written_ok ? static_cast<std::int64_t>(written) : -1;
}

bool SegmentFilesystemCache::place_download(const std::shared_ptr<std::ofstream>& stream,
                                            const std::string& download, const std::string& path) {
  // Whatever is already at the key stays: the download never replaces it.
  int error = files_->rename_no_replace(download, path);
  const bool existed = error == EEXIST;
  if (existed) error = files_->remove_item(download);
  streams_.erase(stream);
  if (error != 0) {
    files_->remove_item(download);
    throw fs::filesystem_error("SegmentFilesystemCache::commit", fs::path(download), fs::path(path),
                               std::error_code(error, std::generic_category()));
  }
  return existed;
}

bool SegmentFilesystemCache::index_committed(const std::string& key, const std::string& path, bool existed,
                                             std::uint64_t size, std::int64_t mtime, HeldLog& log) {
  auto& by_key = index_.get<ByKey>();
  auto found = by_key.find(key);
  std::int32_t references = 1;
  if (found != by_key.end()) {
    if (existed) {
      // Each committing caller owns one reference, also when another
      // download of the same id got here first.
      ++found->reference_count;
      return false;
    }
    // The indexed file had vanished; the new download replaces it.
    references = found->reference_count + 1;
    subtract_counted(found->counted_size);
    by_key.erase(found);
  }
  // The entry's time is now. A download written within this second has it
  // already (the time is kept in whole seconds), so the disk is spared a write.
  const std::int64_t now = std::time(nullptr);
  if (mtime != now) {
    if (const int error = set_time(*files_, path, now); error != 0) {
      log.error_line(touch_error(error));
    } else {
      mtime = now;
    }
  }
  SegmentCacheEntry entry;
  entry.key = key;
  entry.modification_time = mtime;
  entry.reference_count = references;
  entry.counted_size = size;
  insert_at_front(std::move(entry));
  current_byte_count_ += size;
  return true;
}

std::string SegmentFilesystemCache::add_reference(const std::string& key) {
  Log::log_printf(Log::Debug, Log::kSegmentLibrary, "SegmentFilesystemCache::add_reference key: \"%s\"",
                  key.c_str());
  if (!is_valid_key(key)) return std::string();
  const std::string path = root_ + "/" + key;
  if (!exists_no_follow(*files_, path)) {
    Log::log_printf(Log::Debug, Log::kSegmentLibrary, "add_reference file: \"%s\" not in file system", path.c_str());
    return std::string();
  }
  HeldLog log;
  MutexLock lock(mutex_);
  auto& by_key = index_.get<ByKey>();
  auto found = by_key.find(key);
  if (found == by_key.end()) {
    log.debug_line("add_reference file: \"" + path + "\" not in cache");
    return std::string();
  }
  ++found->reference_count;
  log.debug_line("add_reference file: \"" + key + "\" refcount: " + std::to_string(found->reference_count));
  return path;
}

void SegmentFilesystemCache::remove_reference(const std::string& key) {
  Log::log_printf(Log::Debug, Log::kSegmentLibrary, "SegmentFilesystemCache::remove_reference key: \"%s\"",
                  key.c_str());
  if (!is_valid_key(key)) return;
  const std::string path = root_ + "/" + key;
  {
    HeldLog log;
    MutexLock lock(mutex_);
    auto& by_key = index_.get<ByKey>();
    auto found = by_key.find(key);
    // Checked under the mutex, so a commit of the same key cannot come in
    // between and have its fresh entry dropped below.
    if (!exists_no_follow(*files_, path)) {
      log.error_line("remove_reference ERROR: \"" + key + "\" not in file system");
      // A vanished file leaves the index; otherwise its bytes would stay
      // counted for ever while it is referenced.
      if (found != by_key.end()) {
        subtract_counted(found->counted_size);
        by_key.erase(found);
      }
      return;
    }
    if (found == by_key.end()) {
      log.error_line("remove_reference ERROR: \"" + key + "\" not in cache");
      return;
    }
    if (found->reference_count <= 0) return;
    if (--found->reference_count > 0) return;

    // Last reference gone: the file becomes the newest entry.
    SegmentCacheEntry entry = *found;
    by_key.erase(found);
    if (const int error = set_time(*files_, path, std::time(nullptr)); error != 0) log.error_line(touch_error(error));
    FileFacts facts;
    int error = 0;
    if (file_facts(*files_, path, facts, error)) entry.modification_time = facts.mtime;
    insert_at_front(std::move(entry));
  }
  evict_files();
}

void SegmentFilesystemCache::touch_file(const std::string& path) const {
  if (const int error = set_time(*files_, path, std::time(nullptr)); error != 0) {
    Log::log_message(Log::Error, Log::kSegmentLibrary, touch_error(error));
  }
}

void SegmentFilesystemCache::clear() {
  std::vector<Platform::DirectoryItem> items;
  if (const int error = files_->list_directory_items(root_, items); error != 0) {
    Log::log_printf(Log::Error, Log::kSegmentLibrary, "clear ERROR: %s", std::strerror(error));
    return;
  }
  for (const Platform::DirectoryItem& item : items) {
    if (item.error != 0 || item.info.kind != Platform::ItemKind::File) continue;
    MutexLock lock(mutex_);
    auto& by_key = index_.get<ByKey>();
    auto found = by_key.find(item.name);
    if (found != by_key.end() && found->reference_count <= 0) {
      subtract_counted(found->counted_size);
      by_key.erase(found);
    }
  }
}

std::uint64_t SegmentFilesystemCache::byte_count() const {
  MutexLock lock(mutex_);
  return current_byte_count_;
}

std::size_t SegmentFilesystemCache::entry_count() const {
  MutexLock lock(mutex_);
  return index_.size();
}

}  // namespace Vantrel
