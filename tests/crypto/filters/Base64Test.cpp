/*
 * Checks the base64 encoders and decoders against fixed texts and by round trips. The standard
 * form must come out without line feeds yet be readable with them. The URL and alternate forms are
 * compared with the standard one for the same bytes, and their decoders are also checked for what
 * they leave in the caller's buffer.
 */
#include "vantrel/crypto/filters/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string decode(const std::string& text) { return base64_decode(text.data(), text.size()); }

TEST(Base64Test, StandardRoundTrips) {
  EXPECT_EQ(base64_encode("", 0), "");
  EXPECT_EQ(decode(""), "");
  EXPECT_EQ(base64_encode("foobar", 6), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo", 2), "Zm8=");

  std::string hundred(100, '\x5a');
  std::string text = base64_encode(hundred.data(), hundred.size());
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(decode(text), hundred);

  for (size_t n : {size_t{128}, size_t{256}, size_t{5000}}) {  // 4,096-byte pieces and 128-byte reads
    std::string bytes;
    // 7 is odd, so the low bytes of i * 7 run through all 256 values before they repeat.
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 7);
    SCOPED_TRACE(n);
    EXPECT_EQ(decode(base64_encode(bytes.data(), bytes.size())), bytes);
  }
  EXPECT_EQ(decode("Zm9v\nYmFy\n"), "foobar");  // text with line feeds is read as lines
}

TEST(Base64Test, UrlAndAlternateAlphabets) {
  const std::string bytes("\xfb\xff\xbf\xfe", 4);  // "+/+/" and padding in standard form
  EXPECT_EQ(base64_encode(bytes.data(), bytes.size()), "+/+//g==");
  EXPECT_EQ(base64_url_encode(bytes.data(), bytes.size()), "-_-__g==");
  EXPECT_EQ(base64_alt_encode(bytes.data(), bytes.size()), "!@!@@g--");

  // Not const, because the decoder translates the text to the standard alphabet in place:
  // afterwards the buffer holds the standard form, not what was passed in.
  std::string url = "-_-__g==";
  EXPECT_EQ(base64_url_decode(url.data(), url.size()), bytes);
  EXPECT_EQ(url, "+/+//g==");
  std::string alt = "!@!@@g--";
  EXPECT_EQ(base64_alt_decode(alt.data(), alt.size()), bytes);
  EXPECT_EQ(alt, "+/+//g==");
}

}  // namespace
