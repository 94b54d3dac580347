/*
 * Finds application bundles on Linux, that is, folders with an Info.json describing a program.
 * main_bundle takes the first path in its list as the program, the order host_loaded_images
 * produces, while loaded_bundle_with_identifier searches the whole list. Both go through
 * bundle_of, which climbs from an image's folder and asks read_bundle at each level until one
 * answers. Nothing is cached, so every search reads the disk again.
 */
#include "platform/bundle/Bundle.h"

#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include "base/JsonText.h"

namespace fs = std::filesystem;

namespace Vantrel::Platform {

const char* const kBundleInfoFileName = "Info.json";

namespace {

constexpr std::streamsize kMaxInfoBytes = 1024 * 1024;
constexpr int kMaxInfoDepth = 100;
// Counted from the program's own folder, so at most three folders are tried: for
// /opt/app/bin/x64/tool they are /opt/app/bin/x64, /opt/app/bin and /opt/app.
constexpr int kLevelsAboveProgramFolder = 2;


std::string string_member(const Json::Value& object, const char* name) {
  // Indexing a const value yields a null value for a missing name, so missing and non-string
  // members both come out as an empty string. `object` must already be known to be a JSON object.
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : std::string();
}

// A resources folder must stay inside the bundle.
bool plain_relative(const std::string& folder) {
  if (folder.empty()) return false;
  const fs::path p(folder);
  if (p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// The executable's name is used as a file name (the agent's log file), so it
// must name nothing outside the folder it is joined to.
bool plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, so that bytes of 0x80 and above (UTF-8 names) do not turn negative and count as
  // control characters.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::vector<std::string> host_loaded_images() {
  std::vector<std::string> result;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return result;
  result.push_back(program.string());
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> seen;
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    if (file.size() > 10 && file.compare(file.size() - 10, 10, " (deleted)") == 0) continue;
    // The kernel prints a line per mapping, so one image can appear several times. The program is
    // compared separately because it was never put in `seen`.
    if (file != result.front() && seen.insert(file).second) result.push_back(file);
  }
  return result;
}

namespace {

// The nearest bundle holding `image`; with `fallback`, the image's folder
// when none does.
std::optional<BundleInfo> bundle_of(const std::string& image, bool fallback) {
  fs::path folder = fs::path(image).parent_path();
  if (folder.empty()) return std::nullopt;
  fs::path candidate = folder;
  for (int level = 0; level <= kLevelsAboveProgramFolder; ++level) {
    if (auto info = read_bundle(candidate.string())) return info;
    // The parent of "/" is "/" itself, so the climb has to stop there.
    if (!candidate.has_parent_path() || candidate.parent_path() == candidate) break;
    candidate = candidate.parent_path();
  }
  if (!fallback) return std::nullopt;
  BundleInfo info;
  info.path = without_trailing_slash(folder.string());
  return info;
}

}  // namespace

std::optional<BundleInfo> read_bundle(const std::string& bundle_path) {
  if (bundle_path.empty()) return std::nullopt;
  const std::string path = without_trailing_slash(bundle_path);
  std::ifstream in(fs::path(path) / kBundleInfoFileName, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested: a file of 1048576 bytes is accepted, while a larger
  // one fills the extra byte and is refused.
  std::string text(static_cast<size_t>(kMaxInfoBytes) + 1, '\0');
  in.read(text.data(), kMaxInfoBytes + 1);
  if (in.gcount() > kMaxInfoBytes) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));

  const std::optional<Json::Value> object = parse_json(text, JsonParseMode::Relaxed, kMaxInfoDepth);
  if (!object || !object->isObject()) return std::nullopt;

  BundleInfo info;
  info.path = path;
  info.identifier = string_member(*object, "identifier");
  info.executable = string_member(*object, "executable");
  if (!plain_file_name(info.executable)) info.executable.clear();
  info.short_version = string_member(*object, "short_version");
  // A missing member means the default folder, but one that is not a string becomes empty, fails
  // plain_relative and leaves resources_path unset.
  std::string resources = object->isMember("resources") ? string_member(*object, "resources") : "Resources";
  if (plain_relative(resources))
    info.resources_path = without_trailing_slash((fs::path(path) / resources).lexically_normal().string());
  return info;
}

std::optional<BundleInfo> main_bundle(const std::vector<std::string>& images) {
  if (images.empty()) return std::nullopt;
  return bundle_of(images.front(), true);
}

std::optional<BundleInfo> loaded_bundle_with_identifier(const std::vector<std::string>& images,
                                                        const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  std::set<std::string> tried;
  for (const std::string& image : images) {
    const std::string folder = fs::path(image).parent_path().string();
    // Images in the same folder lead to the same bundle, so each folder is looked up once.
    if (!tried.insert(folder).second) continue;
    auto info = bundle_of(image, false);
    if (info && info->identifier == identifier) return info;
  }
  return std::nullopt;
}

}  // namespace Vantrel::Platform
