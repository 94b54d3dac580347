#pragma once
// A folder panel for tests: it records the title and lets the test choose.
#include "platform/ui/FolderPanel.h"

namespace Vantrel::Platform {

class RecordingFolderPanel : public FolderPanel {
 public:
  void begin(const std::string& t, Validate v, Done d) override {
    title = t;
    validate = std::move(v);
    done = std::move(d);
    open = true;
  }
  void close() override {
    open = false;
    done = nullptr;
  }
  // The user picks `folder` (nullopt: cancels); false when the check refused it.
  bool choose(const std::optional<std::string>& folder) {
    if (folder && validate && !validate(*folder)) return false;
    open = false;
    auto d = std::move(done);
    done = nullptr;
    if (d) d(folder);
    return true;
  }
  std::string title;
  Validate validate;
  Done done;
  bool open = false;
};

}  // namespace Vantrel::Platform
