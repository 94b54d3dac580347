/*
 * Table tests for percent decoding and path encoding. Each decoding row runs one text through both
 * modes, whose results in these rows part only at a bare plus, a blank in query mode. Encoded
 * paths are also decoded back.
 */
#include "base/PercentCoding.h"

#include <string>

#include <gtest/gtest.h>

using Vantrel::PercentMode;

namespace {

// Decoding is a single pass: %2541 gives %41, and the new percent is not paired with the 41 behind
// it. A percent without two hexadecimal digits stays as it stands.
TEST(PercentCodingTest, DecodesPathsAndQueryParts) {
  struct Case {
    const char* name;
    std::string text;
    std::string path;   // decoded as a path
    std::string query;  // decoded as a query part
  } cases[] = {
      {"plain", "abc", "abc", "abc"},
      {"escapes in either case", "a%2Fb%2fc", "a/b/c", "a/b/c"},
      {"blank and plus", "a+b%20c%2B", "a+b c+", "a b c+"},
      {"escaped percent is not decoded again", "%2541", "%41", "%41"},
      {"NUL and high bytes", "%00%FF%e9", std::string("\0\xFF\xE9", 3), std::string("\0\xFF\xE9", 3)},
      {"percent at the end", "a%", "a%", "a%"},
      {"one digit at the end", "a%4", "a%4", "a%4"},
      {"escape at the very end", "a%41", "aA", "aA"},
      {"not hexadecimal", "%G1%1G%+1", "%G1%1G%+1", "%G1%1G% 1"},
      {"UTF-8 escapes", "caf%C3%A9", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vantrel::percent_decode(c.text, PercentMode::Path), c.path);
    EXPECT_EQ(Vantrel::percent_decode(c.text, PercentMode::Query), c.query);
  }
}

// Encoding leaves a plus bare, so the way back must use path mode; query mode would turn it into a
// blank.
TEST(PercentCodingTest, EncodesPathsAndDecodesThemBack) {
  struct Case {
    std::string path;
    std::string encoded;
  } cases[] = {
      {"/tmp/a b", "/tmp/a%20b"},
      {"/x/-._~!$&'()*+,;=:@", "/x/-._~!$&'()*+,;=:@"},
      {"%?#[]\"<>\\^`{|}", "%25%3F%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("a\0b", 3), "a%00b"},
      {"caf\xC3\xA9\x7F", "caf%C3%A9%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Vantrel::percent_encode_path(c.path), c.encoded);
    EXPECT_EQ(Vantrel::percent_decode(c.encoded, PercentMode::Path), c.path);
  }
}

}  // namespace
