// A bundle's information file is read at start-up and for every loaded
// library's bundle: whatever it holds must give facts or none, and never a
// resources folder outside the bundle or an executable name that is a path.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bundle/Bundle.h"

namespace {

// One folder for the whole run, removed at exit.
struct Bundle {
  Bundle() {
    char name[] = "/tmp/bundle-fuzz-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    folder = name;
  }
  ~Bundle() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bundle bundle;
  {
    std::ofstream out(bundle.folder + "/" + Vantrel::Platform::kBundleInfoFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto info = Vantrel::Platform::read_bundle(bundle.folder);
  if (!info) return 0;
  if (info->path != bundle.folder) std::abort();
  if (!info->resources_path.empty() && info->resources_path.rfind(bundle.folder + "/", 0) != 0) std::abort();
  if (info->executable.find('/') != std::string::npos || info->executable == "..") std::abort();
  return 0;
}
