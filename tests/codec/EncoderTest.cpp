// The Encoder on real files: headers, read steps, the FLAC fallback and every
// way a run fails. Compressed bytes are never compared (libFLAC and zlib
// releases change them); they are decoded back instead.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/codec/CodecTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "vantrel/codec/EncodedSegmentHeader.h"

using namespace CodecTest;

namespace {

// Segments name their source by path and the encoder opens that path when it runs, so the folder
// has to outlive each run in the test.
class EncoderTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& bytes) { return dir.write(name, bytes).string(); }

  VantrelTest::TempDir dir;
};

// There is no bounds check: from + n must not pass the end of b, so a test has to know the output
// is long enough first.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// A failed decode is reported but does not stop the test. The caller then compares whatever bytes
// did come out, which usually adds a second failure.
Bytes decodedPayload(const Encoded& e) {
  const Decoded d = decode(e.output, whole());
  EXPECT_TRUE(d.succeeded) << d.error;
  return d.output;
}

}  // namespace

// The wave file gives two segments that meet at byte 46 (0x2e): its header as data, then the
// samples as PCM. 20000 stereo frames of 4 bytes make the PCM length 80000, or 0x13880.
TEST_F(EncoderTest, HeadersOfDataAndPcmSegments) {
  const std::string samples = pcmSamples(20000);
  const std::string wave = VantrelTest::wave(samples);
  const auto segments = segmentsOf(file("a.wav", wave));
  ASSERT_EQ(segments.size(), 2u);
  struct Case {
    const char* name;
    std::shared_ptr<Segment> segment;
    std::string headHex;    // index, offset, length
    std::string filtersHex;
  } cases[] = {
      {"data", segments[0], "00000000" "0000000000000000" "000000000000002e", "6165733100000000" "7a69703100000000"},
      {"pcm", segments[1], "00000001" "000000000000002e" "0000000000013880",
       "6165733100000000" "666c63310000000b" "0002" "0002" "0000ac44" "0002" "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(c.segment);
    ASSERT_TRUE(e.success) << e.error;
    EXPECT_TRUE(e.done);
    const Bytes filters = unhex(c.filtersHex);
    // Gives 40 + 16 = 56 for the data segment and 40 + 8 + 8 + 11 = 67 for the PCM segment.
    const std::size_t headerLength = 40 + filters.size();
    ASSERT_GT(e.output.size(), headerLength);
    EXPECT_EQ(slice(e.output, 0, 24), unhex("766e7331" + c.headHex));
    EXPECT_EQ(loadBigEndian(e.output.data() + 24, 8), headerLength);
    // The encoded length covers what follows the headers, not the whole output. It is taken from
    // the real size because the compressed size may differ between library releases.
    EXPECT_EQ(loadBigEndian(e.output.data() + 32, 8), e.output.size() - headerLength);
    EXPECT_EQ(slice(e.output, 40, filters.size()), filters);
    const Bytes original(wave.begin() + c.segment->m_offset, wave.begin() + c.segment->m_offset + c.segment->m_length);
    EXPECT_EQ(decodedPayload(e), original);
  }
}

TEST_F(EncoderTest, ReadsInStepsOf32KiB) {
  struct Case {
    std::size_t size;
    // The bytes of each read, in order. 100000 is three full steps of 32768 (98304) and a rest of
    // 1696, while an empty segment still reports one step of 0.
    std::vector<uint64_t> steps;
  } cases[] = {{32768, {32768}}, {32769, {32768, 1}}, {0, {0}}, {100000, {32768, 32768, 32768, 1696}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = file("data" + std::to_string(c.size), VantrelTest::pattern(c.size));
    const Encoded e = encode(recorded(std::make_shared<DataSegment>(0, c.size, path)));
    ASSERT_TRUE(e.success) << e.error;
    EXPECT_EQ(e.steps, c.steps);
    EXPECT_EQ(decodedPayload(e), toBytes(VantrelTest::pattern(c.size)));
    // Even nothing is a complete zlib stream, padded to one AES block.
    if (c.size == 0) {
      // 56 bytes of headers and one cipher block: an empty zlib stream is 8 bytes long, and the
      // padding fills it up to 16.
      EXPECT_EQ(e.output.size(), 56u + 16u);
    }
  }
}

TEST_F(EncoderTest, SameSegmentSameKeyGivesTheSameBytes) {
  const auto segments = segmentsOf(file("a.wav", VantrelTest::wave(pcmSamples(30000))));
  for (const auto& s : segments) {
    // The second run in the background: low priority changes nothing in the bytes.
    const Encoded first = encode(s), second = encode(s, encoderParameters(true));
    // Two failed runs could have equal output, so both must have succeeded before the comparison
    // means something.
    ASSERT_TRUE(first.success && second.success);
    EXPECT_EQ(first.output, second.output);
  }
}

TEST_F(EncoderTest, FlacFailureFallsBackToZipWithTwoWarnings) {
  // 24-bit samples in 4-byte slots: the FLAC filter refuses the layout on its
  // first bytes, which for a short segment arrive only while the chain closes.
  for (std::size_t size : {64u, 4000u * 8}) {
    SCOPED_TRACE(size);
    const std::string bytes = VantrelTest::pattern(size);
    auto pcm = std::make_shared<PCMSegment>(0, bytes.size(), file("pcm24in32.raw", bytes));
    // Three sample bytes in slots of four, times two channels, make a frame of 8 bytes. The sizes
    // 64 and 32000 are therefore 8 and 4000 whole frames, and only the slot layout gives the
    // filter a reason to refuse.
    pcm->m_bytesPerSample = 3;
    pcm->m_sampleAlignment = 4;
    pcm->m_channels = 2;
    pcm->m_sampleRate = 48000;
    pcm->m_littleEndian = true;
    // An index other than zero shows that the segment which replaces this one takes the index
    // over.
    pcm->m_index = 3;
    VantrelTest::LogCapture capture;
    const Encoded e = encode(recorded(pcm));
    const auto lines = capture.finish();
    ASSERT_TRUE(e.success) << e.error;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, "WARN");
    // rfind with position 0 tests for a prefix only, which leaves the filter's own wording after
    // it open.
    EXPECT_EQ(lines[0].text.rfind("FLAC encoding failed: 17FLACEncryptFilter error: ", 0), 0u) << lines[0].text;
    EXPECT_EQ(lines[1].level, "WARN");
    EXPECT_EQ(lines[1].text, "Falling back to ZIP encoding");
    // After the fallback the header must describe the new chain: 40 + 8 + 8 = 56, not the 67 of a
    // FLAC chain. Leftovers of the failed attempt in the output would show here or when decoding.
    EXPECT_EQ(loadBigEndian(e.output.data() + 24, 8), 56u);
    EXPECT_EQ(slice(e.output, 40, 16), unhex("6165733100000000" "7a69703100000000"));
    ASSERT_TRUE(e.segment);
    // The run hands back a data segment (type 0) in place of the PCM one. It has to cover the same
    // bytes under the same index, or the caller could not match it to the original.
    EXPECT_EQ(e.segment->type(), 0);
    EXPECT_EQ(e.segment->m_index, 3);
    EXPECT_EQ(e.segment->m_length, bytes.size());
    EXPECT_EQ(decodedPayload(e), toBytes(bytes));
  }
}

// The rate is a double in the segment but a 32-bit integer in the filter header. A rate that does
// not fit has to give exactly the output of rate 0, so each case is compared with that run as a
// whole.
TEST_F(EncoderTest, SampleRatesAFlacHeaderCannotCarryCountAsZero) {
  const std::string path = file("pcm.raw", pcmSamples(5000));
  // Builds a new segment over the same 5000 frames of 4 bytes each time, so that the rate is the
  // only difference between two runs.
  auto withRate = [&](double rate) {
    auto pcm = std::make_shared<PCMSegment>(0, 20000, path);
    pcm->m_bytesPerSample = 2;
    pcm->m_sampleAlignment = 2;
    pcm->m_channels = 2;
    pcm->m_littleEndian = true;
    pcm->m_sampleRate = rate;
    return recorded(pcm);
  };
  const Encoded zero = encode(withRate(0));
  ASSERT_TRUE(zero.success) << zero.error;
  // Narrowing 2^32 + 44100 modulo 2^32 would give a believable 44100, and converting NaN, infinity
  // or 1e300 straight to an integer is undefined in C++. The range has to be tested before the
  // conversion.
  struct Case {
    const char* name;
    double rate;
  } cases[] = {
      {"NaN", std::nan("")},
      {"negative", -44100},
      {"2^32 + 44100", 4294967296.0 + 44100},
      {"infinite", INFINITY},
      {"1e300", 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(withRate(c.rate));
    ASSERT_TRUE(e.success) << e.error;
    EXPECT_EQ(e.output, zero.output);
  }
}

TEST_F(EncoderTest, ZipOnlyCompressesPcmWithZip) {
  const auto segments = segmentsOf(file("a.wav", VantrelTest::wave(pcmSamples(5000))));
  // The last argument asks for ZIP from the start. This PCM layout is one that FLAC accepts, so
  // zip1 in the header comes from that argument and not from a fallback.
  const Encoded e = encode(segments[1], encoderParameters(), true);
  ASSERT_TRUE(e.success) << e.error;
  EXPECT_EQ(slice(e.output, 40, 16), unhex("6165733100000000" "7a69703100000000"));
}

TEST_F(EncoderTest, FailedRunsReportOnceWithTheirReason) {
  const std::string bytes = VantrelTest::pattern(100000);
  const std::string path = file("source", bytes);
  const std::string missing = (dir / "missing").string();
  EncoderParameters shortKey = encoderParameters();
  // One byte short of the required 32, as the IV below is one short of its 16.
  shortKey.key.pop_back();
  EncoderParameters shortIv = encoderParameters();
  shortIv.iv.pop_back();

  auto changed = recorded(std::make_shared<DataSegment>(0, bytes.size(), path));
  changed->m_modifiedTime -= 10;  // the file was written after it was segmented
  auto resized = recorded(std::make_shared<DataSegment>(0, bytes.size(), path));
  // Only the record is altered, the file itself stays as it was. Time and size are each changed
  // alone, so that each must be enough for a refusal.
  resized->m_fileSize += 1;
  // The recorded file is unchanged, but the segment runs past its end.
  auto pastTheEnd = recorded(std::make_shared<DataSegment>(50000, 60000, path));
  const std::string editedPath = file("edited", bytes);
  // The segment has to be made before the edit, since the edit keeps size and second and shows
  // only against the version recorded here.
  auto edited = segmentsOf(editedPath).at(0);
  VantrelTest::editWithinTheSameSecond(editedPath, 500);

  struct Case {
    const char* name;
    std::shared_ptr<Segment> segment;
    EncoderParameters parameters;
    std::string error;
    // Whether a read was reported before the failure. False means that the run must refuse before
    // it has read anything from the source.
    bool bytesRead;
  } cases[] = {
      {"key of 31 bytes", recorded(std::make_shared<DataSegment>(0, 10, path)), shortKey,
       "Expected key length to be 32.", false},
      {"IV of 15 bytes", recorded(std::make_shared<DataSegment>(0, 10, path)), shortIv,
       "Expected iv length to be 16.", false},
      {"missing source", std::make_shared<DataSegment>(0, 10, missing), encoderParameters(),
       "open failed for: " + missing + ", errno:2", false},
      {"modified since segmenting", changed, encoderParameters(),
       "The source file changed since it was segmented: " + path, false},
      {"resized since segmenting", resized, encoderParameters(),
       "The source file changed since it was segmented: " + path, false},
      {"edited within the second it was segmented", edited, encoderParameters(),
       "The source file changed since it was segmented: " + editedPath, false},
      {"source ends inside the segment", pastTheEnd, encoderParameters(),
       "The source file ended before the segment did: " + path, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::LogCapture capture;
    const Encoded e = encode(c.segment, c.parameters);
    const auto lines = capture.finish();
    ASSERT_TRUE(e.completed);
    EXPECT_FALSE(e.success);
    // A failed run has completed but is not done: completion says the callback came, done says
    // there is a usable result.
    EXPECT_FALSE(e.done);
    EXPECT_TRUE(e.failed);
    EXPECT_EQ(e.error, c.error);
    EXPECT_EQ(!e.steps.empty(), c.bytesRead);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
    EXPECT_EQ(lines[0].text, "Encoder caught error: " + c.error);
  }
}

// chmod and link move the status change time of a file but leave its contents alone, so a segment
// recorded before them must still encode.
TEST_F(EncoderTest, AModeOrLinkChangedSinceSegmentingIsNoSourceChange) {
  const std::string bytes = VantrelTest::pattern(100000);
  const std::string path = file("source", bytes);
  auto segment = segmentsOf(path).at(0);
  ASSERT_TRUE(segment->m_sourceVersion);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::link(path.c_str(), (dir / "second-name").c_str()), 0);
  // Without this the two calls above could fall on the same clock tick as the recorded version,
  // and the test would pass without a changed status time.
  VantrelTest::moveTheStatusTimePast(path, *segment->m_sourceVersion);
  const Encoded e = encode(segment, encoderParameters());
  EXPECT_TRUE(e.success) << e.error;
}

TEST_F(EncoderTest, AFileEditedDuringTheRunFails) {
  // The check after the last read catches an edit made while encoding.
  const std::string bytes = VantrelTest::pattern(200000);
  const std::string path = file("source", bytes);
  auto segment = recorded(std::make_shared<DataSegment>(0, bytes.size(), path));
  // set_value throws if it is called twice, so a second completion would not go unnoticed.
  std::promise<bool> finished;
  Encoder encoder(encoderParameters(), segment);
  bool edited = false;
  encoder.setProgressCallback([&](const SegmentKey&, const uint64_t&) {
    // The edit belongs to the first report only. 200000 bytes take seven reads of up to 32768, so
    // it lands after the check at the start and well before the last read.
    if (edited) return;
    edited = true;
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  });
  encoder.start([&](const SegmentKey&, const bool& ok, const int&) { finished.set_value(ok); });
  // Waiting for the completion comes first, because the message and the state below are final only
  // then.
  EXPECT_FALSE(finished.get_future().get());
  EXPECT_EQ(encoder.errorMessage(), "The source file changed while it was encoded: " + path);
  EXPECT_FALSE(encoder.done());
}
