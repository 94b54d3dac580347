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
  // Names are resolved inside the test's own temporary folder, so the files of one test cannot
  // meet those of another.
  std::string path(const std::string& name) const { return (dir / name).string(); }

  // The bytes pass through a std::string built from a range, so zero bytes and the exact length
  // survive.
  void put(const std::string& name, const Bytes& bytes) const {
    dir.write(name, std::string(bytes.begin(), bytes.end()));
  }
  Bytes get(const std::string& name) const {
    const std::string text = VantrelTest::TempDir::read(dir / name);
    return Bytes(text.begin(), text.end());
  }
  // Runs a shell command built only from fixed texts and our temporary paths.
  void run(const std::string& command) const {
    // An ASSERT inside a helper returns only from the helper. After a failed command the calling
    // test is marked as failed but goes on to its next line.
    ASSERT_EQ(std::system((command + " 2>" + path("stderr.txt")).c_str()), 0)
        << command << "\n" << VantrelTest::TempDir::read(dir / "stderr.txt");
  }

  VantrelTest::TempDir dir;
};

// The 64 hex digits give the 32 bytes of an AES-256 key, and the 32 digits of the iv give one
// 16-byte block. The same texts go to unhex and to the openssl command line, so both sides work
// with equal values.
const std::string kKey = "8c1f0e6d2a5b4c3d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d";
const std::string kIv = "0123456789abcdeffedcba9876543210";

// 15, 16 and 17 lie around the AES block size. With padding, 0 bytes become one block and 16 bytes
// become two.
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
    // The ciphertext can be compared byte for byte because key, iv and padding fix the output of
    // CBC completely. The compression tests below cannot do this, since two encoders may pack the
    // same input differently.
    EXPECT_EQ(drive(AESEncryptFilter(key), plain, 40), get("theirs"));
    // Pieces of 7 bytes do not line up with 16-byte blocks, so the decrypting filter has to carry
    // partial blocks from one write to the next.
    EXPECT_EQ(drive(AESDecryptFilter(key), get("theirs"), 7), plain);
    put("ours", drive(AESEncryptFilter(key), plain));
    run(openssl + " -d -in " + path("ours") + " -out " + path("back"));
    EXPECT_EQ(get("back"), plain);
  }
}

TEST_F(FilterCrosscheckTest, ZipMatchesZlibFlateBothWays) {
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    // Of the sizes in kSizes only 100000 is above 50 and takes textBytes; the small ones take
    // random bytes.
    const Bytes plain = size > 50 ? textBytes(size) : randomBytes(size);
    put("plain", plain);
    // zlib-flate writes nothing at all for empty input.
    if (size > 0) {
      run("zlib-flate -compress=9 <" + path("plain") + " >" + path("theirs"));
      EXPECT_EQ(drive(ZipInflateFilter(), get("theirs"), 40), plain);
    }
    put("ours", drive(ZipDeflateFilter(), plain, 40));
    // This direction also runs for size 0: the filter must turn empty input into a stream that
    // zlib-flate accepts and expands to nothing.
    run("zlib-flate -uncompress <" + path("ours") + " >" + path("back"));
    EXPECT_EQ(get("back"), plain);
  }
}

TEST_F(FilterCrosscheckTest, GzipMatchesGzipBothWays) {
  for (std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const Bytes plain = size > 50 ? textBytes(size) : randomBytes(size);
    put("plain", plain);
    // gzip writes a complete member even for empty input, so size 0 needs no exception here.
    run("gzip -9 -c <" + path("plain") + " >" + path("theirs"));
    EXPECT_EQ(drive(GzipInflateFilter(), get("theirs"), 40), plain);
    put("ours.gz", drive(GzipDeflateFilter(), plain, 40));
    run("gzip -d -c " + path("ours.gz") + " >" + path("back"));
    EXPECT_EQ(get("back"), plain);
  }
}

TEST_F(FilterCrosscheckTest, GzipInflatesEveryMemberAsGunzipDoes) {
  put("one", textBytes(80000));
  put("two", randomBytes(5000));
  run("gzip -9 -c <" + path("one") + " >" + path("two-members.gz"));
  // The >> appends the second member to the same file, made at another compression level than the
  // first.
  run("gzip -1 -c <" + path("two") + " >>" + path("two-members.gz"));
  run("gunzip -c " + path("two-members.gz") + " >" + path("gunzipped"));
  const Bytes expected = get("gunzipped");
  // 80000 + 5000 bytes show that gunzip itself read both members. Had it stopped after the first,
  // the comparison below would accept a filter that stops there too.
  ASSERT_EQ(expected.size(), 85000u);
  for (std::size_t piece : {std::size_t{0}, std::size_t{40}, std::size_t{4096}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(drive(GzipInflateFilter(), get("two-members.gz"), piece), expected);
  }
}

TEST_F(FilterCrosscheckTest, AFlacFileCutInsideAFrameFailsAsWithTheFlacTool) {
  FLACFilterParameters p;
  // These values describe the file sox makes below: 16 bits are 2 bytes per sample, with two
  // channels at 44100 Hz.
  p.bytesPerSample = 2;
  p.channels = 2;
  p.sampleRate = 44100;
  p.alignment = 2;
  p.littleEndian = 1;
  run("sox -n -r 44100 -c 2 -b 16 " + path("tone.wav") + " synth 3 sine 440");
  run("flac -s -f -o " + path("tone.flac") + " " + path("tone.wav"));
  const Bytes whole = get("tone.flac");
  // Cut inside the first frame, inside a middle one, and one byte short.
  for (const std::size_t cut : {std::size_t{8600}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    // The cut must lie inside the file, or the range built on the next line would run past its
    // end.
    ASSERT_LT(cut, whole.size());
    put("cut.flac", Bytes(whole.begin(), whole.begin() + cut));
    // std::system is called directly because run() takes a non-zero exit as a test failure, and
    // here that exit is what is wanted.
    EXPECT_NE(std::system(("flac -s -d -f -o " + path("cut.wav") + " " + path("cut.flac") + " 2>/dev/null").c_str()), 0)
        << "flac -d took the cut file";
    const std::string failure = failureOf<BaseEncodingException>([&] { drive(FLACDecryptFilter(p), get("cut.flac"), 40); });
    // rfind from position 0 tests for a prefix; the rest of the message is left open for the three
    // cuts. The 17 is the length of the class name that follows it, as GCC and Clang write type
    // names.
    EXPECT_EQ(failure.rfind("17FLACDecryptFilter error: ", 0), 0u) << failure;
  }
  // The uncut file decodes with the same parameters, so the failures above come from the cuts and
  // not from a wrong setup.
  EXPECT_FALSE(drive(FLACDecryptFilter(p), whole, 40).empty());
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
    // Raw samples carry no header, so flac is told sign and byte order in both directions.
    // Channels, sample size and rate are needed only for encoding, because a FLAC stream stores
    // them for the decoder.
    const std::string raw = " --force-raw-format --sign=signed --endian=" + std::string(c.bigEndian ? "big" : "little");
    run("flac -s -8" + raw + " --channels=" + std::to_string(c.channels) + " --bps=" + std::to_string(8 * c.bytes) +
        " --sample-rate=48000 -f -o " + path("theirs.flac") + " " + path("in.raw"));
    // FLAC is lossless, so the samples must come back exactly; the two encoders' FLAC files are
    // not compared with each other.
    EXPECT_EQ(drive(FLACDecryptFilter(p), get("theirs.flac"), 40), input);
    put("ours.flac", drive(FLACEncryptFilter(p), input, 40));
    run("flac -s -d" + raw + " -f -o " + path("back.raw") + " " + path("ours.flac"));
    EXPECT_EQ(get("back.raw"), input);
  }
}
