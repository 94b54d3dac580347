// The encoder against coreutils' base64 and OpenSSL's, on bytes of every
// value and every length remainder.
#include "base/Base64.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace {

TEST(Base64CrosscheckTest, EncodingMatchesBase64AndOpenSsl) {
  VantrelTest::TempDir dir;
  // Divided by three, these lengths leave 1, 2, 0, 1 and 2, so both kinds of padding and none
  // occur.
  for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{256}, std::size_t{4097}}) {
    std::string bytes;
    // 167 is odd, so 256 steps in a row give each byte value once: 13, 180, 91 and so on.
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 167 + 13) % 256);
    SCOPED_TRACE(size);
    const auto file = VantrelTest::shell_quoted(dir.write("bytes", bytes));
    const std::string ours = Vantrel::base64_encode(bytes);

    // -w0 and -A turn off line wrapping, since the text is compared as one unbroken line.
    for (const std::string tool : {"base64 -w0 ", "openssl base64 -A -in "}) {
      SCOPED_TRACE(tool);
      const VantrelTest::RunResult theirs = VantrelTest::run(tool + file, false);
      ASSERT_EQ(theirs.exit_code, 0);
      std::string text = theirs.output;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      EXPECT_EQ(ours, text);
    }
    EXPECT_EQ(Vantrel::base64_decode(ours), bytes);
  }
}

}  // namespace
