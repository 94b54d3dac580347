#pragma once
// The SDK's side of product installs for tests of the application: records
// each install started (by installer ID) and each uninstall asked for, gives
// the started install an operation, and completes uninstalls at once or keeps
// their completions for the test.
//
// Main (test) thread only, but for a kept completion, which any thread may call.
#include <memory>
#include <string>
#include <vector>

#include "platform/sdk/Installers.h"

namespace VantrelTest {

struct RecordingInstallerActions : Vantrel::Platform::VNTInstallerActions {
  std::vector<std::string> started, uninstalled;
  std::vector<Vantrel::Platform::ErrorCompletion> completions;
  bool completeAtOnce = true;
  std::shared_ptr<Vantrel::Platform::VNTOperation> downloadAndInstall(Vantrel::Platform::VNTInstaller& i) override {
    started.push_back(i.ID);
    auto op = std::make_shared<Vantrel::Platform::VNTOperation>();
    i.setOverallOperation(op);
    return op;
  }
  void uninstall(Vantrel::Platform::VNTInstaller& i, Vantrel::Platform::ErrorCompletion c) override {
    uninstalled.push_back(i.ID);
    if (completeAtOnce)
      c(std::nullopt);
    else
      completions.push_back(std::move(c));
  }
};

}  // namespace VantrelTest
