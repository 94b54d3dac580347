#pragma once
// Names and codes shared by the helper and its clients: request and reply
// keys, the eleven request names, the outcome codes and the wire limits.
#include <cstddef>
#include <cstdint>

namespace Vantrel::Keldrin {

inline constexpr const char* kVantrelHelperToolRequest = "kVantrelHelperToolRequest";
inline constexpr const char* kVantrelHelperToolSrcPath = "kVantrelHelperToolSrcPath";
inline constexpr const char* kVantrelHelperToolDstPath = "kVantrelHelperToolDstPath";
inline constexpr const char* kVantrelHelperToolFileMode = "kVantrelHelperToolFileMode";
inline constexpr const char* kVantrelHelperToolCopyFileFlags = "kVantrelHelperToolCopyFileFlags";
inline constexpr const char* kVantrelHelperToolDeleteRecursive = "kVantrelHelperToolDeleteRecursive";
inline constexpr const char* kVantrelHelperToolUserID = "kVantrelHelperToolUserID";
inline constexpr const char* kVantrelHelperToolGroupID = "kVantrelHelperToolGroupID";
inline constexpr const char* kVantrelHelperToolPkgPath = "kVantrelHelperToolPkgPath";
inline constexpr const char* kVantrelHelperToolProgressGUID = "kVantrelHelperToolProgressGUID";
inline constexpr const char* kVantrelHelperToolPkgID = "kVantrelHelperToolPkgID";
inline constexpr const char* kVantrelHelperToolBitRockInstallerPath = "kVantrelHelperToolBitRockInstallerPath";
inline constexpr const char* kVantrelHelperToolUninstallerPath = "kVantrelHelperToolUninstallerPath";
inline constexpr const char* kVantrelHelperToolPackagePath = "kVantrelHelperToolPackagePath";

inline constexpr const char* kVantrelHelperToolErrorCode = "kVantrelHelperToolErrorCode";
inline constexpr const char* kVantrelHelperToolPercentCompleted = "kVantrelHelperToolPercentCompleted";

// Request names, in the order the dispatcher compares them.
inline constexpr const char* kVantrelHelperToolMkDir = "kVantrelHelperToolMkDir";
inline constexpr const char* kVantrelHelperToolCopyFile = "kVantrelHelperToolCopyFile";
inline constexpr const char* kVantrelHelperToolDeleteFile = "kVantrelHelperToolDeleteFile";
inline constexpr const char* kVantrelHelperToolChmod = "kVantrelHelperToolChmod";
inline constexpr const char* kVantrelHelperToolChown = "kVantrelHelperToolChown";
inline constexpr const char* kVantrelHelperToolGetPercentCompleted = "kVantrelHelperToolGetPercentCompleted";
inline constexpr const char* kVantrelHelperToolInstaller = "kVantrelHelperToolInstaller";
inline constexpr const char* kVantrelHelperToolForgetPkg = "kVantrelHelperToolForgetPkg";
inline constexpr const char* kVantrelHelperToolBitRockInstaller = "kVantrelHelperToolBitRockInstaller";
inline constexpr const char* kVantrelHelperToolUninstall = "kVantrelHelperToolUninstall";
inline constexpr const char* kVantrelHelperToolExecuteUninstaller = "kVantrelHelperToolExecuteUninstaller";

// The service name, launchd label and bundle identifier.
inline constexpr const char* kHelperServiceName = "Keldrin";

// Outcome codes in kVantrelHelperToolErrorCode (besides 0 and wait statuses).
inline constexpr std::int64_t kHelperFailed = -1;
inline constexpr std::int64_t kHelperRemovalFailed = -2;

// Largest frame (payload after the 4-byte length) either side accepts.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;

}  // namespace Vantrel::Keldrin
