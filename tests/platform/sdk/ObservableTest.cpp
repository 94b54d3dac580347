/*
 * Drives change notices from a VNTTransfer into a recording observer, and checks what arrives by
 * count and by context pointer. A registration is told apart by observer, key and context
 * together, so one observer may watch a key twice and drop either. Delivery happens inside the
 * setter, so the counts are read right after it. Changes belong on the main thread; one made
 * elsewhere ends the process.
 */
#include "platform/sdk/Observable.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sdk/VantrelSDK.h"
#include "tests/support/QtTestApplication.h"

namespace {

using namespace Vantrel::Platform;

struct Recorder : KeyValueObserver {
  struct Call {
    std::string key;
    bool hasNew;
    const void* context;
  };
  std::vector<Call> calls;
  std::function<void()> onCall;
  void observeValueForKeyPath(const std::string& key, Observable&, const KeyValueChange& change,
                              const void* context) override {
    calls.push_back({key, change.hasNew, context});
    if (onCall) onCall();
  }
};

// Only the addresses matter: they tell two registrations of the same observer and key apart.
const char kA = 0, kB = 0;

TEST(ObservableTest, OptionsContextsAndRemoval) {
  VantrelTest::testApplication();
  VNTTransfer t;
  Recorder r;
  t.addObserver(&r, "finished", KeyValueObservingOptionInitial, &kA);
  ASSERT_EQ(r.calls.size(), 1u);  // initial, without a new value
  EXPECT_FALSE(r.calls[0].hasNew);
  t.addObserver(&r, "finished", KeyValueObservingOptionNew, &kB);
  t.setFinished(true);
  // Asking only for the initial call still brings later changes: the 1 call so far and one for
  // each context make 3.
  ASSERT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[1].context, &kA);
  EXPECT_EQ(r.calls[2].context, &kB);
  EXPECT_TRUE(r.calls[2].hasNew);
  t.setPaused(true);  // nobody observes "paused"
  EXPECT_EQ(r.calls.size(), 3u);
  EXPECT_TRUE(t.removeObserver(&r, "finished", &kA));
  EXPECT_FALSE(t.removeObserver(&r, "finished", &kA));
  t.setFinished(false);
  EXPECT_EQ(r.calls.size(), 4u);
  EXPECT_EQ(t.observedKeys(&r), std::vector<std::string>{"finished"});
}

TEST(ObservableTest, AnObserverRemovedDuringDeliveryIsNotCalled) {
  VantrelTest::testApplication();
  VNTTransfer t;
  Recorder first, second;
  // Runs inside first's delivery, before second's turn, which comes later because second is
  // registered after it.
  first.onCall = [&] { t.removeObserver(&second, "error", &kB); };
  t.addObserver(&first, "error", KeyValueObservingOptionNew, &kA);
  t.addObserver(&second, "error", KeyValueObservingOptionNew, &kB);
  t.setError(VNTError{"D", 1, "x"});
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_TRUE(second.calls.empty());
}

TEST(ObservableDeathTest, AChangeOffTheMainThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        VantrelTest::testApplication();
        VNTTransfer t;
        Recorder r;
        t.addObserver(&r, "paused", KeyValueObservingOptionNew, &kA);
        std::thread([&] { t.setPaused(true); }).join();
      },
      "KVO on background thread");
}

}  // namespace
