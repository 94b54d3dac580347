#pragma once
// Writing below a folder that others may prepare (a shared server folder, a
// sandbox): the folder itself must be the caller's own (or root's), written
// by no other account, and is opened only as such, never through a link at
// its own name; everything below it is reached one level at a time from its
// descriptor, never through a link, so nothing is made, written or renamed
// outside it. Files there are opened without waiting (a FIFO or a device may
// stand in a file's place) and kept only when they are regular files.
//
// The path to such a folder is walked from `/` one name at a time, each
// folder on the way opened from the one before it and checked through its
// descriptor. A ".." in the path is refused: after a link it would lead
// elsewhere than it reads. A link on the way (never at the folder's own name)
// is followed by reading it and walking its target the same way, so the
// checks apply to the folders the walk really passes through: each folder a
// name is looked up in must belong to the user or root and be writable by no
// other account unless it is sticky (then others may add names but not
// change the user's), and a link in such a sticky folder is followed only
// when it is the user's or the folder owner's, as the kernel follows links
// there. Otherwise another account could change where the path leads between
// one use and the next.
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::Platform::folderwalk {

// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes it; false when the close reported an error.
  bool reset();
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Why an open was refused: a link in the way, something that is not a file
// (a FIFO, a device, a socket, a folder) in a file's place (or not a folder
// in a folder's), a folder of another account, one other accounts may write,
// a ".." in the path, a folder above it (or a link on the way) that other
// accounts control, no descriptor left for an open on the way (which says
// nothing of what is there), or anything else. Compares equal to its kind.
struct Refusal {
  enum Kind {
    None,
    Link,
    NotAFile,
    NotOwn,
    OthersWrite,
    DotDot,
    AboveNotOwn,
    AboveOthersWrite,
    AboveLink,
    Descriptors,
    Other
  };
  Refusal(Kind k = Other) : kind(k) {}  // NOLINT: a kind is a refusal
  bool operator==(Kind k) const { return kind == k; }
  Kind kind;
  // For the Above kinds: the folder (or link) at fault, as the walk found it.
  std::filesystem::path above;
};

// EMFILE or ENFILE: the process, or the system, has no descriptor left.
inline bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// A folder openOwnFolder made: the folder it was made in, its name there and
// which folder it is.
struct MadeFolder {
  Fd in;
  std::string name;
  dev_t device;
  ino_t inode;
};
using MadeFolders = std::vector<MadeFolder>;  // outermost first
// Removes those of `made` still at their names and empty, deepest first,
// from the folders they were made in: never one that took a made one's place
// (a folder moved away is left where it went).
void removeMadeFolders(const MadeFolders& made);

// `folder` made where missing (as walked above: links on the way followed,
// every folder checked) and opened, only as a folder owned by the caller or
// root that no other account may write: a ".." in `folder`, a folder above it
// that fails the check above, a link at its own name, anything but a folder,
// another account's folder or one others may write is refused, why going to
// `refusal` when given. The folders this made go to `made` when given.
Fd openOwnFolder(const std::filesystem::path& folder, MadeFolders* made = nullptr, Refusal* refusal = nullptr);
// The same for a folder only read from: never made.
Fd openOwnFolderIfThere(const std::filesystem::path& folder, Refusal* refusal = nullptr);
// What the user is told of `folder` refused as a folder of their own, naming
// it and why; empty for a refusal that says nothing of it (Descriptors, Other).
std::string folderRefusal(const std::filesystem::path& folder, const Refusal& why);

// The folder `relative` below the folder open on `from`, one level at a time,
// never following a link. With `made` given, missing levels are made and
// their paths (relative to `from`) appended, outermost first. An absolute
// path, "..", a link or anything but a folder on the way refuses it; why goes
// to `refusal` when given. "" and "." are `from` itself.
Fd openBelow(int from, const std::filesystem::path& relative, std::vector<std::filesystem::path>* made = nullptr,
             Refusal* refusal = nullptr);

// Opens the regular file `name` in the folder open on `folder` with `flags`,
// never through a link there and never waiting on what is there: a FIFO, a
// device or anything else that is not a regular file is refused. Empty on
// failure, with errno as the open left it; why goes to `refusal` when given.
Fd openFileIn(int folder, const std::string& name, int flags, unsigned mode = 0600, Refusal* refusal = nullptr);

// The same for a file the user named by its path (a file chosen to upload, a
// scenario): links on its way, its own included, are followed.
Fd openNamedFile(const std::filesystem::path& path, int flags, Refusal* refusal = nullptr);

// Appends what is left of the open file `fd` to `text`; false on a read error
// or when more than `limit` bytes would be read.
bool readRest(int fd, std::string& text, size_t limit);

// The names a file takes beside one of its name: n = 0 is `name` itself,
// then "take (1).wav", "take (2).wav", ... (the stem shortened where the
// number would make the name too long for a folder).
std::string numberedName(const std::filesystem::path& name, int n);
inline constexpr int kMaxNumberedNames = 10000;

}  // namespace Vantrel::Platform::folderwalk
