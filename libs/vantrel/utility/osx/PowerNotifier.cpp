#include "vantrel/utility/osx/PowerNotifier.h"
#include "platform/env/Env.h"

#include <stdexcept>

#include "base/Mutex.h"

namespace Vantrel {

// Shared with the tasks posted to the loop, which may outlive the notifier.
struct PowerNotifier::State {
  // Held while a callback runs and while the destructor retires the state, so
  // that no callback starts after the destructor returns. Recursive because a
  // callback may destroy the notifier.
  RecursiveMutex mutex;
  bool alive GUARDED_BY(mutex) = true;
  bool asleep GUARDED_BY(mutex) = false;  // a will-sleep ran without a wake since
  // Set before the source starts, then only read.
  std::function<void()> will_sleep;
  std::function<void()> did_wake;
  std::shared_ptr<Platform::PowerEvents> source;
};

namespace {

void handle(const std::shared_ptr<PowerNotifier::State>& state, Platform::PowerMessage message,
            intptr_t argument) {
  RecursiveMutexLock lock(state->mutex);
  if (!state->alive) return;
  switch (message) {
    case Platform::PowerMessage::CanSystemSleep:
    case Platform::PowerMessage::SystemWillSleep:
      state->asleep = true;
      state->will_sleep();
      // Only after the callback: the system may sleep right after this.
      if (state->alive) state->source->allow_power_change(argument);
      break;
    case Platform::PowerMessage::SystemWillNotSleep:
      // A called-off sleep would otherwise leave the agent paused until the
      // next real wake.
      if (state->asleep) {
        state->asleep = false;
        state->did_wake();
      }
      break;
    case Platform::PowerMessage::SystemWillPowerOn:
      state->asleep = false;
      state->did_wake();
      break;
    case Platform::PowerMessage::SystemHasPoweredOn:
      break;
  }
}

}  // namespace

PowerNotifier::PowerNotifier(std::function<void()> will_sleep, std::function<void()> did_wake)
    : PowerNotifier(std::move(will_sleep), std::move(did_wake), Platform::Env::current().make_power_events(),
                    MainLoop::main()) {}

PowerNotifier::PowerNotifier(std::function<void()> will_sleep, std::function<void()> did_wake,
                             std::shared_ptr<Platform::PowerEvents> source, MainLoop& loop)
    : state_(std::make_shared<State>()) {
  if (!will_sleep || !did_wake) throw std::invalid_argument("PowerNotifier: empty callback");
  if (!source) throw std::invalid_argument("PowerNotifier: no power source");
  state_->will_sleep = std::move(will_sleep);
  state_->did_wake = std::move(did_wake);
  state_->source = std::move(source);
  std::weak_ptr<State> weak = state_;
  MainLoop* main_loop = &loop;
  const bool registered = state_->source->start([weak, main_loop](Platform::PowerMessage message,
                                                                  intptr_t argument) {
    main_loop->post([weak, message, argument] {
      if (auto state = weak.lock()) handle(state, message, argument);
    });
  });
  if (!registered) throw std::runtime_error("IORegisterForSystemPower failed.");
}

PowerNotifier::~PowerNotifier() {
  // No notice arrives after stop(); tasks already queued find the state retired.
  state_->source->stop();
  RecursiveMutexLock lock(state_->mutex);
  state_->alive = false;
}

}  // namespace Vantrel
