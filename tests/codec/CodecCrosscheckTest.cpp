// The encoded segment format against independent tools, both ways: our
// encoded segments are read back with only the header stripped by hand,
// openssl enc and then zlib-flate or flac; and payloads made by those tools,
// behind a header of ours, go through our decoder; and a source edited with
// dd within the second it was segmented is never encoded under its old ID.
#include <gtest/gtest.h>

#include "tests/codec/CodecTestSupport.h"
#include "tests/support/FilterTestSupport.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"
#include "vantrel/codec/EncodedSegmentHeader.h"

using namespace CodecTest;
using VantrelTest::shell_quoted;

namespace {

class CodecCrosscheckTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return shell_quoted(dir / name); }
  void put(const std::string& name, const Bytes& bytes) const { dir.write(name, std::string(bytes.begin(), bytes.end())); }
  Bytes get(const std::string& name) const { return toBytes(VantrelTest::TempDir::read(dir / name)); }
  void run(const std::string& command) const {
    const VantrelTest::RunResult r = VantrelTest::run(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.output;
  }

  const std::string openssl = "openssl enc -aes-256-cbc -K " + kKeyHex + " -iv " + kIvHex;
  const std::string rawPcm = " --force-raw-format --sign=signed --endian=little";
  const std::string pcmLayout = " --channels=2 --bps=16 --sample-rate=44100";
  VantrelTest::TempDir dir;
};

}  // namespace

TEST_F(CodecCrosscheckTest, OurSegmentsDecodeWithOpensslAndZlibOrFlac) {
  const std::string samples = pcmSamples(40000);
  const auto segments = segmentsOf(dir.write("a.wav", VantrelTest::wave(samples) + VantrelTest::pattern(70000)));
  ASSERT_EQ(segments.size(), 3u);
  const std::string file = VantrelTest::TempDir::read(dir / "a.wav");
  for (const auto& segment : segments) {
    SCOPED_TRACE(segment->m_index);
    const Encoded e = encode(segment);
    ASSERT_TRUE(e.success) << e.error;
    // Strip the header by its own length field; the payload is all the rest.
    const uint64_t headerLength = loadBigEndian(e.output.data() + 24, 8);
    ASSERT_EQ(loadBigEndian(e.output.data() + 32, 8), e.output.size() - headerLength);
    put("payload", Bytes(e.output.begin() + static_cast<long>(headerLength), e.output.end()));
    run(openssl + " -d -in " + path("payload") + " -out " + path("compressed"));
    if (segment->type() == 1) {
      run("flac -s -d" + rawPcm + " -f -o " + path("back") + " " + path("compressed"));
    } else {
      run("zlib-flate -uncompress <" + path("compressed") + " >" + path("back"));
    }
    EXPECT_EQ(get("back"), toBytes(file.substr(segment->m_offset, segment->m_length)));
  }
}

TEST_F(CodecCrosscheckTest, ToolMadePayloadsDecodeWithOurDecoder) {
  struct Case {
    const char* name;
    Bytes plain;
    std::string compress;  // the tool's command, from "plain" to "compressed"
    FilterHeader inner;
  } cases[] = {
      {"zlib-flate", FilterTest::textBytes(200000), "zlib-flate -compress=9 <" + path("plain") + " >" + path("compressed"),
       FilterHeader::zip()},
      {"flac", toBytes(pcmSamples(30000)),
       "flac -s -8" + rawPcm + pcmLayout + " -f -o " + path("compressed") + " " + path("plain"), FilterHeader::flac(stereo16())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("plain", c.plain);
    run(c.compress);
    run(openssl + " -in " + path("compressed") + " -out " + path("payload"));
    const Bytes payload = get("payload");
    Bytes encoded;
    EncodedSegmentHeader h;
    h.sourceLength = c.plain.size();
    h.headerLength = 40 + 8 + 8 + c.inner.payload.size();
    h.encodedLength = payload.size();
    h.appendTo(encoded);
    FilterHeader::aes().appendTo(encoded);
    c.inner.appendTo(encoded);
    encoded.insert(encoded.end(), payload.begin(), payload.end());
    const Decoded d = decode(encoded, evenPieces(encoded.size(), 40));
    ASSERT_TRUE(d.succeeded) << d.error;
    EXPECT_EQ(d.output, c.plain);
  }
}

TEST_F(CodecCrosscheckTest, AnEditWithinTheSegmentingSecondIsNeverEncodedUnderTheOldID) {
  const std::string source = dir.write("source", VantrelTest::pattern(300000)).string();
  Segmenter segmenter(source, false);
  segmenter.calculateDataIDs(nullptr);
  ASSERT_EQ(segmenter.segmentCount(), 1u);
  const auto segment = segmenter.segments()[0];
  // md5sum agrees with the ID before the edit.
  const auto md5Of = [&] { return VantrelTest::run("md5sum <" + path("source")).output.substr(0, 32); };
  ASSERT_EQ(segment->m_dataID.substr(2, 32), md5Of());

  // Same size, and the modification time put back into the second it had.
  run("printf 'EDIT' | dd of=" + path("source") + " bs=1 seek=1000 conv=notrunc status=none");
  run("touch -m -d @" + std::to_string(segment->m_modifiedTime) + " " + path("source"));
  struct stat st {};
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  ASSERT_EQ(static_cast<uint64_t>(st.st_size), segment->m_fileSize);
  ASSERT_EQ(st.st_mtim.tv_sec, segment->m_modifiedTime);
  ASSERT_NE(segment->m_dataID.substr(2, 32), md5Of()) << "the edit did not change the bytes";

  const Encoded e = encode(segment);
  EXPECT_FALSE(e.success);
  EXPECT_EQ(e.error, "The source file changed since it was segmented: " + source);
  EXPECT_THROW(segmenter.calculateDataIDs(nullptr), std::runtime_error);
  // Segmented again, the file gets the ID of its new bytes.
  EXPECT_EQ(segmentsOf(source).at(0)->m_dataID.substr(2, 32), md5Of());
}
