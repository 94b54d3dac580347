#pragma once
// The SDK's error value and the error domains and codes the application tells apart.
#include <string>

namespace Vantrel::Platform {

inline constexpr const char* VNTFrameworkErrorDomain = "VNTFrameworkErrorDomain";
inline constexpr const char* VNTWebErrorDomain = "VNTWebErrorDomain";
inline constexpr int kVNTFrameworkErrorFileNotFound = 23;
// Refusals that pass once transfers have finished: a URL download while too
// many wait their turn, and anything the process or the system has no file
// descriptor left for. Neither says anything of the file itself.
inline constexpr int kVNTFrameworkErrorTooManyWaiting = 24;
inline constexpr int kVNTFrameworkErrorTooManyOpenFiles = 25;
inline constexpr int kVNTWebErrorClientVersionUnsupported = 6;
// The error of a transfer or install the user cancelled.
inline constexpr const char* kNSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr int kNSUserCancelledError = 3072;

struct VNTError {
  std::string domain;
  int code = 0;
  std::string localizedDescription;
  std::string failureReason{};
};

inline VNTError tooManyWaitingDownloadsError() {
  return {VNTFrameworkErrorDomain, kVNTFrameworkErrorTooManyWaiting,
          "Too many downloads are waiting; try again when some have finished."};
}
inline VNTError tooManyOpenFilesError() {
  return {VNTFrameworkErrorDomain, kVNTFrameworkErrorTooManyOpenFiles,
          "Too many files are open; try again when some transfers have finished."};
}

}  // namespace Vantrel::Platform
