// Commands the helper runs (package installer, receipt removal, vendor
// installers, uninstaller packages) and the progress query.
#include "keldrin/HelperDispatch.h"
#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"

namespace Vantrel::Keldrin {
namespace {

inline constexpr const char* kVendorInstallerExecutable = "/Contents/MacOS/osx-x86_64";
inline constexpr const char* kChildPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The whole environment of a child: nothing is inherited from the helper.
// USER, LOGNAME and HOME name `user` (empty when the user is unknown).
std::vector<std::string> child_environment(const std::optional<Platform::UserRecord>& user) {
  std::string name = user ? user->name : std::string();
  std::string home = user ? user->home : std::string();
  return {kChildPath, "USER=" + name, "LOGNAME=" + name, "HOME=" + home, "LANG=C.UTF-8"};
}

std::vector<std::string> caller_environment(HelperEnvironment& env, const Caller& caller) {
  return child_environment(env.users->user(caller.uid));
}

std::vector<std::string> own_environment(HelperEnvironment& env) {
  auto root = env.users->user(0);
  if (!root) root = Platform::UserRecord{0, 0, "root", "/root"};
  return child_environment(root);
}

// Package and installer paths go to option parsers: absolute and clean only,
// so none can pass for an option.
bool acceptable_program_argument(const std::optional<std::string>& path, const char* what) {
  if (!path) return false;
  if (is_clean_absolute_path(*path)) return true;
  helperLog(HelperLogLevel::kWarning, "refused %s that is not a clean absolute path", what);
  return false;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// ^[A-Za-z0-9][A-Za-z0-9._-]{0,254}$: cannot start like an option.
bool is_package_id(std::string_view id) {
  if (id.empty() || id.size() > 255 || !is_alnum(id.front())) return false;
  for (char c : id) {
    if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

namespace {

std::vector<std::string> installer_arguments(const HelperConfig& config, const std::string& package) {
  switch (config.installer_style) {
    case InstallerStyle::kInstaller:
      return {"-verboseR", "-pkg", package, "-target", "/"};
    case InstallerStyle::kApt:
      return {"-y", "-q", "-o", "APT::Status-Fd=1", "install", package};
    case InstallerStyle::kDpkg:
      break;
  }
  return {"--status-fd", "1", "--install", package};
}

// Runs the command; the reply code is its wait status, or -1 when it could
// not be started or was killed at the time limit.
std::int64_t run_command(HelperEnvironment& env, const std::string& program, std::vector<std::string> arguments,
                         std::vector<std::string> environment, const Platform::OutputPieceHandler& on_output) {
  Platform::ChildSpec spec;
  spec.program = program;
  spec.arguments = std::move(arguments);
  spec.environment = std::move(environment);
  spec.time_limit = env.config.child_time_limit;
  auto outcome = env.children->run(spec, on_output);
  if (!outcome.started) {
    helperLog(HelperLogLevel::kError, "could not start %s (errno %d)", program.c_str(), outcome.error);
    return kHelperFailed;
  }
  if (outcome.timed_out) {
    helperLog(HelperLogLevel::kError, "%s ran past its time limit and was killed", program.c_str());
    return kHelperFailed;
  }
  return outcome.wait_status;
}

}  // namespace

HelperReply handleGetPercentCompleted(HelperEnvironment& env, const HelperDictionary& request, const Caller&) {
  auto id = get_string(request, kVantrelHelperToolProgressGUID);
  if (!id) return HelperReply{kHelperFailed, std::nullopt, {}};
  HelperReply reply{0, std::nullopt, {}};
  if (!id->empty()) reply.percent_completed = env.progress.fraction(*id);
  return reply;
}

HelperReply handleInstaller(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto package = get_string(request, kVantrelHelperToolPkgPath);
  if (!acceptable_program_argument(package, "package path")) return HelperReply{kHelperFailed, std::nullopt, {}};
  std::string id = get_string(request, kVantrelHelperToolProgressGUID).value_or("");
  std::uint64_t token = id.empty() ? 0 : env.progress.begin(id);
  auto on_output = [&](std::string_view piece) {
    if (id.empty()) return;
    if (auto fraction = parse_progress_piece(piece)) env.progress.store(id, token, *fraction);
  };
  HelperReply reply{0, std::nullopt, {}};
  try {
    reply.code = run_command(env, env.config.installer, installer_arguments(env.config, *package),
                             caller_environment(env, caller), on_output);
  } catch (...) {
    if (!id.empty()) env.progress.end(id, token);
    throw;
  }
  if (!id.empty()) {
    // The entry goes once the reply is out, so a caller polling until the
    // reply arrives still sees the last fraction.
    InstallerProgress* progress = &env.progress;
    reply.after_reply = [progress, id, token] { progress->end(id, token); };
  }
  return reply;
}

HelperReply handleForgetPkg(HelperEnvironment& env, const HelperDictionary& request, const Caller&) {
  auto id = get_string(request, kVantrelHelperToolPkgID);
  if (!id) return HelperReply{kHelperFailed, std::nullopt, {}};
  if (!is_package_id(*id)) {
    helperLog(HelperLogLevel::kWarning, "refused a package id that is not a plain identifier");
    return HelperReply{kHelperFailed, std::nullopt, {}};
  }
  if (env.config.pkgutil.empty()) {
    // Debian keeps no receipts apart from the package database.
    helperLog(HelperLogLevel::kWarning, "forgetting a package receipt is not available here");
    return HelperReply{kHelperFailed, std::nullopt, {}};
  }
  return HelperReply{run_command(env, env.config.pkgutil, {"--forget", *id}, own_environment(env), {}),
                     std::nullopt, {}};
}

HelperReply handleBitRockInstaller(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto bundle = get_string(request, kVantrelHelperToolBitRockInstallerPath);
  if (!acceptable_program_argument(bundle, "installer path")) return HelperReply{kHelperFailed, std::nullopt, {}};
  std::string program = strip_trailing_slash(*bundle) + kVendorInstallerExecutable;
  return HelperReply{run_command(env, program, {"--mode", "unattended"}, caller_environment(env, caller), {}),
                     std::nullopt, {}};
}

HelperReply handleExecuteUninstaller(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller) {
  auto package = get_string(request, kVantrelHelperToolUninstallerPath);
  if (package && acceptable_program_argument(package, "uninstaller path")) {
    run_command(env, env.config.installer, installer_arguments(env.config, *package),
                caller_environment(env, caller), {});
  }
  return HelperReply{kHelperRemovalFailed, std::nullopt, {}};
}

}  // namespace Vantrel::Keldrin
