// Whole road of a file: Segmenter -> Encoder -> Decoder gives back every
// segment's bytes and the same data ID, however the encoded bytes arrive.
#include <gtest/gtest.h>

#include "tests/codec/CodecTestSupport.h"
#include "tests/support/FilterTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/crypto/filters/Digest.h"

using namespace CodecTest;

namespace {

std::string dataIDOf(const Bytes& bytes) {
  md5_digest md5;
  sha1_digest sha1;
  md5.update(bytes.data(), bytes.size());
  sha1.update(bytes.data(), bytes.size());
  unsigned char m[md5_digest::kSize], s[sha1_digest::kSize];
  md5.final(m);
  sha1.final(s);
  return Segmenter::formatDataID("3_", m, s, bytes.size());
}

}  // namespace

TEST(CodecRoundTripTest, EverySegmentComesBackWithItsDataID) {
  VantrelTest::TempDir dir;
  const Bytes text = FilterTest::textBytes(120000);
  // Anything after the last container the Segmenter knows is data.
  const std::string file = VantrelTest::wave(pcmSamples(50000)) + std::string(text.begin(), text.end()) +
                           VantrelTest::pattern(3001);
  const auto segments = segmentsOf(dir.write("mixed.bin", file));
  ASSERT_EQ(segments.size(), 3u);  // WAVE header, PCM samples, text and pattern
  ASSERT_EQ(segments[1]->type(), 1);

  for (const auto& segment : segments) {
    SCOPED_TRACE("segment " + std::to_string(segment->m_index));
    const Bytes original(file.begin() + segment->m_offset, file.begin() + segment->m_offset + segment->m_length);
    const Encoded e = encode(segment);
    ASSERT_TRUE(e.success) << e.error;
    const struct {
      const char* name;
      std::vector<std::size_t> pieces;
    } feeds[] = {{"whole", whole()},
                 {"40-byte pieces", evenPieces(e.output.size(), 40)},
                 {"byte by byte", evenPieces(e.output.size(), 1)},
                 {"random split points", randomPieces(e.output.size(), 17 + segment->m_index)}};
    for (const auto& feed : feeds) {
      SCOPED_TRACE(feed.name);
      const Decoded d = decode(e.output, feed.pieces);
      ASSERT_TRUE(d.succeeded) << d.error;
      EXPECT_EQ(d.output, original);
      EXPECT_EQ(dataIDOf(d.output), segment->m_dataID);
    }
  }
}
