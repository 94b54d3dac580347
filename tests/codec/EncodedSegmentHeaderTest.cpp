// The encoded segment layout: byte-exact headers and the refusals of a reader.
#include <gtest/gtest.h>

#include "tests/codec/CodecTestSupport.h"
#include "vantrel/codec/EncodedSegmentHeader.h"

using CodecTest::Bytes;
using CodecTest::stereo16;
using CodecTest::unhex;

namespace {

// Builds the fixed 40-byte header followed by two filter headers of 8 bytes each, so the
// headerLength of 56 has to be 40 + 8 + 8. The offset and the encoded length need five bytes each,
// which shows up a field cut to 32 bits or written in the wrong byte order.
Bytes dataHeader() {
  Bytes out;
  EncodedSegmentHeader h;
  h.segmentIndex = 7;
  h.sourceOffset = 0x123456789a;
  h.sourceLength = 5242880;
  h.headerLength = 56;
  h.encodedLength = 0x0102030405;
  h.appendTo(out);
  FilterHeader::aes().appendTo(out);
  FilterHeader::zip().appendTo(out);
  return out;
}

}  // namespace

TEST(EncodedSegmentHeaderTest, DataAndPcmHeadersAreByteExact) {
  EXPECT_EQ(dataHeader(), unhex("766e7331"                  // "vns1"
                                "00000007"                  // segment index
                                "000000123456789a"          // source offset
                                "0000000000500000"          // source length 5,242,880
                                "0000000000000038"          // header length 56
                                "0000000102030405"          // encoded length
                                "6165733100000000"          // "aes1", no payload
                                "7a69703100000000"));       // "zip1", no payload
  Bytes pcm;
  EncodedSegmentHeader h;
  h.segmentIndex = 0xfffffffe;
  h.sourceOffset = 44;
  h.sourceLength = 1000;
  // Counted by hand: 40 fixed bytes, 8 for aes1, then 8 + 11 for flc1 with its payload. A filter
  // added to or dropped from the chain changes this number too.
  h.headerLength = 67;
  h.encodedLength = 512;
  h.appendTo(pcm);
  FilterHeader::aes().appendTo(pcm);
  FilterHeader::flac(stereo16()).appendTo(pcm);
  EXPECT_EQ(pcm, unhex("766e7331"
                       "fffffffe"
                       "000000000000002c"
                       "00000000000003e8"
                       "0000000000000043"  // 67
                       "0000000000000200"
                       "6165733100000000"
                       "666c63310000000b"  // "flc1", 11 payload bytes:
                       "0002" "0002" "0000ac44" "0002" "01"));
}

TEST(EncodedSegmentHeaderTest, ParsesWhatItWrites) {
  const Bytes bytes = dataHeader();
  const EncodedSegmentHeader h = EncodedSegmentHeader::parse(bytes.data());
  EXPECT_EQ(h.segmentIndex, 7u);
  EXPECT_EQ(h.sourceOffset, 0x123456789aull);
  EXPECT_EQ(h.sourceLength, 5242880u);
  // The area size is derived from the parsed header length: 56 - 40 = 16.
  EXPECT_EQ(h.filterHeaderAreaSize(), 16u);
  EXPECT_EQ(h.encodedLength, 0x0102030405ull);
  const auto filters = FilterHeader::parseArea(bytes.data() + 40, 16);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].tag, "aes1");
  EXPECT_EQ(filters[1].tag, "zip1");

  Bytes flac;
  FilterHeader::flac(stereo16()).appendTo(flac);
  // The tag and the payload length take 8 bytes, and the byte order flag is the last of the 11
  // payload bytes, at payload offset 10. The writer stores 1 there, the reader has to accept 0x80
  // as well and report it as 1.
  flac[8 + 10] = 0x80;  // any non-zero last byte is little-endian
  const auto parsed = FilterHeader::parseArea(flac.data(), flac.size());
  ASSERT_EQ(parsed.size(), 1u);
  const FLACFilterParameters p = parsed[0].flacParameters();
  EXPECT_EQ(p.bytesPerSample, 2);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.sampleRate, 44100u);
  EXPECT_EQ(p.alignment, 2);
  EXPECT_EQ(p.littleEndian, 1);
}

TEST(EncodedSegmentHeaderTest, RefusesMalformedHeaders) {
  struct Case {
    const char* name;
    std::string headerHex;  // replaces the first bytes of a valid 40-byte header
  } heads[] = {
      {"tag in upper case", "564e5331"},
      {"tag one byte off", "766e7332"},
      {"header length 39",
       "766e7331" "00000000" "0000000000000000" "0000000000000000" "0000000000000027"},
  };
  for (const Case& c : heads) {
    SCOPED_TRACE(c.name);
    Bytes bytes = dataHeader();
    const Bytes head = unhex(c.headerHex);
    // Only the leading bytes are replaced, so the rest stays valid and the refusal can come from
    // nothing but the field under test. Length 39 is one less than the fixed part alone.
    std::copy(head.begin(), head.end(), bytes.begin());
    EXPECT_THROW(EncodedSegmentHeader::parse(bytes.data()), MalformedSegmentError);
  }

  // Each area breaks one rule: a head needs all 8 bytes, a payload has to fit in what is left (5
  // claimed, 2 there), and flc1 needs 11 bytes. The flc1 case does hold the 10 bytes it claims, so
  // it is refused for its size and not for running past the end.
  struct AreaCase {
    const char* name;
    std::string areaHex;
  } areas[] = {
      {"unknown tag", "677a703100000000"},
      {"tag in upper case", "4145533100000000"},
      {"head cut short", "6165733100"},
      {"payload past the area", "7a69703100000005" "0000"},
      {"flc1 payload of 10 bytes", "666c63310000000a" "00020002" "0000ac44" "0002"},
  };
  for (const AreaCase& c : areas) {
    SCOPED_TRACE(c.name);
    const Bytes area = unhex(c.areaHex);
    EXPECT_THROW(FilterHeader::parseArea(area.data(), area.size()), MalformedSegmentError);
  }
  // Chains and areas far beyond what an encoder writes.
  Bytes nine;
  // Nine headers of 8 bytes, each valid alone, so it is the chain of 72 bytes that is refused.
  for (int i = 0; i < 9; ++i) FilterHeader::zip().appendTo(nine);
  EXPECT_THROW(FilterHeader::parseArea(nine.data(), nine.size()), MalformedSegmentError);
  Bytes big(FilterHeader::kMaxAreaSize + 1, 0);
  EXPECT_THROW(FilterHeader::parseArea(big.data(), big.size()), MalformedSegmentError);
  // No filters at all is a valid area, and the null pointer must not be read when the size is
  // zero.
  EXPECT_TRUE(FilterHeader::parseArea(nullptr, 0).empty());
}
