#pragma once
// File changes made with root rights inside trusted folders, resolved so that
// a path given by a client can never leave its folder.
//
// Every path is given as a trusted `root` and a `relative` part below it.
// The root is either a path (an absolute folder from the helper's
// configuration, which only root can change; symbolic links in it are
// followed), opened by each call, or a folder opened once by open_folder (one
// a user can change, such as the caller's home), used as it was when opened.
// The relative part is non-empty, components separated by single "/", none
// of them empty, "." or "..". It is resolved beneath the root without following any symbolic link and without
// crossing into another mount; a link or mount point met on the way makes the
// call fail. Each call acts on the descriptors it resolved, never on the path
// again. Results are 0 on success or -1 with `error` set to an errno value.
//
// A hard link may lead to a file anywhere on the same file system, whatever
// folder its name is in. So the calls that change or remove an existing entry
// take `owner`: when it is set, an entry other than a directory that has more
// than one link is refused (EPERM) unless `owner` owns it. The check is made
// on the resolved descriptor the change then uses.
//
// All methods may be called from any thread at the same time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Vantrel::Platform {

struct FsResult {
  int result = 0;  // 0 or -1
  int error = 0;   // errno value when result is -1

  static FsResult ok() { return {}; }
  static FsResult failed(int error) { return {-1, error}; }
};

enum class EntryKind { kDirectory, kOther };

// A folder held open by open_folder. Opaque; shared by the calls that use it.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
};

// Where a call's relative part starts: a path, or a folder held open (then
// the path is not used).
struct Root {
  // Implicit: a configured folder's path is a root as it stands.
  Root(std::string at) : path(std::move(at)) {}
  explicit Root(std::shared_ptr<const OpenFolder> opened) : folder(std::move(opened)) {}

  std::string path;
  std::shared_ptr<const OpenFolder> folder;
};

class RootFileSystem {
 public:
  virtual ~RootFileSystem() = default;

  // Opens the folder at `path` (absolute) once, for use as a root. No
  // symbolic link may be met anywhere in the path (ELOOP). With `owner` set,
  // a folder another user owns fails with EPERM; the owner is read from the
  // opened folder, so what is checked is what the calls then work below.
  // Null with `error` set on failure.
  virtual std::shared_ptr<const OpenFolder> open_folder(const std::string& path, std::optional<std::uint32_t> owner,
                                                        int& error) = 0;

  // Creates the directory with `mode` (already masked by the caller; the
  // process umask applies). An existing entry fails with EEXIST.
  virtual FsResult make_directory(const Root& root, const std::string& relative, unsigned mode) = 0;

  // Copies the regular file src to a new file dst (created exclusively, never
  // through a link). Data always; with `copy_metadata` also the permission
  // bits (masked to 0777) and the access and modification times. On failure
  // a destination created by this call is removed again.
  virtual FsResult copy_file(const Root& src_root, const std::string& src_relative,
                             const Root& dst_root, const std::string& dst_relative,
                             bool copy_metadata) = 0;

  // Removes one entry: a file, a symbolic link (the link itself) or an empty
  // directory. A directory that is a mount point fails with EXDEV.
  virtual FsResult remove(const Root& root, const std::string& relative,
                          std::optional<std::uint32_t> owner) = 0;

  // Removes the entry and, for a directory, everything below it, entries
  // before their folder. Links are removed as links. The walk re-checks each
  // directory's device and inode after opening it and fails (leaving what it
  // has not yet removed) on a mount point, a swapped entry or a tree deeper
  // than kMaxTreeDepth. `owner` applies to the entry itself (not to what a
  // folder holds: removing one name of a linked file leaves the others).
  virtual FsResult remove_tree(const Root& root, const std::string& relative,
                               std::optional<std::uint32_t> owner) = 0;

  // Sets the permission bits (already masked by the caller). A final link fails (ELOOP).
  virtual FsResult change_mode(const Root& root, const std::string& relative, unsigned mode,
                               std::optional<std::uint32_t> owner) = 0;

  // Sets owner and group; (uid_t)-1 / (gid_t)-1 leave one unchanged. A final
  // link fails (ELOOP): links are never followed.
  virtual FsResult change_owner(const Root& root, const std::string& relative,
                                std::uint32_t uid, std::uint32_t gid, std::optional<std::uint32_t> owner) = 0;

  // What the entry is, without following a final link; nullopt when it cannot
  // be examined (missing, or a link or mount on the way).
  virtual std::optional<EntryKind> entry_kind(const Root& root, const std::string& relative) = 0;
};

inline constexpr int kMaxTreeDepth = 64;

}  // namespace Vantrel::Platform
