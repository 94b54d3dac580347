/*
 * Checks the message format in both directions: encode_frame puts a 4-byte length before a
 * payload, and decode_payload takes the payload alone and gives back a request id and a dictionary
 * of typed values. Those two results are separate, so a payload with broken entries can still
 * yield its id. The malformed payloads are written out by hand, and the typed getters and the
 * values that encoding refuses are covered too.
 */
#include "keldrin/HelperMessage.h"

#include <gtest/gtest.h>

#include <cmath>

#include "keldrin/HelperProtocol.h"

namespace Vantrel::Keldrin {
namespace {

// Drops the length prefix, which decode_payload does not expect. A frame shorter than 4 bytes
// would make substr throw std::out_of_range.
std::string payload_of(const std::string& frame) { return frame.substr(4); }

TEST(HelperMessageTest, RoundTripKeepsIdTypesAndValues) {
  // The id has eight different bytes, so a swapped or lost byte gives another number.
  HelperMessage message{0x0102030405060708ull,
                        {{"s", std::string("a \"quoted\" path")}, {"i", std::int64_t{-2}},
                         {"b", true}, {"d", 0.9775}, {"e", std::string()}}};
  std::string frame = encode_frame(message);
  ASSERT_EQ(frame_length(reinterpret_cast<const unsigned char*>(frame.data())), frame.size() - 4);
  DecodedPayload decoded = decode_payload(payload_of(frame));
  ASSERT_TRUE(decoded.values);
  EXPECT_EQ(*decoded.request_id, message.request_id);
  EXPECT_EQ(*decoded.values, message.values);
}

TEST(HelperMessageTest, GettersTreatAnotherTypeAsMissing) {
  HelperDictionary values{{"k", std::int64_t{7}}};
  EXPECT_EQ(get_int64(values, "k"), 7);
  // Nothing is converted: the stored 7 is not offered as text, as true or as 7.0.
  EXPECT_FALSE(get_string(values, "k"));
  EXPECT_FALSE(get_bool(values, "k"));
  EXPECT_FALSE(get_double(values, "k"));
  EXPECT_FALSE(get_int64(values, "absent"));
}

TEST(HelperMessageTest, MalformedPayloadsAreRejected) {
  // id, count 1, then an entry
  const std::string id(8, '\x01');
  struct Case {
    const char* name;
    std::string payload;
    // Whether the id must be recovered although the values are refused: true once all 8 id bytes
    // are present.
    bool has_id;
  };
  // After the id come a 2-byte count, high byte first, and the entries, each a type byte, a 2-byte
  // key length, the key and the value. So 00 01 03 00 01 k 02 is one entry of type 3 with key "k"
  // and value 2, which is no bool. The lengths given to std::string keep the zero bytes, at which
  // a plain literal would end.
  const Case cases[] = {
      {"empty", "", false},
      {"short id", std::string(7, '\0'), false},
      {"no count", id, true},
      {"count beyond entries", id + std::string("\x00\x01", 2), true},
      {"unknown type", id + std::string("\x00\x01\x09\x00\x01k", 6), true},
      {"bool neither 0 nor 1", id + std::string("\x00\x01\x03\x00\x01k\x02", 7), true},
      {"NUL in key", id + std::string("\x00\x01\x03\x00\x02k\0\x01", 8), true},
      {"NUL in string", id + std::string("\x00\x01\x01\x00\x01k\x00\x00\x00\x02" "a\0", 12), true},
      {"string longer than payload", id + std::string("\x00\x01\x01\x00\x01k\xff\xff\xff\xff", 10), true},
      {"duplicate key",
       id + std::string("\x00\x02\x03\x00\x01k\x01\x03\x00\x01k\x00", 12), true},
      {"trailing bytes", id + std::string("\x00\x00\x00", 3), true},
      {"truncated int64", id + std::string("\x00\x01\x02\x00\x01k\x00\x00", 8), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedPayload decoded = decode_payload(c.payload);
    EXPECT_FALSE(decoded.values);
    EXPECT_EQ(decoded.request_id.has_value(), c.has_id);
  }
  // One byte above the cap gives not even an id, although the first 8 bytes are there.
  EXPECT_FALSE(decode_payload(std::string(kMaxFrameBytes + 1, '\0')).request_id);
}

TEST(HelperMessageTest, EncodingRefusesWhatCannotBeFramed) {
  EXPECT_THROW(encode_frame({1, {{"k", std::string("a\0b", 3)}}}), std::invalid_argument);
  EXPECT_THROW(encode_frame({1, {{std::string("k\0", 2), true}}}), std::invalid_argument);
  // The value alone is as long as the cap, so the id, count and key take the payload beyond it.
  EXPECT_THROW(encode_frame({1, {{"k", std::string(kMaxFrameBytes, 'x')}}}), std::invalid_argument);
}

}  // namespace
}  // namespace Vantrel::Keldrin
