// Old V2 files whose blocks were made by independent tools (openssl enc for
// AES-256-CBC, zlib-flate for zlib) decode to the original bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/FilterTestSupport.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"
#include "vantrel/crypto/filters/V2DecodeFilter.h"

using namespace FilterTest;

// Builds one file with a block for each flags value from 0 to 3 and decodes it in one go. Each
// openssl run starts from the same iv, so the decoder must restart CBC at every encrypted block.
TEST(V2DecodeFilterCrosscheckTest, BlocksMadeByOpensslAndZlibFlate) {
  const std::string keyHex = "8c1f0e6d2a5b4c3d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d";
  const std::string ivHex = "0123456789abcdeffedcba9876543210";
  const AESKeyParameters key(unhex(keyHex), unhex(ivHex));
  VantrelTest::TempDir dir;
  const auto quoted = [&](const std::string& name) { return VantrelTest::shell_quoted(dir / name); };
  const std::string openssl = "openssl enc -aes-256-cbc -K " + keyHex + " -iv " + ivHex;

  Bytes file = {0x55, 0x29, 0x73, 0x45, 1};
  // The file header takes 16 bytes, and the first block follows directly.
  file.resize(16, 0);
  Bytes expected;
  const Bytes parts[] = {textBytes(40000), randomBytes(777, 2), textBytes(100), randomBytes(16, 3)};
  for (uint16_t flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(flags);
    const Bytes& plain = parts[flags];
    dir.write("plain", std::string(plain.begin(), plain.end()));
    std::string step = "cat " + quoted("plain");
    // Compression comes before encryption, so for flags 3 the decoder has to decrypt first and
    // inflate afterwards.
    if (flags & 1) step += " | zlib-flate -compress";
    if (flags & 2) step += " | " + openssl;
    const VantrelTest::RunResult made = VantrelTest::run(step + " > " + quoted("payload"));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string payload = VantrelTest::TempDir::read(dir / "payload");
    file.push_back(static_cast<uint8_t>(flags));
    file.push_back(0);
    // After two flag bytes come the stored and the decoded length, both little-endian, which makes
    // a block header of 10 bytes. A decoded length of 777 is written as 09 03 00 00.
    for (uint32_t v : {static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(plain.size())})
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    file.insert(file.end(), payload.begin(), payload.end());
    expected.insert(expected.end(), plain.begin(), plain.end());
  }
  EXPECT_EQ(drive(V2DecodeFilter(key), file, 1000), expected);
  // Single bytes split every header and length field across writes.
  EXPECT_EQ(drive(V2DecodeFilter(key), file, 1), expected);
}
