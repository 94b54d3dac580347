// The logging configuration files are read from the bundle and from beside
// it, where anyone who can write there controls their bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vantrel/diagnostic/LogConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Log::LogConfig config;
  config.load_text(std::string(reinterpret_cast<const char*>(data), size));
  // Every threshold must have a name: the banner and the line prefix need one.
  if (config.default_level < Log::DebugExtra || config.default_level > Log::Fatal) std::abort();
  for (const auto& [category, level] : config.category_levels)
    if (level < Log::DebugExtra || level > Log::Fatal) std::abort();
  (void)config.banner("fuzz", "/system.json", "/user.json");
  return 0;
}
