// FLAC filters: round trips for several layouts at awkward sizes and splits,
// sample conversion, refused layouts, and decoder failures and lifecycle.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/FilterTestSupport.h"
#include "vantrel/crypto/filters/FLACDecryptFilter.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"

using namespace FilterTest;

namespace {

// The arguments run in the order bytes per sample, channels, alignment, little-endian flag, rate.
// The tables below rely on it: layout(3, 2, 4, 1) is 24-bit stereo in 4-byte slots.
FLACFilterParameters layout(uint16_t bytes, uint16_t channels, uint16_t alignment, uint8_t littleEndian,
                            uint32_t rate = 44100) {
  FLACFilterParameters p;
  p.bytesPerSample = bytes;
  p.channels = channels;
  p.sampleRate = rate;
  p.alignment = alignment;
  p.littleEndian = littleEndian;
  return p;
}

Bytes encode(const FLACFilterParameters& p, const Bytes& pcmBytes, std::size_t piece = 0) {
  return drive(FLACEncryptFilter(p), pcmBytes, piece);
}
Bytes decode(const FLACFilterParameters& p, const Bytes& flac, std::size_t piece = 0) {
  return drive(FLACDecryptFilter(p), flac, piece);
}

// Where the first frame of a FLAC stream starts: after "fLaC" and the
// metadata blocks (a flag bit marks the last one, 24-bit lengths follow).
std::size_t framesStart(const Bytes& flac) {
  // Skips the four bytes of "fLaC". Each metadata block then has a 4-byte header, one byte for
  // flag and type and three for a big-endian length that leaves the header out. A first block of
  // 34 bytes moves the position from 4 to 4 + 4 + 34 = 42.
  std::size_t at = 4;
  // The bound keeps the four header bytes inside the buffer. A stream that ends before its last
  // metadata block stops the loop too, so the result is a frame start only for a complete header.
  for (bool last = false; !last && at + 4 <= flac.size();) {
    last = (flac[at] & 0x80) != 0;
    at += 4 + (std::size_t{flac[at + 1]} << 16 | std::size_t{flac[at + 2]} << 8 | flac[at + 3]);
  }
  return at;
}

// Counts what it is given and remembers the largest single write.
struct MaxPieceSink {
  typedef unsigned char char_type;
  typedef boost::iostreams::sink_tag category;
  // Pointers, so that the counts live in the test and copies of the sink add to the same two
  // numbers.
  std::size_t* total;
  std::size_t* largest;
  std::streamsize write(const char_type*, std::streamsize n) {
    *total += static_cast<std::size_t>(n);
    *largest = std::max(*largest, static_cast<std::size_t>(n));
    // Reports everything as taken; a smaller count would mean a partial write.
    return n;
  }
};

}  // namespace

TEST(FLACFilterTest, RoundTripsForEachLayoutSizeAndSplit) {
  struct Case { const char* name; FLACFilterParameters p; } cases[] = {
      {"16-bit LE stereo", layout(2, 2, 2, 1)},
      {"24-bit BE stereo", layout(3, 2, 3, 0, 96000)},
      {"16-bit LE 8 channels", layout(2, 8, 2, 1)},
      {"32-bit LE mono", layout(4, 1, 4, 1)},
      {"any non-zero flag is little-endian", layout(2, 2, 2, 0x80)},
  };
  for (const auto& c : cases) {
    // Bytes for one sample of every channel. The largest input is held to 1 MiB whatever the
    // layout: 262,144 frames of 4 bytes, or 174,762 of 6, rounded down so that no partial frame is
    // left.
    const std::size_t frameSize = std::size_t{c.p.bytesPerSample} * c.p.channels;
    for (std::size_t frames : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                               (std::size_t{1} << 20) / frameSize}) {
      const Bytes input = pcm(frames, c.p.channels, c.p.bytesPerSample, c.p.isBigEndian());
      const Bytes whole = encode(c.p, input);
      ASSERT_EQ(hex(Bytes(whole.begin(), whole.begin() + 4)), "664c6143");  // "fLaC"
      for (std::size_t piece : kPieces) {
        // Inputs of up to 17 frames still go byte by byte in every layout; only the long mono and
        // 8-channel ones skip it.
        if (piece == 1 && frames > 17 && c.p.channels != 2) continue;  // byte by byte once is enough
        SCOPED_TRACE(std::string(c.name) + " frames " + std::to_string(frames) + " piece " + std::to_string(piece));
        EXPECT_EQ(encode(c.p, input, piece), whole);
        EXPECT_EQ(decode(c.p, whole, piece), input);
      }
    }
  }
}

TEST(FLACFilterTest, RoundTripsThroughABoostChain) {
  const auto p = layout(2, 2, 2, 1);
  const Bytes input = pcm(50000, 2, 2, false);
  EXPECT_EQ(chain(input, 4096, FLACEncryptFilter(p), FLACDecryptFilter(p)), input);
}

TEST(FLACFilterTest, BigEndianSamplesAreSignExtended) {
  // 80 00 00 big-endian is -8,388,608; decoded little-endian it reads 00 00 80.
  Bytes input;
  // Values at the two ends of the 24-bit range: 80 00 00 is the lowest, and 7f ff fe is 8,388,606,
  // one below the highest. Without sign extension the first would be read as +8,388,608, which 24
  // bits cannot hold.
  for (int i = 0; i < 100; ++i) input.insert(input.end(), {0x80, 0x00, 0x00, 0x7f, 0xff, 0xfe});
  Bytes expected;
  for (int i = 0; i < 100; ++i) expected.insert(expected.end(), {0x00, 0x00, 0x80, 0xfe, 0xff, 0x7f});
  EXPECT_EQ(decode(layout(3, 1, 3, 1), encode(layout(3, 1, 3, 0), input)), expected);
}

TEST(FLACFilterTest, EncoderRefusesLayoutsItCannotRead) {
  // Twelve whole frames of 16-bit stereo, so a refusal there is due to the layout and not to a
  // remainder. The case with 49 bytes adds one byte to get that remainder.
  const Bytes someFrames(48, 0);
  // The 8-bit case also has alignment 1, yet expects the message about bytes per sample, so that
  // check comes first. 3 * 21,845 gives the frame of 65,535 bytes. The last case is 8,192 frames
  // of 32 random bytes, which hardly compress, so any FLAC frame of more than 2,048 samples
  // exceeds 64 KiB.
  struct Case { const char* name; FLACFilterParameters p; Bytes input; std::string failure; } cases[] = {
      {"alignment 1", layout(2, 2, 1, 1), someFrames, "Input alignment cannot be less than 2"},
      {"alignment 5", layout(2, 2, 5, 1), someFrames, "Input alignment cannot be greater than 4"},
      {"24-bit samples in 4-byte slots", layout(3, 2, 4, 1), someFrames,
       "Input alignment must equal the bytes per sample"},
      {"no channels", layout(2, 0, 2, 1), someFrames, "The FLAC data has no channels"},
      {"no bytes per sample", layout(0, 2, 2, 1), someFrames, "Bytes per sample must be 2, 3 or 4"},
      {"8-bit", layout(1, 2, 1, 1), someFrames, "Bytes per sample must be 2, 3 or 4"},
      {"5 bytes per sample", layout(5, 2, 5, 1), someFrames, "Bytes per sample must be 2, 3 or 4"},
      {"frame of 65,535 bytes", layout(3, 21845, 3, 1), someFrames, "The block size of this FLAC data is too large."},
      {"sample rate 0", layout(2, 2, 2, 1, 0), someFrames, "Failed to initialize stream; error 6"},
      {"a partial frame at close", layout(2, 2, 2, 1), Bytes(49, 0),
       "The chain was closed before all input could be consumed"},
      {"frames of 64 KiB or more", layout(4, 8, 4, 1), randomBytes(4096 * 8 * 4 * 2),
       "FLAC returned a large piece of data; the encoded data may be corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call covers building, feeding and closing the filter, so the test fixes the message but
    // not the step that raises it.
    EXPECT_EQ(failureOf<BaseEncodingException>([&] { encode(c.p, c.input); }),
              "17FLACEncryptFilter error: " + c.failure);
  }
  // The largest frame the holding buffer can take is accepted when built.
  EXPECT_NO_THROW(FLACEncryptFilter(layout(2, 32767, 2, 1)));
}

TEST(FLACFilterTest, DecoderRefusesBadAlignmentsAndBadStreams) {
  const auto p16 = layout(2, 2, 2, 1);
  const Bytes flac16 = encode(p16, pcm(20000, 2, 2, false));
  const Bytes flac24 = encode(layout(3, 2, 3, 1), pcm(1000, 2, 3, false));
  Bytes corrupt = flac16;
  // XOR with a non-zero value changes each of the 64 bytes. They lie in the middle of the stream,
  // so decoding starts normally and fails later.
  for (std::size_t i = flac16.size() / 2; i < flac16.size() / 2 + 64; ++i) corrupt[i] ^= 0x5a;
  // Here the failure is only the start of the expected text, since libFLAC's error number may
  // differ. An empty one accepts any message from this filter.
  struct Case { const char* name; FLACFilterParameters p; Bytes input; std::string failure; } cases[] = {
      {"alignment 1", layout(2, 2, 1, 1), flac16, "Output alignment must be 2, 3 or 4"},
      {"alignment 5", layout(2, 2, 5, 1), flac16, "Output alignment must be 2, 3 or 4"},
      {"24-bit frames into 2-byte slots", p16, flac24, "Decoded samples of 24 bits do not fit the output alignment"},
      {"corrupt frames", p16, corrupt, "Stream raised error"},
      {"cut short", p16, Bytes(flac16.begin(), flac16.end() - 100), "Stream raised error"},
      // Cut frames: libFLAC loses sync on some and silently drops others
      // ("The stream ended inside a frame"); any failure, never a shorter success.
      {"cut inside a middle frame", p16, Bytes(flac16.begin(), flac16.begin() + flac16.size() / 2), ""},
      {"last byte missing", p16, Bytes(flac16.begin(), flac16.end() - 1), ""},
      {"not FLAC", p16, textBytes(5000), "Stream raised error"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{40}}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      const std::string failure = failureOf<BaseEncodingException>([&] { decode(c.p, c.input, piece); });
      // 27 is the length of "17FLACDecryptFilter error: ". With an empty expected failure that
      // prefix is still compared, so a decode that ends without an error does not pass.
      EXPECT_EQ(failure.substr(0, 27 + c.failure.size()), "17FLACDecryptFilter error: " + c.failure);
    }
  }
}

// The cuts start one byte into the first frame, so the metadata is complete and only the frame is
// short. No whole frame ever arrives, and ending with empty output must not count as success.
TEST(FLACFilterTest, AStreamCutInsideItsFirstFrameFails) {
  const auto p = layout(2, 2, 2, 1);
  const Bytes flac = encode(p, pcm(20000, 2, 2, false));
  // The first of these frames is several kilobytes long.
  for (std::size_t cut = framesStart(flac) + 1; cut < framesStart(flac) + 2000; cut += 13) {
    SCOPED_TRACE(cut);
    const std::string failure =
        failureOf<BaseEncodingException>([&] { decode(p, Bytes(flac.begin(), flac.begin() + cut)); });
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix without scanning the message.
    EXPECT_EQ(failure.rfind("17FLACDecryptFilter error: ", 0), 0u) << failure;
  }
}

TEST(FLACFilterTest, DecodedBytesAreHandedOnInBoundedPieces) {
  // 16 MiB of silence is a few kilobytes of FLAC: its output must not be held whole.
  const auto p = layout(2, 2, 2, 1);
  const Bytes flac = encode(p, Bytes(std::size_t{16} << 20, 0));
  // Makes sure the input is small beside its output; otherwise the bound on single writes would
  // prove little.
  ASSERT_LT(flac.size(), std::size_t{1} << 20);
  std::size_t total = 0, largest = 0;
  MaxPieceSink sink{&total, &largest};
  FLACDecryptFilter filter(p);
  // The whole stream goes in with one call, so the filter cannot rely on the caller's pieces to
  // keep its output small. The allowance over the limit is 4,608 samples of 4 bytes, or 18,432
  // bytes.
  filter.write(sink, flac.data(), static_cast<std::streamsize>(flac.size()));
  filter.close(sink);
  EXPECT_EQ(total, std::size_t{16} << 20);
  // The bound, plus one frame of the largest block size libFLAC writes at this level.
  EXPECT_LE(largest, FLACDecryptFilter::kOutputLimit + 4608 * 2 * 2);
}

TEST(FLACFilterTest, DecoderLifecycle) {
  const auto p = layout(2, 2, 2, 1);
  // Declared outside the blocks, so it outlives each filter that writes to it. The first block
  // leaves it empty, which is why the second can expect exactly 100 frames of 4 bytes.
  Bytes out;
  VectorSink sink{&out};
  {
    // Closed without any write: nothing out, nothing failed.
    FLACDecryptFilter filter(p);
    filter.close(sink);
    EXPECT_TRUE(out.empty());
  }
  {
    FLACDecryptFilter filter(p);
    const Bytes flac = encode(p, pcm(100, 2, 2, false));
    filter.write(sink, flac.data(), static_cast<std::streamsize>(flac.size()));
    filter.close(sink);
    EXPECT_EQ(out.size(), 400u);
    // A closed filter cannot take a second stream, and even a write of no bytes is refused. This
    // is a std::logic_error, as the fault is the caller's and not the data's.
    EXPECT_EQ(failureOf<std::logic_error>([&] { filter.write(sink, flac.data(), 0); }),
              "Tried to start FLAC thread twice");
  }
  {
    // Destroyed mid-stream: the decode thread is ended, nothing escapes.
    FLACDecryptFilter filter(p);
    const Bytes flac = encode(p, pcm(100000, 2, 2, false));
    // Only half of the stream and no close, so the destructor at the end of the block has to stop
    // a thread that may be decoding or waiting for input.
    filter.write(sink, flac.data(), static_cast<std::streamsize>(flac.size() / 2));
  }
}
