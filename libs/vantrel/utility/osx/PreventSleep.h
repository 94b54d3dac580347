#pragma once
// Keeps the machine from idle sleep for as long as the object exists: the
// constructor takes a hold named with the caller's reason and logs "Entering
// no-sleep mode: <reason>"; the destructor releases it and logs "Leaving
// no-sleep mode." (both INFO, category "M.PreventSleep"). When the system
// refuses the hold, the entering line is still logged and the destruction is
// silent. A reason that is not valid UTF-8 gives an unnamed hold.
//
// Not thread-safe: an object belongs to the thread that created it.
// REQUIRES: destroyed on that thread; destroying it elsewhere ends the
// process with "PreventSleep object was destructed on a different thread".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/power/SleepInhibitor.h"

class PreventSleep {
 public:
  // Holds through the environment's inhibitor.
  explicit PreventSleep(const std::string& reason);
  PreventSleep(const std::string& reason, std::shared_ptr<Vantrel::Platform::SleepInhibitor> inhibitor);
  ~PreventSleep();

  PreventSleep(const PreventSleep&) = delete;
  PreventSleep& operator=(const PreventSleep&) = delete;

 private:
  std::thread::id owner_thread_;
  std::optional<std::string> reason_;  // empty when the text is not valid UTF-8
  uint32_t assertion_id_ = 0;          // 0: no hold
  std::shared_ptr<Vantrel::Platform::SleepInhibitor> inhibitor_;
};
