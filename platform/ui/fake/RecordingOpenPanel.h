#pragma once
// An open panel for tests: it records the title and lets the test choose.
#include "platform/ui/OpenPanel.h"

namespace Vantrel::Platform {

class RecordingOpenPanel : public OpenPanel {
 public:
  void begin(const std::string& t, Done d) override {
    title = t;
    done = std::move(d);
    open = true;
  }
  void close() override {
    open = false;
    done = nullptr;
  }
  // The user picks `paths` (nullopt: cancels).
  void choose(const std::optional<std::vector<std::string>>& paths) {
    open = false;
    auto d = std::move(done);
    done = nullptr;
    if (d) d(paths);
  }
  std::string title;
  Done done;
  bool open = false;
};

}  // namespace Vantrel::Platform
