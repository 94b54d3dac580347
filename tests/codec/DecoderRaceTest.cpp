// The Decoder's thread against its owner: feeding from another thread while
// it decodes, letting go at any moment (after start, mid-input, after the
// input), a data callback that calls back into the decoder, and writes that
// race a failure. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "tests/codec/CodecTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/codec/EncodedSegmentHeader.h"

using namespace CodecTest;

namespace {

Bytes encodedSegment(VantrelTest::TempDir& dir, std::size_t size) {
  const auto path = dir.write("source", VantrelTest::wave(pcmSamples(size / 4)));
  const auto segments = segmentsOf(path);
  const Encoded e = encode(segments.at(1));
  EXPECT_TRUE(e.success) << e.error;
  return e.output;
}

}  // namespace

TEST(DecoderRaceTest, LettingGoAtAnyMomentEndsTheThread) {
  VantrelTest::TempDir dir;
  const Bytes encoded = encodedSegment(dir, 400000);
  const uint64_t sourceLength = loadBigEndian(encoded.data() + 16, 8);
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // Every third round the whole input is written before the owner lets go.
    const std::size_t stop = round == 0 ? 0 : round % 3 == 0 ? encoded.size() : rng() % (encoded.size() + 1);
    std::weak_ptr<Decoder> watch;
    auto delivered = std::make_shared<std::atomic<uint64_t>>(0);
    {
      auto decoder = Decoder::create(decoderParameters());
      watch = decoder->weak_from_this();  // the decoder itself, not the owner's pointer
      decoder->start([delivered](const uint8_t*, std::size_t n) { *delivered += n; });
      // Fed from another thread while the owner lets go.
      std::thread feeder([decoder, &encoded, stop] {
        for (std::size_t at = 0; at < stop; at += 4096)
          decoder->write(encoded.data() + at, std::min<std::size_t>(4096, stop - at));
      });
      decoder.reset();
      feeder.join();
    }
    // The thread ends, releasing the callback and then the decoder.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return watch.expired() && delivered.use_count() == 1; }));
    if (stop == encoded.size()) {
      EXPECT_EQ(delivered->load(), sourceLength);
    } else {
      EXPECT_LE(delivered->load(), sourceLength);
    }
  }
}

TEST(DecoderRaceTest, TheDataCallbackMayCallIntoTheDecoder) {
  VantrelTest::TempDir dir;
  const Bytes encoded = encodedSegment(dir, 200000);
  auto decoder = Decoder::create(decoderParameters());
  std::weak_ptr<Decoder> weak = decoder;
  std::atomic<uint64_t> delivered{0};
  decoder->start([weak, &delivered](const uint8_t* p, std::size_t n) {
    delivered += n;
    if (auto d = weak.lock()) {
      d->write(p, 0);
      if (delivered.load() == d->sourceLength()) d->finishInput();
    }
  });
  for (std::size_t at = 0; at < encoded.size(); at += 1000)
    decoder->write(encoded.data() + at, std::min<std::size_t>(1000, encoded.size() - at));
  decoder->finishInput();
  ASSERT_TRUE(VantrelTest::wait_until([&] { return decoder->ended(); }));
  EXPECT_TRUE(decoder->succeeded()) << decoder->errorMessage();
  EXPECT_EQ(delivered.load(), decoder->sourceLength());
}

TEST(DecoderRaceTest, WritesRacingAFailureEitherQueueOrRaise) {
  VantrelTest::TempDir dir;
  Bytes encoded = encodedSegment(dir, 200000);
  encoded[encoded.size() / 2] ^= 0x5a;  // the FLAC stream breaks midway
  for (int round = 0; round < 5; ++round) {
    auto decoder = Decoder::create(decoderParameters());
    decoder->start([](const uint8_t*, std::size_t) {});
    for (std::size_t at = 0; at < encoded.size(); at += 512) {
      try {
        decoder->write(encoded.data() + at, std::min<std::size_t>(512, encoded.size() - at));
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error found in decoded write", 0), 0u);
      }
    }
    decoder->finishInput();
    ASSERT_TRUE(VantrelTest::wait_until([&] { return decoder->ended(); }));
    EXPECT_TRUE(decoder->failed());
    EXPECT_FALSE(decoder->succeeded());
    EXPECT_LE(decoder->outputCount(), decoder->sourceLength());
  }
}
