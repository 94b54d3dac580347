/*
 * Checks the conversions between UTF-8, CFString, wide strings, file URLs and two time scales
 * against literal expected values. Bad input shows up differently by function: as a null CFString,
 * an exception with a fixed message, or an empty string. The table tests open a SCOPED_TRACE for
 * each row, so a failure names its row. Core Foundation objects sit in Owned wrappers, which
 * release them at the end of their scope.
 */
#include "vantrel/utility/osx/StringConversion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace Vantrel::Platform;

// Owns one reference for the length of a test.
template <typename T>
struct Owned {
  explicit Owned(T r) : ref(r) {}
  ~Owned() {
    // CFRelease crashes on null, so a conversion that failed or a base that was not given must be
    // skipped here.
    if (ref) CFRelease(ref);
  }
  // A copy would release the same reference a second time.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T ref;
};

TEST(StringConversionTest, CFStringToUTF8) {
  Owned word(Vantrel::UTF8ToCFString("h\xC3\xA9ll\xC3\xB6"));  // five letters, two of two bytes
  ASSERT_NE(word.ref, nullptr);
  // The length is in UTF-16 units, one for each of these letters, while the UTF-8 form takes 3 + 2
  // * 2 = 7 bytes.
  EXPECT_EQ(CFStringGetLength(word.ref), 5);
  EXPECT_EQ(Vantrel::CFStringToUTF8(word.ref), "h\xC3\xA9ll\xC3\xB6");
  EXPECT_EQ(Vantrel::CFStringToUTF8(word.ref).size(), 7u);

  Owned empty(Vantrel::UTF8ToCFString(""));
  EXPECT_EQ(Vantrel::CFStringToUTF8(empty.ref), "");

  // A high surrogate needs a low one after it; followed by 'a' it has no UTF-8 form, yet the
  // CFString can still be created.
  const char16_t lone_surrogate[] = {0xD800, u'a'};
  Owned broken(CFStringCreateWithCharacters(lone_surrogate, 2));
  try {
    Vantrel::CFStringToUTF8(broken.ref);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unexpected error detemining the length of a CFString");
  }
  EXPECT_EQ(Vantrel::CFStringToUTF8NoThrow(broken.ref), "");
}

TEST(StringConversionTest, InvalidUTF8) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The truncated row announces three bytes and has two, the overlong one spells '/' in two bytes,
  // and the last two would decode to U+D800 and U+110000.
  const Case cases[] = {{"stray continuation", "a\x80"},
                        {"truncated", "\xE2\x82"},
                        {"overlong", "\xC0\xAF"},
                        {"surrogate", "\xED\xA0\x80"},
                        {"above U+10FFFF", "\xF4\x90\x80\x80"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vantrel::UTF8ToCFString(c.bytes), nullptr);
    try {
      Vantrel::UTF8ToWide(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "wstring_convert: from_bytes error");
    }
  }
}

TEST(StringConversionTest, WideRoundTrip) {
  const std::string astral = "\xF0\x9F\x8E\xB5\xF0\x9D\x84\x9E";  // two characters beyond the BMP
  // Each character takes four UTF-8 bytes but a single 32-bit wchar_t, so the wide string has two
  // elements.
  EXPECT_EQ(Vantrel::UTF8ToWide(astral), std::wstring({L'\U0001F3B5', L'\U0001D11E'}));
  EXPECT_EQ(Vantrel::WideToUTF8(std::wstring({L'\U0001F3B5', L'\U0001D11E'})), astral);
  EXPECT_EQ(Vantrel::WideToUTF8(L""), "");
  EXPECT_EQ(Vantrel::WideToUTF8(Vantrel::UTF8ToWide("caf\xC3\xA9")), "caf\xC3\xA9");
  try {
    Vantrel::WideToUTF8(std::wstring(1, static_cast<wchar_t>(0x110000)));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not convert a wide string into a narrow string.");
  }
}

TEST(StringConversionTest, URLToPath) {
  struct Case {
    const char* name;
    std::string url;
    std::string base;  // "" = none
    std::string expected;
  };
  const std::string long_path = "/" + std::string(1022, 'p');  // 1,023 bytes: fits with its NUL
  const Case cases[] = {
      {"file URL", "file:///Users/ann/Library/Logs/", "", "/Users/ann/Library/Logs"},
      {"escapes decoded", "file:///tmp/a%20b", "", "/tmp/a b"},
      {"localhost", "file://localhost/etc/hosts", "", "/etc/hosts"},
      {"relative to base", "Resources/logger_config.json", "file:///Applications/Agent.app/Contents/",
       "/Applications/Agent.app/Contents/Resources/logger_config.json"},
      {"other scheme", "https://example.com/x", "", ""},
      {"longest path", "file://" + long_path, "", long_path},
      {"path too long", "file://" + long_path + "q", "", ""},
      {"encoded zero byte", "file:///a/b%00/x", "", ""},
      {"encoded zero byte, relative", "b%00/x", "file:///a/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned base_text(Vantrel::UTF8ToCFString(c.base));
    // The conditional gives the null the type of a URL reference, from which Owned deduces T.
    Owned base(c.base.empty() ? nullptr : CFURLCreateWithString(base_text.ref));
    Owned text(Vantrel::UTF8ToCFString(c.url));
    Owned url(CFURLCreateWithString(text.ref, base.ref));
    EXPECT_EQ(Vantrel::CFURLToPath(url.ref), c.expected);
  }

  Owned path(Vantrel::UTF8ToCFString("/Library/Logs/Vantrel dir"));
  Owned folder(CFURLCreateWithFileSystemPath(path.ref, true));
  EXPECT_EQ(Vantrel::CFURLToPath(folder.ref), "/Library/Logs/Vantrel dir");
}

TEST(StringConversionTest, HFSTimes) {
  // Zero on the Unix scale is 2,082,844,800 on the HFS one: 24,107 days of 86,400 seconds.
  EXPECT_EQ(Vantrel::HFSToUnixTime(2082844800), 0);
  EXPECT_EQ(Vantrel::UnixToHFSTime(0), 2082844800);
  EXPECT_EQ(Vantrel::HFSToUnixTime(Vantrel::UnixToHFSTime(1767603787)), 1767603787);
}

}  // namespace
