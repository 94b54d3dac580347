#include "platform/defaults/DefaultsDomain.h"
#include "platform/paths/FolderRoots.h"
#include "base/JsonText.h"
#include "base/Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Vantrel::Platform {
namespace {

// A settings file bigger than this is not ours; reading it whole would only
// waste memory.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr int kMaxFileDepth = 200;

// Serialises writers inside this process; the file lock does the same across
// processes. Taken before the file lock.
Mutex g_write_mutex;

Mutex g_state_mutex;  // a leaf lock
// Made on first use and never destroyed: nothing of it runs at start-up or exit.
std::map<std::string, Json::Value>& registered_defaults() REQUIRES(g_state_mutex) {
  static auto* const registered = new std::map<std::string, Json::Value>;
  return *registered;
}

bool valid_domain(const std::string& domain) {
  if (domain.empty() || domain.size() > 255 || domain[0] == '.') return false;
  for (char c : domain) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Unreadable: the file is there but could not be read this time (no access,
// no descriptor left, an I/O error); it may well be fine.
enum class FileState { Missing, Valid, Corrupt, Unreadable };

// Reads the domain file's bytes into `text`.
FileState read_text(const std::string& path, std::string& text) {
  text.clear();
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.fd < 0) {
    if (errno == ENOENT) return FileState::Missing;
    return errno == ELOOP ? FileState::Corrupt : FileState::Unreadable;  // ELOOP: a symbolic link
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return FileState::Unreadable;
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) return FileState::Corrupt;
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileState::Unreadable;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxFileBytes)) return FileState::Corrupt;
  }
  return FileState::Valid;
}

// Reads the domain file. `out` is the object (empty unless Valid).
FileState read_file(const std::string& path, Json::Value& out) {
  out = Json::Value(Json::objectValue);
  std::string text;
  const FileState state = read_text(path, text);
  if (state != FileState::Valid) return state;
  std::optional<Json::Value> parsed = parse_defaults_text(text);
  if (!parsed) return FileState::Corrupt;
  out = std::move(*parsed);
  return FileState::Valid;
}

// Settings are read each time a client session starts; parsing the same
// bytes again was most of that. Each thread keeps the last file it parsed
// (when it is small) and parses again only when the bytes differ, so a change
// on disk is always seen.
struct ParsedFile {
  std::string path;
  std::string text;
  Json::Value object{Json::objectValue};
};
constexpr size_t kMaxCachedBytes = 64 * 1024;
thread_local ParsedFile t_last_parsed;

// Calls `use` with the domain file's object (empty unless it is a valid
// file) and returns what it returns. A big file's object lives for the call.
template <typename Use>
auto with_object(const std::string& path, Use use) {
  std::string text;
  if (read_text(path, text) != FileState::Valid) return use(Json::Value(Json::objectValue));
  ParsedFile& last = t_last_parsed;
  if (last.path == path && last.text == text) return use(last.object);
  std::optional<Json::Value> parsed = parse_defaults_text(text);
  Json::Value object = parsed ? std::move(*parsed) : Json::Value(Json::objectValue);
  if (text.size() > kMaxCachedBytes) return use(object);
  last.path = path;
  last.text = std::move(text);
  last.object = std::move(object);
  return use(last.object);
}

void make_folder(const std::string& folder) {
  // Parents first; each level that is missing is made private to the user.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error(errno_text("cannot create settings folder", part));
  }
}

void write_all(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(errno_text("cannot write settings file", path));
    done += static_cast<size_t>(n);
  }
}

// Replaces the file with `object`: a temporary file beside it, flushed, then
// renamed over it, so readers see either the old or the new file.
void replace_file(const std::string& folder, const std::string& path, const Json::Value& object) {
  const std::string text = indented_json(object) + "\n";

  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  Fd file(::mkostemp(name.data(), O_CLOEXEC));
  if (file.fd < 0) throw std::runtime_error(errno_text("cannot create settings file in", folder));
  temp.assign(name.data());
  try {
    if (::fchmod(file.fd, 0600) != 0) throw std::runtime_error(errno_text("cannot set mode of", temp));
    write_all(file.fd, text, temp);
    if (::fsync(file.fd) != 0) throw std::runtime_error(errno_text("cannot flush", temp));
    if (::rename(temp.c_str(), path.c_str()) != 0)
      throw std::runtime_error(errno_text("cannot replace settings file", path));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

// Holds the process mutex and the cross-process lock for one domain.
class SCOPED_CAPABILITY WriteLock {
 public:
  WriteLock(const std::string& folder, const std::string& path) ACQUIRE(g_write_mutex) : guard_(g_write_mutex) {
    make_folder(folder);
    const std::string lock_path = path + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::runtime_error(errno_text("cannot open settings lock", lock_path));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw std::runtime_error(errno_text("cannot lock settings", lock_path));
      }
    }
  }
  ~WriteLock() RELEASE() { ::close(fd_); }  // closing releases the file lock
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  MutexLock guard_;
  int fd_ = -1;
};

// Under the write lock: read, change, write back.
template <typename Change>
void update(const std::string& folder, const std::string& path, Change change) {
  WriteLock lock(folder, path);
  Json::Value object;
  const FileState state = read_file(path, object);
  // Writing now would replace settings that were only out of reach.
  if (state == FileState::Unreadable) throw std::runtime_error(errno_text("cannot read settings file", path));
  if (!change(object)) return;
  if (state == FileState::Corrupt) {
    // Keep what the user had rather than overwrite it.
    const std::string aside = path + ".corrupt";
    ::rename(path.c_str(), aside.c_str());
  }
  replace_file(folder, path, object);
}

}  // namespace

DefaultsDomain::DefaultsDomain(std::string folder, std::string domain)
    : folder_(std::move(folder)), domain_(std::move(domain)) {
  if (!valid_domain(domain_)) throw std::invalid_argument("invalid settings domain name: " + domain_);
  if (folder_.empty()) throw std::invalid_argument("no settings folder");
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  file_ = (folder_ == "/" ? std::string() : folder_) + "/" + domain_ + ".json";
}

std::optional<Json::Value> DefaultsDomain::get(const std::string& key) const {
  return with_object(file_, [&](const Json::Value& object) -> std::optional<Json::Value> {
    const Json::Value* found = object.find(key.data(), key.data() + key.size());
    if (found == nullptr) return std::nullopt;
    return *found;
  });
}

Json::Value DefaultsDomain::get_or_store(const std::string& key, const Json::Value& value) const {
  if (std::optional<Json::Value> found = get(key)) return *found;
  Json::Value result = value;
  update(folder_, file_, [&](Json::Value& object) {
    if (object.isMember(key)) {  // another writer came first
      result = object[key];
      return false;
    }
    object[key] = value;
    return true;
  });
  return result;
}

void DefaultsDomain::set(const std::string& key, const Json::Value& value) const {
  update(folder_, file_, [&](Json::Value& object) {
    object[key] = value;
    return true;
  });
}

bool DefaultsDomain::remove(const std::string& key) const {
  bool removed = false;
  update(folder_, file_, [&](Json::Value& object) {
    removed = object.removeMember(key, nullptr);
    return removed;
  });
  return removed;
}

Json::Value DefaultsDomain::all() const {
  return with_object(file_, [](const Json::Value& object) { return object; });
}

std::string defaults_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const std::string home = account_home();
  if (home.empty()) return {};
  return (home == "/" ? std::string() : home) + "/.config";
}

void register_default(const std::string& key, const Json::Value& value) {
  MutexLock lock(g_state_mutex);
  registered_defaults()[key] = value;
}

std::optional<Json::Value> registered_default(const std::string& key) {
  MutexLock lock(g_state_mutex);
  auto it = registered_defaults().find(key);
  if (it == registered_defaults().end()) return std::nullopt;
  return it->second;
}

std::optional<Json::Value> parse_defaults_text(const std::string& text) {
  std::optional<Json::Value> value = parse_json(text, JsonParseMode::RelaxedWhole, kMaxFileDepth);
  if (!value || !value->isObject()) return std::nullopt;
  return value;
}

int64_t defaults_integer_value(const Json::Value& value) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isInt64()) return value.asInt64();
  if (value.isUInt64()) return INT64_MAX;  // only values above the signed range get here
  if (value.isDouble()) {
    const double d = value.asDouble();
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  if (value.isString()) {
    const std::string text = value.asString();
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate toward the sign so INT64_MIN is reachable; clamp on overflow.
    int64_t result = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const int digit = text[i] - '0';
      if (!negative) {
        if (result > (INT64_MAX - digit) / 10) return INT64_MAX;
        result = result * 10 + digit;
      } else {
        if (result < (INT64_MIN + digit) / 10) return INT64_MIN;
        result = result * 10 - digit;
      }
    }
    return result;
  }
  return 0;
}

}  // namespace Vantrel::Platform
