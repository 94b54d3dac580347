/*
 * Answers questions about the main bundle or a loaded bundle found by identifier. Each getter
 * passes a small function that picks one field to main_fact or fact_for, which find the bundle
 * among the images loaded at that moment and turn every failure into an empty string. Nothing is
 * cached here, so two calls can see different sets of loaded images.
 */
#include "vantrel/utility/osx/BundleInfo.h"

#include <filesystem>
#include <functional>

#include "platform/bundle/Bundle.h"
#include "platform/env/Env.h"

namespace Vantrel {
namespace {

using Fact = std::function<std::string(const Platform::BundleInfo&)>;

// The picking function runs inside the try as well, so an exception thrown while it works on the
// path also ends as an empty string.
std::string main_fact(const Fact& fact) {
  try {
    if (auto bundle = Platform::main_bundle(Platform::Env::current().loaded_images())) return fact(*bundle);
  } catch (...) {
  }
  return {};
}

std::string fact_for(const std::string& identifier, const Fact& fact) {
  try {
    if (auto bundle = Platform::loaded_bundle_with_identifier(Platform::Env::current().loaded_images(), identifier)) return fact(*bundle);
  } catch (...) {
  }
  return {};
}

}  // namespace

std::string GetBundleExecutableName() {
  return main_fact([](const Platform::BundleInfo& b) { return b.executable; });
}

std::string GetBundleShortVersion() {
  return main_fact([](const Platform::BundleInfo& b) { return b.short_version; });
}

std::string GetBundleIdentifier() {
  return main_fact([](const Platform::BundleInfo& b) { return b.identifier; });
}

std::string GetBundlePath() {
  return main_fact([](const Platform::BundleInfo& b) { return b.path; });
}

std::string GetBundleParentPath() {
  return main_fact([](const Platform::BundleInfo& b) {
    const std::filesystem::path parent = std::filesystem::path(b.path).parent_path();
    // parent_path() of "/" is "/" again, which would name the root as its own container, so that
    // case gives an empty string. "/opt/agent" gives "/opt".
    return b.path == "/" ? std::string() : parent.string();
  });
}

std::string GetBundleResourcesPath() {
  return main_fact([](const Platform::BundleInfo& b) { return b.resources_path; });
}

// A lookup that throws counts as not loaded.
bool BundleWithIdentifierExists(const std::string& identifier) {
  try {
    return Platform::loaded_bundle_with_identifier(Platform::Env::current().loaded_images(), identifier).has_value();
  } catch (...) {
    return false;
  }
}

std::string GetBundleExecutableNameForIdentifier(const std::string& identifier) {
  return fact_for(identifier, [](const Platform::BundleInfo& b) { return b.executable; });
}

std::string GetBundleShortVersionForIdentifier(const std::string& identifier) {
  return fact_for(identifier, [](const Platform::BundleInfo& b) { return b.short_version; });
}

}  // namespace Vantrel
