#include "base/Base64.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Base64Test, EncodesTheStandardVectorsAndDecodesThemBack) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf\xfe", 4), "+/+//g=="},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Vantrel::base64_encode(c.bytes), c.text);
    EXPECT_EQ(Vantrel::base64_decode(c.text), c.bytes);
  }
}

TEST(Base64Test, DecodingRefusesAnythingTheEncoderWouldNotWrite) {
  for (const char* text : {
           "Zg=",        // not a multiple of four
           "Zg",         // unpadded
           "Zm9v\n",     // line break
           "Zm 9v",      // blank
           "Zm9v YmFy",  // blank between groups
           "Zh==",       // bits set past the last byte
           "Zm9=",       // bits set past the last two bytes
           "Z===",       // too much padding
           "Zg==Zm9v",   // padding before the end
           "Z=g=",       // a digit after padding
           "Zm-_",       // URL-safe alphabet
           "Zm9\x80",    // a byte outside ASCII
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Vantrel::base64_decode(text), std::nullopt);
  }
}

}  // namespace
