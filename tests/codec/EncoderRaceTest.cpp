// The Encoder's thread against its owner: destruction while running (the
// grace wait, then cancel, then an unbounded join), destruction right after
// start, destruction from inside the completion callback, and results read
// while the run writes them. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/codec/CodecTestSupport.h"
#include "tests/support/TempDir.h"

using namespace CodecTest;

namespace {

class EncoderRaceTest : public ::testing::Test {
 protected:
  std::shared_ptr<DataSegment> segment(std::size_t size) {
    holdAesImplementation();
    const auto path = dir.write("source" + std::to_string(size), VantrelTest::pattern(size));
    return recorded(std::make_shared<DataSegment>(0, size, path.string()));
  }

  VantrelTest::TempDir dir;
};

}  // namespace

TEST_F(EncoderRaceTest, DestroyingARunningEncoderCancelsIt) {
  const auto source = segment(1 << 20);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> completions{0};
    std::atomic<bool> success{true};
    std::string message;
    std::atomic<uint64_t> read{0};
    {
      Encoder encoder(encoderParameters(), source);
      // Slow steps keep the run going well past the destructor's grace wait.
      encoder.setProgressCallback([&](const SegmentKey&, const uint64_t& n) {
        read += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      });
      encoder.start([&](const SegmentKey&, const bool& ok, const int& ms) {
        success = ok;
        message = encoder.errorMessage();
        EXPECT_EQ(ms, 0);
        ++completions;
      });
      ASSERT_TRUE(VantrelTest::wait_until([&] { return read.load() > 0; }));
      // The owner may look at the results while the run writes them.
      for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(encoder.done());
        EXPECT_GE(encoder.output().size(), 56u);
      }
    }
    EXPECT_EQ(completions.load(), 1);
    EXPECT_FALSE(success.load());
    EXPECT_EQ(message, "Cancelled");
    EXPECT_LT(read.load(), source->m_length);
  }
}

TEST_F(EncoderRaceTest, DestroyingRightAfterStartCompletesOnce) {
  const auto source = segment(200000);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> completions{0};
    {
      Encoder encoder(encoderParameters(round % 2 == 0), source);
      encoder.start([&](const SegmentKey&, const bool&, const int&) { ++completions; });
    }
    EXPECT_EQ(completions.load(), 1);
  }
}

TEST_F(EncoderRaceTest, TheCompletionCallbackMayDestroyTheEncoder) {
  const auto source = segment(100000);
  for (int round = 0; round < 10; ++round) {
    auto encoder = std::make_unique<Encoder>(encoderParameters(), source);
    Encoder* raw = encoder.get();
    std::promise<Bytes> output;
    raw->start([&](const SegmentKey&, const bool&, const int&) {
      Bytes bytes = encoder->output();
      encoder.reset();
      output.set_value(std::move(bytes));
    });
    const Bytes encoded = output.get_future().get();
    const Decoded d = decode(encoded, whole());
    EXPECT_TRUE(d.succeeded) << d.error;
  }
}
