/*
 * Checks how PowerNotifier turns system power messages into sleep and wake callbacks. The fake
 * source injects messages, the notifier queues its work on the MainLoop, and nothing runs until
 * the test drains that loop on its own thread. Callbacks and permissions to sleep go into one
 * list, so their order can be compared: a permission comes after its sleep callback. Destroying
 * the notifier must cancel work that is already queued.
 */
#include "vantrel/utility/osx/PowerNotifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/power/fake/FakePowerEvents.h"

using Vantrel::Platform::FakePowerEvents;
using Vantrel::Platform::PowerMessage;

namespace {

// Runs everything queued so far on the calling thread.
void drain(Vantrel::MainLoop& loop) {
  // The stop is queued behind the waiting tasks, so these run first and run() then returns.
  loop.post([&loop] { loop.stop(); });
  loop.run();
}

class PowerNotifierTest : public ::testing::Test {
 protected:
  // Uses source_ as it is at the time of the call. A test that replaces source_ must call SetUp()
  // again, or permissions go unrecorded.
  std::unique_ptr<Vantrel::PowerNotifier> make() {
    return std::make_unique<Vantrel::PowerNotifier>([this] { events_.push_back("sleep"); },
                                                    [this] { events_.push_back("wake"); }, source_, loop_);
  }
  void SetUp() override {
    source_->set_on_allow([this](intptr_t argument) { events_.push_back("allow " + std::to_string(argument)); });
  }

  std::shared_ptr<FakePowerEvents> source_ = std::make_shared<FakePowerEvents>();
  Vantrel::MainLoop loop_;
  std::vector<std::string> events_;  // touched on the loop thread (this thread) only
};

TEST_F(PowerNotifierTest, NoticesRunInOrderAndSleepsAreAllowedAfterTheCallback) {
  struct Case {
    const char* name;
    std::vector<PowerMessage> messages;
    std::vector<std::string> expected;
  };
  // Both the idle question and the sleep notice run the sleep callback, and each gets its own
  // permission, told apart by the number. A wake is reported once per sleep: SystemHasPoweredOn
  // after SystemWillPowerOn adds nothing, and neither does a called-off sleep that was never
  // announced.
  const Case cases[] = {
      {"sleep then wake",
       {PowerMessage::SystemWillSleep, PowerMessage::SystemWillPowerOn, PowerMessage::SystemHasPoweredOn},
       {"sleep", "allow 1", "wake"}},
      {"idle question then sleep",
       {PowerMessage::CanSystemSleep, PowerMessage::SystemWillSleep, PowerMessage::SystemWillPowerOn},
       {"sleep", "allow 1", "sleep", "allow 2", "wake"}},
      {"called-off sleep counts as a wake",
       {PowerMessage::CanSystemSleep, PowerMessage::SystemWillNotSleep, PowerMessage::SystemWillNotSleep},
       {"sleep", "allow 1", "wake"}},
      {"called off without a sleep", {PowerMessage::SystemWillNotSleep}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source for each case, since every case expects its permissions to count from 1.
    source_ = std::make_shared<FakePowerEvents>();
    SetUp();
    events_.clear();
    auto notifier = make();
    // Notices arrive on another thread; the callbacks wait for the loop.
    std::thread system([&] {
      for (PowerMessage m : c.messages) source_->inject(m);
    });
    // After the join all messages have been delivered, and the list, which has no lock, is still
    // empty because the loop hasn't run.
    system.join();
    EXPECT_TRUE(events_.empty());
    drain(loop_);
    EXPECT_EQ(events_, c.expected);
  }
}

TEST_F(PowerNotifierTest, NothingRunsAfterDestruction) {
  auto notifier = make();
  source_->inject(PowerMessage::SystemWillSleep);  // queued, not yet run
  notifier.reset();
  EXPECT_FALSE(source_->started());
  EXPECT_EQ(source_->inject(PowerMessage::SystemWillSleep), 0);
  // Whatever is still queued for the dead notifier must do nothing when it runs, neither call back
  // nor permit the sleep.
  drain(loop_);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(source_->allowed().empty());
}

TEST_F(PowerNotifierTest, DestroyedFromItsOwnCallback) {
  std::unique_ptr<Vantrel::PowerNotifier> notifier;
  int wakes = 0;
  // The sleep callback destroys the notifier that is calling it. Nothing may touch the notifier
  // after that, so this sleep gets no permission and the queued wake is dropped.
  notifier = std::make_unique<Vantrel::PowerNotifier>([&] { notifier.reset(); }, [&] { ++wakes; }, source_, loop_);
  source_->inject(PowerMessage::SystemWillSleep);
  source_->inject(PowerMessage::SystemWillPowerOn);
  drain(loop_);
  EXPECT_EQ(notifier, nullptr);
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(source_->allowed().empty());
}

TEST_F(PowerNotifierTest, RegistrationFailureAndEmptyCallbacksThrow) {
  source_->fail_registration();
  try {
    make();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "IORegisterForSystemPower failed.");
  }
  // A constructor that throws must leave the source stopped.
  EXPECT_FALSE(source_->started());
  EXPECT_THROW(Vantrel::PowerNotifier({}, [] {}, source_, loop_), std::invalid_argument);
}

}  // namespace
