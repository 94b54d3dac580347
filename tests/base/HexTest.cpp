/*
 * Checks hex encoding in both letter cases, decoding of accepted and refused texts, and the value
 * lookup for single characters.
 */
#include "base/Hex.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HexTest, EncodesInEitherCaseAndDecodesOnlyWholeDigitPairs) {
  // The length is given because the first byte is NUL.
  const std::string bytes("\x00\x0a\xff\x7f\x80", 5);
  EXPECT_EQ(Vantrel::hex_encode(bytes), "000aff7f80");
  EXPECT_EQ(Vantrel::hex_encode(bytes, Vantrel::HexCase::Upper), "000AFF7F80");
  EXPECT_EQ(Vantrel::hex_encode(""), "");

  struct Case {
    const char* text;
    std::optional<std::string> bytes;  // nothing: refused
  } cases[] = {
      {"", std::string()},
      {"000aff7f80", bytes},
      {"000AFF7f80", bytes},
      {"abc", std::nullopt},
      {"zz", std::nullopt},
      {"0g", std::nullopt},
      {" 1", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Vantrel::hex_decode(c.text), c.bytes);
  }
  // Direct neighbours of the digit ranges: / and : around 0-9, @ and G around A-F, ` and g around
  // a-f.
  for (const char c : std::string("/:@`Gg ")) EXPECT_EQ(Vantrel::hex_digit_value(c), -1) << c;
}

}  // namespace
