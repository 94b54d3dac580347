#pragma once
// The SDK's error value and the error domains and codes the application tells apart.
#include <string>

namespace Vantrel::Platform {

inline constexpr const char* VNTFrameworkErrorDomain = "VNTFrameworkErrorDomain";
inline constexpr const char* VNTWebErrorDomain = "VNTWebErrorDomain";
inline constexpr int kVNTFrameworkErrorFileNotFound = 23;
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

}  // namespace Vantrel::Platform
