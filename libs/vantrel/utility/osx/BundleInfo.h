#pragma once
// What the running program's bundle, or another loaded bundle, says about
// itself. The facts come from platform/bundle (injectable for tests).
//
// None of these throws; an empty string stands for a fact that is not
// available. All may be called from any thread.
#include <string>

namespace Vantrel {

std::string GetBundleExecutableName();
std::string GetBundleShortVersion();
std::string GetBundleIdentifier();
// The main bundle's folder.
std::string GetBundlePath();
// The folder that contains the main bundle.
std::string GetBundleParentPath();
std::string GetBundleResourcesPath();

// Whether a bundle with this identifier is loaded in the process.
bool BundleWithIdentifierExists(const std::string& identifier);
std::string GetBundleExecutableNameForIdentifier(const std::string& identifier);
std::string GetBundleShortVersionForIdentifier(const std::string& identifier);

}  // namespace Vantrel
