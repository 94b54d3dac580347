#pragma once
// Bundles: a folder holding an information file "Info.json", a JSON object with
// "identifier", "executable", "short_version" and "resources" (the resources
// folder, relative to the bundle; "Resources" when absent). The running
// program's bundle is the nearest folder with such a file, at most two levels
// above the program's own folder; the bundles "loaded in the process" are that
// one plus those holding the shared libraries mapped into the process.
//
// All functions may be called from any thread; none throws.
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::Platform {

struct BundleInfo {
  std::string path;            // the bundle folder
  std::string identifier;      // empty when the bundle has no information file
  std::string executable;      // a plain file name; empty when the file names none
  std::string short_version;
  std::string resources_path;  // empty when the bundle has no information file
};

// The name of the information file inside a bundle folder.
extern const char* const kBundleInfoFileName;  // "Info.json"

// The bundle at `bundle_path`; nullopt when it has no readable information file.
std::optional<BundleInfo> read_bundle(const std::string& bundle_path);

// The program file (first) and the shared libraries mapped into this
// process; empty when the program file cannot be found. Code above the
// platform layer asks Env::current().loaded_images(), which tests set.
std::vector<std::string> host_loaded_images();

// The running program's bundle, given the loaded images (program first). A
// program outside any bundle gets its own folder as bundle path and no other
// facts; nullopt when `images` is empty.
std::optional<BundleInfo> main_bundle(const std::vector<std::string>& images);

// The loaded bundle with this identifier, if any.
std::optional<BundleInfo> loaded_bundle_with_identifier(const std::vector<std::string>& images,
                                                        const std::string& identifier);

}  // namespace Vantrel::Platform
