// The five file operations. Each takes its path below an allowed root, never
// follows a symbolic link and answers with 0 or -1. A file with more than one
// link is changed or deleted only for its owner (or root): its other names may
// lie outside every allowed root.
#include "keldrin/HelperDispatch.h"
#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"

namespace Vantrel::Keldrin {
namespace {

// Copy flags the helper honours. Data is always copied; the new file is
// always created exclusively and never through a link (what EXCL and the
// NOFOLLOW flags ask); STAT also copies the permission bits and times. Every
// other flag (ACLs, extended attributes, recursion, move, unlink, clone) is
// ignored.
inline constexpr std::int64_t kCopyFileStat = 1 << 1;

// Permission bits only: no set-id or sticky bit is ever set for a client.
inline constexpr std::int64_t kModeMask = 0777;

std::int64_t outcome(const char* what, const std::string& path, const Platform::FsResult& result) {
  if (result.result != 0) helperLog(HelperLogLevel::kWarning, "%s %s failed (errno %d)", what, path.c_str(), result.error);
  return result.result;
}

// The path argument placed below an allowed root, or nullopt (and a log line).
std::optional<LocatedPath> allowed_path(const HelperEnvironment& env, const Caller& caller,
                                       const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto placed = env.locate(caller, *path);
  if (!placed) helperLog(HelperLogLevel::kWarning, "refused path outside the allowed folders: %s", path->c_str());
  return placed;
}

HelperReply reply(std::int64_t code) { return HelperReply{code, std::nullopt, {}}; }

unsigned requested_mode(const HelperDictionary& request) {
  return static_cast<unsigned>(get_int64(request, kVantrelHelperToolFileMode).value_or(0) & kModeMask);
}

}  // namespace

HelperReply handleMkDir(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto path = get_string(request, kVantrelHelperToolSrcPath);
  auto placed = allowed_path(env, caller, path);
  if (!placed) return reply(kHelperFailed);
  return reply(outcome("mkdir", *path, env.files->make_directory(placed->root, placed->relative, requested_mode(request))));
}

HelperReply handleCopyFile(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto source = get_string(request, kVantrelHelperToolSrcPath);
  auto target = get_string(request, kVantrelHelperToolDstPath);
  if (!source || !target) return reply(kHelperFailed);
  auto from = allowed_path(env, caller, source);
  auto to = allowed_path(env, caller, target);
  if (!from || !to) return reply(kHelperFailed);
  auto flags = get_int64(request, kVantrelHelperToolCopyFileFlags).value_or(0) & 0xffffffff;
  return reply(outcome("copy to", *target,
                       env.files->copy_file(from->root, from->relative, to->root, to->relative,
                                            (flags & kCopyFileStat) != 0)));
}

HelperReply handleDeleteFile(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto path = get_string(request, kVantrelHelperToolSrcPath);
  auto placed = allowed_path(env, caller, path);
  if (!placed) return reply(kHelperFailed);
  if (get_bool(request, kVantrelHelperToolDeleteRecursive).value_or(false)) {
    return reply(outcome("delete tree", *path, env.files->remove_tree(placed->root, placed->relative, caller.linked_file_owner())));
  }
  return reply(outcome("delete", *path, env.files->remove(placed->root, placed->relative, caller.linked_file_owner())));
}

HelperReply handleChmod(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto path = get_string(request, kVantrelHelperToolSrcPath);
  auto placed = allowed_path(env, caller, path);
  if (!placed) return reply(kHelperFailed);
  return reply(outcome("chmod", *path, env.files->change_mode(placed->root, placed->relative, requested_mode(request),
                                                           caller.linked_file_owner())));
}

HelperReply handleChown(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto path = get_string(request, kVantrelHelperToolSrcPath);
  // Both ids are required: a missing one would otherwise hand the file to root.
  auto uid = get_int64(request, kVantrelHelperToolUserID);
  auto gid = get_int64(request, kVantrelHelperToolGroupID);
  if (!uid || !gid) return reply(kHelperFailed);
  auto placed = allowed_path(env, caller, path);
  if (!placed) return reply(kHelperFailed);
  return reply(outcome("chown", *path,
                       env.files->change_owner(placed->root, placed->relative,
                                               static_cast<std::uint32_t>(*uid & 0xffffffff),
                                               static_cast<std::uint32_t>(*gid & 0xffffffff),
                                               caller.linked_file_owner())));
}

}  // namespace Vantrel::Keldrin
