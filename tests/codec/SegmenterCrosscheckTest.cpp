// Segment lists and data IDs checked against independent tools: sox makes and
// decodes the containers (its raw output must equal our PCM ranges), md5sum
// and sha1sum hash the same byte ranges as the data IDs.
#include <gtest/gtest.h>

#include "tests/support/ContainerBuilder.h"
#include "tests/support/SegmentListChecks.h"
#include "tests/codec/SegmentTestSupport.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"
#include "vantrel/codec/Segmenter.h"

namespace VantrelTest {
namespace {

std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// "<prefix><md5>_<sha1>_<hex length>" from md5sum and sha1sum over a byte range.
std::string toolDataID(const char* prefix, const std::string& path, uint64_t offset, uint64_t length) {
  std::string range = "dd if=" + shell_quoted(path) + " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                      " count=" + std::to_string(length) + " status=none | ";
  RunResult md5 = run(range + "md5sum", false);
  RunResult sha1 = run(range + "sha1sum", false);
  EXPECT_EQ(md5.exit_code, 0);
  EXPECT_EQ(sha1.exit_code, 0);
  char hexLength[17];
  std::snprintf(hexLength, sizeof hexLength, "%llx", static_cast<unsigned long long>(length));
  return prefix + firstWord(md5.output) + "_" + firstWord(sha1.output) + "_" + hexLength;
}

class SegmenterCrosscheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("sox --version").exit_code != 0) GTEST_SKIP() << "sox is not installed (scripts/setup installs it)";
  }

  // Segments `path`, expects `pcmSegments` PCM pieces whose bytes equal sox's
  // raw decoding, and data IDs equal to the tools' digests.
  void check(const std::filesystem::path& path, size_t pcmSegments) {
    const uint64_t size = std::filesystem::file_size(path);
    Segmenter segmenter(path.string(), false);
    EXPECT_EQ(segmentListProblem(segmenter, size), "");

    std::string file = TempDir::read(path);
    std::string pcm;
    size_t count = 0;
    const PCMSegment* format = nullptr;
    for (const auto& s : segmenter.segments()) {
      if (s->type() != 1) continue;
      format = static_cast<const PCMSegment*>(s.get());
      pcm += file.substr(s->m_offset, s->m_length);
      ++count;
    }
    ASSERT_EQ(count, pcmSegments) << describe(segmenter);
    if (format) expectSoxSamples(path, format, pcm);

    segmenter.calculateDataIDs(nullptr);
    EXPECT_EQ(segmenter.fileDataID(), toolDataID("2_", path.string(), 0, size));
    for (const auto& s : segmenter.segments())
      EXPECT_EQ(s->m_dataID, toolDataID("3_", path.string(), s->m_offset, s->m_length)) << describe(*s);
  }

  void expectSoxSamples(const std::filesystem::path& path, const PCMSegment* format, const std::string& pcm) {
    auto raw = dir / "raw";
    RunResult decoded = run("sox " + shell_quoted(path) + " -t raw " + (format->m_littleEndian ? "-L " : "-B ") + shell_quoted(raw));
    ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
    EXPECT_TRUE(TempDir::read(raw) == pcm) << "PCM ranges differ from sox's samples for " << path;
    RunResult info = run("soxi -r " + shell_quoted(path));
    EXPECT_EQ(std::stod(info.output), format->m_sampleRate);
  }

  std::filesystem::path soxMade(const std::string& name, const std::string& options, const char* seconds = "31") {
    auto path = dir / name;
    RunResult made = run("sox -n " + options + " " + shell_quoted(path) + " synth " + seconds + " sine 440 sine 660");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return path;
  }

  TempDir dir;
};

TEST_F(SegmenterCrosscheckTest, SoxContainers) {
  struct Case {
    const char* name;
    const char* options;
    size_t pcmSegments;
  } cases[] = {
      {"a.wav", "-r 44100 -c 2 -b 16 -e signed", 2},
      {"b.wav", "-r 48000 -c 2 -b 24 -e signed", 0},  // sox writes 24 bits as an extensible format: data
      {"c.wav", "-r 8000 -c 1 -b 8 -e unsigned", 1},
      {"d.aiff", "-r 44100 -c 2 -b 16 -e signed", 2},
      {"e.aifc", "-r 22050 -c 1 -b 16 -e signed", 1},
      {"f.au", "-r 44100 -c 2 -b 16 -e signed", 2},
      {"g.au", "-r 44100 -c 2 -b 32 -e floating-point", 3},
      {"h.caf", "-r 44100 -c 2 -b 16 -e signed", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(soxMade(c.name, c.options), c.pcmSegments);
  }
}

// sox writes no "sowt" AIFC; it reads ours.
TEST_F(SegmenterCrosscheckTest, OurLittleEndianAifcAsSoxReadsIt) {
  auto path = dir / "sowt.aifc";
  std::string samples = pattern(44100 * 4);
  Bytes fver;
  fver.raw("FVER").be32(4).be32(0xA2805140);
  std::string bytes = iffForm("AIFC", fver.str() + aiffComm(2, 16, 44100, "sowt") + aiffSsnd(samples));
  // A frame count sox can trust.
  const uint32_t frames = static_cast<uint32_t>(samples.size() / 4);
  size_t comm = bytes.find("COMM") + 10;
  for (int i = 0; i < 4; ++i) bytes[comm + i] = static_cast<char>(frames >> (24 - 8 * i));
  dir.write("sowt.aifc", bytes);
  check(path, 1);
}

}  // namespace
}  // namespace VantrelTest
