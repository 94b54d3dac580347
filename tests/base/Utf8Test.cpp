/*
 * Checks UTF-8 decoding against a table of byte sequences at the edges of what is well formed, and
 * holds the validity check to the same verdicts.
 */
#include "base/Utf8.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Good rows take the lowest and highest code point of the two-, three- and four-byte forms and
// both sides of the surrogate gap. E0 9F BF would give U+07FF, which fits in two bytes, so it is
// refused as overlong.
TEST(Utf8Test, DecodesWellFormedTextAndRefusesEveryIllFormedSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    // Empty text is a result and differs from nothing. One bad sequence refuses the whole input,
    // even after good characters, as in "a\x80".
    std::optional<std::u32string> points;  // nothing: refused
  } cases[] = {
      {"empty", "", U""},
      {"ASCII with NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"two bytes, lowest", "\xC2\x80", U"\u0080"},
      {"two bytes, highest", "\xDF\xBF", U"\u07FF"},
      {"three bytes, lowest", "\xE0\xA0\x80", U"\u0800"},
      {"last before the surrogates", "\xED\x9F\xBF", U"\uD7FF"},
      {"first after the surrogates", "\xEE\x80\x80", U"\uE000"},
      {"three bytes, highest", "\xEF\xBF\xBF", U"\uFFFF"},
      {"four bytes, lowest", "\xF0\x90\x80\x80", U"\U00010000"},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00e9\u20ac\U0001F600"},
      {"stray continuation byte", "a\x80", std::nullopt},
      {"overlong two bytes", "\xC0\xAF", std::nullopt},
      {"overlong two bytes, C1 lead", "\xC1\xBF", std::nullopt},
      {"overlong three bytes", "\xE0\x9F\xBF", std::nullopt},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", std::nullopt},
      {"high surrogate", "\xED\xA0\x80", std::nullopt},
      {"low surrogate", "\xED\xBF\xBF", std::nullopt},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"lead F5", "\xF5\x80\x80\x80", std::nullopt},
      {"lead FF", "\xFF", std::nullopt},
      {"cut short at the end", "ab\xE2\x82", std::nullopt},
      {"continuation missing in the middle", "\xE2\x82z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vantrel::decode_utf8(c.bytes), c.points);
    EXPECT_EQ(Vantrel::is_valid_utf8(c.bytes), c.points.has_value());
  }
}

}  // namespace
