#pragma once
// Request dispatch: which of the eleven operations a request names, where it
// runs, and carrying it out to exactly one reply code.
#include <optional>
#include <string>
#include <string_view>

#include "keldrin/HelperEnvironment.h"
#include "keldrin/HelperMessage.h"

namespace Vantrel::Keldrin {

enum class HelperOperation {
  kMkDir,
  kCopyFile,
  kDeleteFile,
  kChmod,
  kChown,
  kGetPercentCompleted,
  kInstaller,
  kForgetPkg,
  kBitRockInstaller,
  kUninstall,
  kExecuteUninstaller,
};

// The operation named by kVantrelHelperToolRequest (exact, case-sensitive
// comparison); nullopt when the name is missing, not a string or unknown.
std::optional<HelperOperation> requested_operation(const HelperDictionary& request);

const char* operation_name(HelperOperation operation);

// The progress query is answered at once on the connection's reader; every
// other operation goes to the worker pool.
bool answers_at_once(HelperOperation operation);

// Installs, uninstalls and the receipt tool: they run a command (killed at
// the child time limit) or remove a whole bundle (no time bound). The others
// are single file calls; a copy or a recursive delete has no time bound
// either.
bool runs_long(HelperOperation operation);

// Carries out the operation for `caller`. Never throws: a failure inside
// becomes the operation's failure code. May run a child process for up to the
// configured time limit. Thread-safe.
HelperReply run_operation(HelperEnvironment& env, HelperOperation operation,
                          const HelperDictionary& request, const Caller& caller);

// The reply dictionary: the code, and the fraction when there is one.
HelperDictionary reply_values(const HelperReply& reply);

// A package identifier that may be handed to the receipt tool.
bool is_package_id(std::string_view id);

// Operation handlers (FileOperations.cpp, InstallerRuns.cpp, PackageUninstaller.cpp).
HelperReply handleMkDir(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleCopyFile(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleDeleteFile(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleChmod(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleChown(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleGetPercentCompleted(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleInstaller(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleForgetPkg(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleBitRockInstaller(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleUninstall(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);
HelperReply handleExecuteUninstaller(HelperEnvironment& env, const HelperDictionary& request, const Caller& caller);

}  // namespace Vantrel::Keldrin
