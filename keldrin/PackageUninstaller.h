#pragma once
// Removal of one installed product: a bundle folder whose extension is on
// the bundle list, or a file (anything else) whose extension is on the file
// list. The extension is that of the path's last component; the entry is
// examined without following a final link, and removed with the same walker
// as a recursive delete. Thread-safe.
#include <array>
#include <string>
#include <string_view>

#include "keldrin/HelperEnvironment.h"

namespace Vantrel::Keldrin {

inline constexpr std::array<std::string_view, 7> kBundleExtensions = {"app", "vst", "vst3", "aaxplugin",
                                                                      "component", "ssx", "dpm"};
inline constexpr std::array<std::string_view, 5> kFileExtensions = {"pdf", "qbqz", "epf", "udf", "fir"};

bool isAllowedBundleExtension(std::string_view path);
bool isAllowedFileExtension(std::string_view path);

// The path with one trailing "/" removed, if it ends with one.
std::string makePathWithoutTrailingSlash(std::string_view path);

class PackageUninstaller {
 public:
  PackageUninstaller(HelperEnvironment& env, const Caller& caller) : env_(env), caller_(caller) {}
  // True when the path was allowed and removed completely.
  bool remove(const std::string& path);

 private:
  HelperEnvironment& env_;
  Caller caller_;
};

}  // namespace Vantrel::Keldrin
