/*
 * Checks that bytes become lower-case hex text and that either case decodes back, including odd
 * input.
 */
#include "vantrel/crypto/filters/Hex.h"

#include <gtest/gtest.h>

namespace {

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  // The explicit length keeps the leading zero byte, at which a plain literal would end.
  const std::string bytes("\x00\x0a\xff", 3);
  EXPECT_EQ(hex_encode(bytes.data(), bytes.size()), "000aff");
  EXPECT_EQ(hex_encode(nullptr, 0), "");
  // A pair counts up to its first non-hex character: "az" gives 0x0a, not 0xa0, and "zz" gives 0.
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"000aff", bytes},
      {"000AFF", bytes},
      {"", ""},
      {"zz", std::string(1, '\0')},
      {"az", "\x0a"},
      {" f", "\x0f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex_decode(c.text), c.bytes);
  }
  try {
    hex_decode("abc");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "abc does not have an even number of characters");
  }
}

}  // namespace
