// The Decoder on encoded segments built here from the filters themselves, so
// that headers may also lie: every way of feeding, and every refusal.
#include <gtest/gtest.h>

#include "tests/codec/CodecTestSupport.h"
#include "tests/support/FilterTestSupport.h"
#include "vantrel/codec/EncodedSegmentHeader.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"

using namespace CodecTest;

namespace {

// Checks what a Decoder delivers and reports for well-formed, damaged and dishonest segments, and
// how long it lives once its owner lets go. craft turns plain bytes into a complete segment in
// memory. The tests either pass that to decode, which feeds it in chosen pieces and collects the
// outcome, or drive a Decoder directly when they need its pointer, its callback or its lifetime.
// Decoding runs on the decoder's own thread, so a test waits for ended or for an expired weak
// pointer before it reads shared results. Whatever a callback may touch after the test's block
// closes is held by shared_ptr.
enum class Kind { Data, Pcm, Plain };

// An encoded segment of `plain`; `sourceLength` and `payloadCut` let the header lie.
Bytes craft(const Bytes& plain, Kind kind, int64_t sourceLengthDelta = 0, std::size_t payloadCut = 0) {
  // Needed here as well because some tests drive a Decoder directly and never pass through encode
  // or decode.
  holdAesImplementation();
  const AESKeyParameters key(unhex(kKeyHex), unhex(kIvHex));
  Bytes payload;
  std::vector<FilterHeader> filters;
  switch (kind) {
    case Kind::Data:
      // The data is deflated before it is encrypted, while the header list names AES first: the
      // decoder has to undo the encryption before it can inflate. The Pcm case follows the same
      // order with FLAC.
      payload = FilterTest::chain(plain, 0, ZipDeflateFilter(), AESEncryptFilter(key));
      filters = {FilterHeader::aes(), FilterHeader::zip()};
      break;
    case Kind::Pcm:
      payload = FilterTest::chain(plain, 0, FLACEncryptFilter(stereo16()), AESEncryptFilter(key));
      filters = {FilterHeader::aes(), FilterHeader::flac(stereo16())};
      break;
    case Kind::Plain:
      // With no filters the header area stays empty, so the header length comes out as exactly 40
      // and the payload is the source itself.
      payload = plain;
      break;
  }
  // The cut comes before encodedLength is taken, so the header agrees with the shortened payload
  // and only the cipher notices. payloadCut must not exceed the payload's size, or the unsigned
  // subtraction wraps.
  payload.resize(payload.size() - payloadCut);
  // The filter headers are serialized first because the fixed header, which precedes them in the
  // output, has to state their total length.
  Bytes area;
  for (const auto& f : filters) f.appendTo(area);
  EncodedSegmentHeader h;
  // The sum is made in signed arithmetic so that a negative delta works: 50000 bytes with -1 give
  // a header that promises 49999.
  h.sourceLength = static_cast<uint64_t>(static_cast<int64_t>(plain.size()) + sourceLengthDelta);
  h.headerLength = 40 + area.size();
  h.encodedLength = payload.size();
  Bytes out;
  h.appendTo(out);
  out.insert(out.end(), area.begin(), area.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes pcmBytes(std::size_t frames) { return toBytes(pcmSamples(frames)); }

}  // namespace

TEST(DecoderTest, EveryWayOfFeedingGivesTheSameBytes) {
  struct Case {
    const char* name;
    Kind kind;
    Bytes plain;
  } cases[] = {
      {"data", Kind::Data, FilterTest::textBytes(150000)},
      {"pcm", Kind::Pcm, pcmBytes(30000)},
      {"no filters", Kind::Plain, FilterTest::randomBytes(5000)},
      {"empty data", Kind::Data, {}},
  };
  for (const Case& c : cases) {
    const Bytes encoded = craft(c.plain, c.kind);
    // Built anew for each case, since the number of pieces depends on the encoded size. The
    // 40-byte plan ends its first piece exactly at the end of the fixed header, and the 20-byte
    // one splits that header in two.
    const struct {
      const char* name;
      std::vector<std::size_t> pieces;
    } feeds[] = {{"whole", whole()},
                 {"40-byte pieces", evenPieces(encoded.size(), 40)},
                 {"header split 20 + rest", {20}},
                 {"random pieces", randomPieces(encoded.size(), 9)},
                 {"byte by byte", evenPieces(encoded.size(), 1)}};
    for (const auto& feed : feeds) {
      SCOPED_TRACE(std::string(c.name) + ", " + feed.name);
      const Decoded d = decode(encoded, feed.pieces);
      // decode copies the output only when the decoder ended, so comparing bytes after a timeout
      // would mislead.
      ASSERT_TRUE(d.ended);
      EXPECT_TRUE(d.succeeded) << d.error;
      EXPECT_EQ(d.output, c.plain);
    }
  }
}

TEST(DecoderTest, BytesAfterThePayloadAreDropped) {
  const Bytes plain = FilterTest::textBytes(20000);
  Bytes encoded = craft(plain, Kind::Data);
  // The surplus is a valid segment in its own right, so a decoder that read on past encodedLength
  // would have something plausible to decode. Pieces of 333 bytes ignore the boundary between the
  // two.
  const Bytes more = craft(FilterTest::textBytes(999), Kind::Data);
  encoded.insert(encoded.end(), more.begin(), more.end());
  const Decoded d = decode(encoded, evenPieces(encoded.size(), 333));
  EXPECT_TRUE(d.succeeded) << d.error;
  EXPECT_EQ(d.output, plain);
}

TEST(DecoderTest, RefusalsAndFailures) {
  const Bytes plain = FilterTest::textBytes(50000);
  Bytes badTag = craft(plain, Kind::Data);
  badTag[0] = 'V';
  Bytes shortHeader = craft(plain, Kind::Data);
  // Bytes 24 to 31 hold the header length, big-endian; 39 is one below the smallest valid value.
  storeBigEndian(shortHeader.data() + 24, 39, 8);
  Bytes unknownFilter = craft(plain, Kind::Data);
  // The first filter header starts at 40 and the second at 48, so this replaces the tag of the zip
  // header and leaves the AES one intact.
  std::copy_n("gzp1", 4, unknownFilter.begin() + 48);
  Bytes hugeArea = craft(plain, Kind::Data);
  storeBigEndian(hugeArea.data() + 24, 1u << 30, 8);
  const Bytes complete = craft(plain, Kind::Data);
  // Unlike a payloadCut, this leaves encodedLength untouched: the header still promises 10 bytes
  // that never arrive.
  const Bytes cutShort(complete.begin(), complete.end() - 10);

  // Where anyOutput is false, the header alone is enough to refuse the segment. Where it is true,
  // the fault shows only during decoding, and how much was delivered by then is left open. In the
  // PCM case, 20000 frames make 80000 bytes and the header promises 79996, one stereo frame less.
  struct Case {
    const char* name;
    Bytes input;
    std::string error;
    bool anyOutput;  // whether decoded bytes may have been delivered first
    Bytes truth;     // what was encoded
  } cases[] = {
      {"tag not vns1", badTag, "The segment does not start with vns1", false, plain},
      {"header length 39", shortHeader, "The segment's header length is below 40", false, plain},
      {"unknown filter", unknownFilter, "Unknown filter header tag", false, plain},
      {"filter headers too long", hugeArea, "The segment's filter headers are too long", false, plain},
      {"payload not whole AES blocks", craft(plain, Kind::Data, 0, 5),
       "16AESDecryptFilter error: Chain closed before all data was decrypted", true, plain},
      {"input finished early", cutShort, "The input ended before the encoded segment was complete", true, plain},
      {"decodes beyond the source length", craft(plain, Kind::Data, -1),
       "The segment decoded to more bytes than its source length", true, plain},
      {"decodes short of the source length", craft(plain, Kind::Data, +1),
       "The segment decoded to fewer bytes than its source length", true, plain},
      {"pcm beyond the source length", craft(pcmBytes(20000), Kind::Pcm, -4),
       "The segment decoded to more bytes than its source length", true, pcmBytes(20000)},
      {"longer than any segment", craft(Bytes(Segment::kMaxSize + 1, 0), Kind::Data),
       "The segment's source length is above the largest segment", false, Bytes(Segment::kMaxSize + 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.input, evenPieces(c.input.size(), 1000));
    ASSERT_TRUE(d.ended);
    EXPECT_TRUE(d.failed);
    EXPECT_FALSE(d.succeeded);
    EXPECT_EQ(d.error, c.error);
    if (!c.anyOutput) {
      EXPECT_TRUE(d.output.empty());
    }
    // Never more than the header promises, and only a prefix of the truth.
    const uint64_t promised = loadBigEndian(c.input.data() + 16, 8);
    EXPECT_LE(d.output.size(), promised);
    // Must stop the test on failure, because std::equal below would otherwise read past the end of
    // truth.
    ASSERT_LE(d.output.size(), c.truth.size());
    EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), c.truth.begin()));
  }
}

TEST(DecoderTest, ALargeChunkGoesThroughTheChainInPieces) {
  // Incompressible, so the payload is as long as the data.
  const Bytes plain = FilterTest::randomBytes(300000);
  const Bytes encoded = craft(plain, Kind::Data);
  auto decoder = Decoder::create(decoderParameters());
  // A raw pointer, because a shared_ptr captured in the decoder's own callback would make the
  // decoder help keep itself alive. The local decoder outlasts the wait below.
  Decoder* const d = decoder.get();
  auto fedAtFirstOutput = std::make_shared<std::atomic<uint64_t>>(UINT64_MAX);
  decoder->start([d, fedAtFirstOutput](const uint8_t*, std::size_t) {
    uint64_t unset = UINT64_MAX;
    // Only the first call finds UINT64_MAX and stores its count; later exchanges fail and leave
    // that value alone. If no output came, the value would stay at the maximum and fail both
    // limits below.
    fedAtFirstOutput->compare_exchange_strong(unset, d->fedCount());
  });
  decoder->write(encoded.data(), encoded.size());
  decoder->finishInput();
  ASSERT_TRUE(VantrelTest::wait_until([&] { return decoder->ended(); }));
  EXPECT_TRUE(decoder->succeeded()) << decoder->errorMessage();
  // The first output reached the owner before the rest of the chunk went in.
  EXPECT_LE(fedAtFirstOutput->load(), 2 * Decoder::kFeedPiece);
  EXPECT_LT(fedAtFirstOutput->load(), decoder->encodedLength());
}

TEST(DecoderTest, AWriteAfterAFailureRaisesWithTheReason) {
  Bytes bad = craft(FilterTest::textBytes(100), Kind::Data);
  bad[3] = '2';
  auto decoder = Decoder::create(decoderParameters());
  decoder->start([](const uint8_t*, std::size_t) {});
  decoder->write(bad.data(), bad.size());
  // Waiting for the end makes the next write certain to meet the recorded failure instead of
  // racing it.
  ASSERT_TRUE(VantrelTest::wait_until([&] { return decoder->ended(); }));
  try {
    decoder->write(bad.data(), 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error found in decoded writeThe segment does not start with vns1");
  }
}

// Any shared owner may start a decoder; create() is only the usual way.
struct Ownership {
  const char* name;
  std::shared_ptr<Decoder> (*make)();
};
const Ownership kOwnerships[] = {
    {"create", [] { return Decoder::create(decoderParameters()); }},
    {"make_shared", [] { return std::make_shared<Decoder>(decoderParameters()); }},
};

TEST(DecoderTest, StartNeedsASharedOwner) {
  // On the stack, so no shared_ptr owns it and start has nothing from which to take a share for
  // its thread.
  Decoder decoder(decoderParameters());
  EXPECT_THROW(decoder.start([](const uint8_t*, std::size_t) {}), std::bad_weak_ptr);
  EXPECT_FALSE(decoder.ended());
}

TEST(DecoderTest, AnySharedOwnerStartsAndDecodes) {
  holdAesImplementation();
  const Bytes plain = FilterTest::textBytes(100000);
  const Bytes encoded = craft(plain, Kind::Data);
  for (const Ownership& o : kOwnerships) {
    SCOPED_TRACE(o.name);
    auto decoder = o.make();
    auto out = std::make_shared<Bytes>();
    decoder->start([out](const uint8_t* p, std::size_t n) { out->insert(out->end(), p, p + n); });
    decoder->write(encoded.data(), encoded.size());
    decoder->finishInput();
    ASSERT_TRUE(VantrelTest::wait_until([&] { return decoder->ended(); }));
    EXPECT_TRUE(decoder->succeeded()) << decoder->errorMessage();
    EXPECT_EQ(*out, plain);
    // A decoder serves one input: a second start is refused even after the first decode has ended.
    EXPECT_THROW(decoder->start([](const uint8_t*, std::size_t) {}), std::logic_error);
  }
}

TEST(DecoderTest, LettingGoAfterTheWholeInputStillDecodes) {
  holdAesImplementation();
  const Bytes plain = FilterTest::textBytes(300000);
  const Bytes encoded = craft(plain, Kind::Data);
  for (const Ownership& o : kOwnerships) {
    SCOPED_TRACE(o.name);
    auto out = std::make_shared<Bytes>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Decoder> watch;
    {
      auto decoder = o.make();
      watch = decoder->weak_from_this();  // the decoder itself, not the owner's pointer
      decoder->start([out, done, size = plain.size()](const uint8_t* p, std::size_t n) {
        out->insert(out->end(), p, p + n);
        if (out->size() == size) done->store(true);
      });
      // No finishInput follows: the header's encodedLength tells the thread when the input is
      // complete.
      decoder->write(encoded.data(), encoded.size());
    }
    // The thread finishes, then the decoder goes on the thread itself.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return watch.expired(); }));
    EXPECT_TRUE(done->load());
    EXPECT_EQ(*out, plain);
  }
}

TEST(DecoderTest, AnAbandonedDecodeEnds) {
  holdAesImplementation();
  const Bytes encoded = craft(FilterTest::textBytes(300000), Kind::Data);
  for (const Ownership& o : kOwnerships) {
    SCOPED_TRACE(o.name);
    std::weak_ptr<Decoder> watch;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> callbackAlive = token;
    {
      auto decoder = o.make();
      watch = decoder->weak_from_this();  // the decoder itself, not the owner's pointer
      decoder->start([token](const uint8_t*, std::size_t) {});
      // Leaves the callback's copy as the only one, so callbackAlive expires exactly when the
      // callback is destroyed.
      token.reset();
      decoder->write(encoded.data(), encoded.size() / 2);
    }
    // No one can write the rest: the thread ends, releasing the callback and the decoder.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return watch.expired() && callbackAlive.expired(); }));
  }
}
