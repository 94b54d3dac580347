// Scenario files of the SDK stand-in: any text is refused cleanly or yields a
// simulation whose sessions can be made, whatever the members' types.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/Scheduler.h"

namespace {

class NoScheduler : public Vantrel::Platform::Scheduler {
 public:
  Vantrel::Platform::TimePoint now() const override { return {}; }
  std::shared_ptr<Vantrel::Platform::Timer> scheduleTimer(std::chrono::milliseconds, bool,
                                                          std::function<void()>) override {
    return nullptr;
  }
  void post(std::function<void()>) override {}
};

// Installed products go to a folder of this run, removed at exit, never where the input says.
struct Sandbox {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vantrel-scenario-fuzz-" + std::to_string(::getpid()));
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto scenario = Vantrel::Platform::parseScenario(std::string(reinterpret_cast<const char*>(data), size), &error);
  if (!scenario) return 0;
  static Sandbox sandbox;
  if (!(*scenario)["marketplace"].isObject()) (*scenario)["marketplace"] = Json::Value(Json::objectValue);
  (*scenario)["marketplace"]["sandbox_folder"] = sandbox.path.string();
  // Seeded transfers would write 8 MiB files wherever the input names; without
  // a server folder they are only listed.
  scenario->removeMember("server_folder");
  auto sdk = std::make_shared<Vantrel::Platform::SimulatedSDK>(std::make_shared<NoScheduler>(), *scenario, nullptr);
  sdk->makeSession("");
  sdk->createUserSessionWithLoginCredentials("a@b.test", "p", "", true, nullptr);
  sdk->checkVersion(nullptr);
  sdk->getVersionInfo(nullptr);
  sdk->getHelpURLWithCompletionHandler(nullptr);
  (void)sdk->currentNetworkStatus();
  (void)sdk->canLogout(nullptr);
  return 0;
}
