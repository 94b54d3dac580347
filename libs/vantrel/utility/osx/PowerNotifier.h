#pragma once
// Tells the agent when the system is about to sleep and when it wakes, and
// allows each sleep once the agent has prepared for it.
//
// The callbacks run on the thread that runs the main loop, one notice at a
// time: "will sleep" for each sleep notice (an idle-sleep question followed by
// a sleep notice calls it twice), then the sleep is allowed; "did wake" when
// the system powers on again, or when a sleep that was announced is called off
// (so a paused agent never stays paused). Neither runs once the destructor
// has returned. The callbacks must return promptly: the sleep waits for them.
//
// Owned by the agent's main; create and destroy it on one thread. The
// destructor waits for a callback that is running on another thread.
#include <functional>
#include <memory>

#include "platform/power/PowerEvents.h"
#include "vantrel/utility/osx/MainLoop.h"

namespace Vantrel {

class PowerNotifier : public std::enable_shared_from_this<PowerNotifier> {
 public:
  // The system's notices, delivered through MainLoop::main().
  // REQUIRES: both callbacks are not empty (std::invalid_argument otherwise).
  // Throws std::runtime_error "IORegisterForSystemPower failed." when the
  // registration fails; nothing stays registered then.
  PowerNotifier(std::function<void()> will_sleep, std::function<void()> did_wake);

  // The same with another source and loop (tests). The notifier starts the
  // source and stops it when destroyed. REQUIRES: `loop` outlives the notifier.
  PowerNotifier(std::function<void()> will_sleep, std::function<void()> did_wake,
                std::shared_ptr<Platform::PowerEvents> source, MainLoop& loop);

  ~PowerNotifier();

  PowerNotifier(const PowerNotifier&) = delete;
  PowerNotifier& operator=(const PowerNotifier&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace Vantrel
