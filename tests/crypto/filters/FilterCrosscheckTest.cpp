// The filters against independent tools: openssl enc, zlib-flate, gzip and
// flac, both ways, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/FilterTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/crypto/filters/AESDecryptFilter.h"
#include "vantrel/crypto/filters/AESEncryptFilter.h"
#include "vantrel/crypto/filters/FLACDecryptFilter.h"
#include "vantrel/crypto/filters/FLACEncryptFilter.h"
#include "vantrel/crypto/filters/GzipDeflateFilter.h"
#include "vantrel/crypto/filters/GzipInflateFilter.h"
#include "vantrel/crypto/filters/ZipDeflateFilter.h"
#include "vantrel/crypto/filters/ZipInflateFilter.h"

using namespace FilterTest;

namespace {

class FilterCrosscheckTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir / name).string(); }

  void put(const std::string& name, const Bytes& bytes) const {
    dir.write(name, std::string(bytes.begin(), bytes.end()));
  }
  Bytes get(const std::string& name) const {
    const std::string text = VantrelTest::TempDir::read(dir / name);
    return Bytes(text.begin(), text.end());
  }
  // Runs a shell command built only from fixed texts and our temporary paths.
  void run(const std::string& command) const {
    ASSERT_EQ(std::system((command + " 2>" + path("stderr.txt")).c_str()), 0)
        << command << "\n" << VantrelTest::TempDir::read(dir / "stderr.txt");
  }

  VantrelTest::TempDir dir;
};

const std::string kKey = "8c1f0e6d2a5b4c3d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d";
const std::string kIv = "0123456789abcdeffedcba9876543210";

const std::size_t kSizes[] = {0, 1, 15, 16, 17, 100000};

}  // namespace

TEST_F(FilterCrosscheckTest, AesMatchesOpensslBothWays) {
  const AESKeyParameters key(unhex(kKey), unhex(kIv));
  const std::string openssl = "openssl enc -aes-256-cbc -K " + kKey + " -iv " + kIv;
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const Bytes plain = randomBytes(size, static_cast<uint32_t>(size) + 11);
    put("plain", plain);
    run(openssl + " -in " + path("plain") + " -out " + path("theirs"));
    EXPECT_EQ(drive(AESEncryptFilter(key), plain, 40), get("theirs"));
    EXPECT_EQ(drive(AESDecryptFilter(key), get("theirs"), 7), plain);
    put("ours", drive(AESEncryptFilter(key), plain));
    run(openssl + " -d -in " + path("ours") + " -out " + path("back"));
    EXPECT_EQ(get("back"), plain);
  }
}

TEST_F(FilterCrosscheckTest, ZipMatchesZlibFlateBothWays) {
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const Bytes plain = size > 50 ? textBytes(size) : randomBytes(size);
    put("plain", plain);
    // zlib-flate writes nothing at all for empty input.
    if (size > 0) {
      run("zlib-flate -compress=9 <" + path("plain") + " >" + path("theirs"));
      EXPECT_EQ(drive(ZipInflateFilter(), get("theirs"), 40), plain);
    }
    put("ours", drive(ZipDeflateFilter(), plain, 40));
    run("zlib-flate -uncompress <" + path("ours") + " >" + path("back"));
    EXPECT_EQ(get("back"), plain);
  }
}

TEST_F(FilterCrosscheckTest, GzipMatchesGzipBothWays) {
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const Bytes plain = size > 50 ? textBytes(size) : randomBytes(size);
    put("plain", plain);
    run("gzip -9 -c <" + path("plain") + " >" + path("theirs"));
    EXPECT_EQ(drive(GzipInflateFilter(), get("theirs"), 40), plain);
    put("ours.gz", drive(GzipDeflateFilter(), plain, 40));
    run("gzip -d -c " + path("ours.gz") + " >" + path("back"));
    EXPECT_EQ(get("back"), plain);
  }
}

TEST_F(FilterCrosscheckTest, FlacMatchesTheFlacToolBothWays) {
  struct Case { const char* name; uint16_t bytes, channels; bool bigEndian; } cases[] = {
      {"16-bit LE stereo", 2, 2, false}, {"24-bit BE stereo", 3, 2, true}, {"16-bit LE 8 channels", 2, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FLACFilterParameters p;
    p.bytesPerSample = c.bytes;
    p.channels = c.channels;
    p.sampleRate = 48000;
    p.alignment = c.bytes;
    p.littleEndian = c.bigEndian ? 0 : 1;
    const Bytes input = pcm(30000, c.channels, c.bytes, c.bigEndian);
    put("in.raw", input);
    const std::string raw = " --force-raw-format --sign=signed --endian=" + std::string(c.bigEndian ? "big" : "little");
    run("flac -s -8" + raw + " --channels=" + std::to_string(c.channels) + " --bps=" + std::to_string(8 * c.bytes) +
        " --sample-rate=48000 -f -o " + path("theirs.flac") + " " + path("in.raw"));
    EXPECT_EQ(drive(FLACDecryptFilter(p), get("theirs.flac"), 40), input);
    put("ours.flac", drive(FLACEncryptFilter(p), input, 40));
    run("flac -s -d" + raw + " -f -o " + path("back.raw") + " " + path("ours.flac"));
    EXPECT_EQ(get("back.raw"), input);
  }
}
