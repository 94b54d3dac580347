/*
 * Checks how a file is cut into data and PCM segments and how the IDs of those segments and of the
 * whole file are calculated. Container bytes are built in memory, written to a temporary directory
 * and segmented; the resulting list is tested against general invariants and then compared as a
 * compact text. ID tests run the one-pass calculation over the same file and compare it with
 * digests taken directly from the bytes. Malformed headers, files changed between the two steps
 * and random damage cover the paths where parsing or reading must give way.
 */
#include "vantrel/codec/Segmenter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>

#include "tests/support/ContainerBuilder.h"
#include "tests/support/SegmentListChecks.h"
#include "tests/codec/SegmentTestSupport.h"
#include "tests/support/TempDir.h"
#include "vantrel/crypto/filters/Digest.h"
#include "vantrel/crypto/filters/Hex.h"

using namespace VantrelTest;

namespace {

// Written out as constants so that the checks on zero-length input do not depend on dataID()
// below.
const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Builds the expected ID as prefix, MD5, SHA-1 and length in hexadecimal without leading zeros,
// joined by underscores: 1000 bytes end in "_3e8". The buffer of 17 holds the 16 digits of the
// largest 64-bit size and the terminator.
std::string dataID(const char* prefix, const std::string& bytes) {
  md5_digest md5;
  sha1_digest sha1;
  md5.update(bytes.data(), bytes.size());
  sha1.update(bytes.data(), bytes.size());
  unsigned char m[16], s[20];
  md5.final(m);
  sha1.final(s);
  char length[17];
  std::snprintf(length, sizeof length, "%zx", bytes.size());
  return prefix + hex_encode(m, 16) + "_" + hex_encode(s, 20) + "_" + length;
}

struct Case {
  const char* name;
  std::string bytes;
  // D is a data segment and P a PCM segment, followed by offset+length. For PCM come bytes per
  // sample x channels, @ and the rate, then a number that equals the sample width throughout these
  // tables, and the byte order: "P46+1000/2x2@44100a2le" is 1000 bytes at 46, 16-bit stereo,
  // little-endian.
  std::string expected;  // describe() of the list
};

class SegmenterTest : public ::testing::Test {
 protected:
  TempDir dir;

  // Segments `bytes`, checks the invariants and returns the description.
  std::string segment(const std::string& bytes) {
    auto path = dir.write("file", bytes).string();
    Segmenter segmenter(path, false);
    // A failed invariant is recorded without stopping, so the description is still returned and
    // the caller's comparison shows which list was at fault.
    EXPECT_EQ(segmentListProblem(segmenter, bytes.size()), "");
    return describe(segmenter);
  }

  // Checks every segment's ID from the one-pass calculation against a digest
  // of its bytes, and the file ID against the whole file.
  void expectDataIDs(const std::string& bytes, bool lowIOPriority = false) {
    auto path = dir.write("ids", bytes).string();
    Segmenter segmenter(path, lowIOPriority);
    // Starting at 7 instead of 0 shows that the calculation adds to the shared counter and does
    // not overwrite it.
    std::atomic<uint64_t> shared{7};
    DataIDProgress progress{0, &shared};
    segmenter.calculateDataIDs(&progress);
    EXPECT_EQ(progress.bytes, bytes.size());
    EXPECT_EQ(shared.load(), bytes.size() + 7);
    EXPECT_EQ(segmenter.fileDataID(), dataID("2_", bytes));
    for (const auto& s : segmenter.segments()) {
      EXPECT_EQ(s->m_dataID, dataID("3_", bytes.substr(s->m_offset, s->m_length))) << describe(*s);
      // Clearing the copied ID leaves GetDataID() nothing to hand back, so it must read the range
      // from the file itself. This ties the single-segment path to the one-pass result.
      auto fresh = s->clone();
      fresh->m_dataID.clear();
      EXPECT_EQ(fresh->GetDataID(), s->m_dataID);
    }
  }
};

const std::string kSamples = pattern(1000);

std::string aiff(const std::string& comm, const std::string& ssnd) { return iffForm("AIFF", comm + ssnd); }

std::string caf(const std::string& desc, const std::string& data) { return cafHeader() + desc + data; }
// dataSize is the size written in the chunk header and includes the 4-byte edit count ahead of the
// samples, so 1000 sample bytes need 1004. A size of -1 means that the data runs to the end of the
// file. The samples begin at 68, after 8 bytes of file header, 44 of description chunk, 12 of
// chunk header and the edit count.
std::string cafPcm(const std::string& samples, int64_t dataSize) {
  return caf(cafDesc(48000, "lpcm", 0, 4, 2, 16), cafChunk("data", std::string(4, '\0') + samples, dataSize));
}

TEST_F(SegmenterTest, WellFormedContainers) {
  const std::string w = wave(kSamples);
  const std::string oddData = pattern(999);
  const std::string waveOdd = riffForm("WAVE", waveFmt(1, 1, 44100, 8, 1) + riffChunk("data", oddData) + riffChunk("LIST", "abcd"));
  // Same chunks without the pad byte: LIST then starts at 1045 instead of 1046, and the trailing
  // data segment is 12 bytes instead of 13. Both layouts have to be accepted.
  const std::string waveNoPad = riffForm("WAVE", waveFmt(1, 1, 44100, 8, 1) + riffChunk("data", oddData, false) + riffChunk("LIST", "abcd"));
  std::string waveSizeAll = w;
  // The file has 1046 bytes, so the size becomes 1042, or 0x0412. Only the two low bytes are
  // patched, which suffices as long as the value stays below 65536.
  waveSizeAll[4] = static_cast<char>(waveSizeAll.size() - 4);  // RIFF size counts every byte after the magic
  waveSizeAll[5] = static_cast<char>((waveSizeAll.size() - 4) >> 8);
  // Data is cut every 5 MiB: 12582912 bytes give two pieces of 5242880 and a rest of 2097152.
  const std::string twelveMiB = pattern(12 << 20);
  const std::string au = auHeader(24, 1000, 3, 44100, 2) + kSamples;

  // A container counts at the start of the file or directly behind another one; "junk" in front
  // turns all 1050 bytes into data. Headers and skipped containers join the data before the next
  // PCM, so a 16-byte RIFF of another type plus a 46-byte header gives D0+62. How much a bad
  // trailing container costs depends on its kind: after a WAVE, an overlong RIFF becomes a data
  // segment of its own, while an overlong FORM turns the whole file into data.
  Case cases[] = {
      {"empty file", "", ""},
      {"unknown 10 bytes", "0123456789", "D0+10"},
      {"3 bytes: the magic read falls short", "RIF", "D0+3"},
      {"12 MiB of data", twelveMiB, "D0+5242880 D5242880+5242880 D10485760+2097152"},
      {"WAVE 16-bit stereo", w, "D0+46 P46+1000/2x2@44100a2le"},
      {"WAVE size counting the size field", waveSizeAll, "D0+46 P46+1000/2x2@44100a2le"},
      {"WAVE odd data with a pad byte", waveOdd, "D0+46 P46+999/1x1@44100a1le D1045+13"},
      {"WAVE odd data without a pad byte", waveNoPad, "D0+46 P46+999/1x1@44100a1le D1045+12"},
      {"WAVE float samples stay data", riffForm("WAVE", waveFmt(3, 2, 44100, 32, 8) + riffChunk("data", kSamples)), "D0+1046"},
      {"WAVE with 0 channels", riffForm("WAVE", waveFmt(1, 0, 44100, 16, 4) + riffChunk("data", kSamples)), "D0+1046"},
      {"WAVE 12-bit samples take 2 bytes", riffForm("WAVE", waveFmt(1, 1, 8000, 12, 2) + riffChunk("data", kSamples)),
       "D0+46 P46+1000/2x1@8000a2le"},
      {"WAVE with 5 bytes after the last chunk", riffForm("WAVE", waveFmt(1, 2, 44100, 16, 4) + riffChunk("data", kSamples) + "abcde"),
       "D0+46 P46+1000/2x2@44100a2le D1046+5"},
      {"WAVE with an empty LIST chunk", riffForm("WAVE", waveFmt(1, 2, 44100, 16, 4) + riffChunk("LIST", "") + riffChunk("data", kSamples)),
       "D0+1054"},
      {"WAVE data longer than the file", w.substr(0, 500), "D0+500"},
      {"two WAVEs", w + w, "D0+46 P46+1000/2x2@44100a2le D1046+46 P1092+1000/2x2@44100a2le"},
      {"RIFF of another type past the end after a WAVE", w + riffForm("AVI ", "xxxx").substr(0, 10) + "zz",
       "D0+46 P46+1000/2x2@44100a2le D1046+12"},
      {"RIFF of another type", riffForm("AVI ", "xxxx") + w, "D0+62 P62+1000/2x2@44100a2le"},
      {"FORM of another type past the end", w + iffForm("8SVX", "abcdefgh").substr(0, 14), "D0+1060"},
      {"AIFF 16-bit stereo", aiff(aiffComm(2, 16, 44100), aiffSsnd(kSamples)), "D0+54 P54+1000/2x2@44100a2be"},
      {"AIFF 24-bit stereo", aiff(aiffComm(2, 24, 44100), aiffSsnd(kSamples.substr(0, 996))), "D0+54 P54+996/3x2@44100a3be"},
      {"AIFF 12-bit mono", aiff(aiffComm(1, 12, 22050), aiffSsnd(kSamples)), "D0+54 P54+1000/1x1@22050a1be"},
      {"AIFF sound data offset 4", aiff(aiffComm(2, 16, 44100), aiffSsnd(kSamples, 4)), "D0+58 P58+1000/2x2@44100a2be"},
      {"AIFF block size", aiff(aiffComm(2, 16, 44100), aiffSsnd(kSamples, 0, 4096)), "D0+1054"},
      {"AIFF sound before common", aiff(aiffSsnd(kSamples), aiffComm(2, 16, 44100)), "D0+28 P28+1000/2x2@44100a2be D1028+26"},
      {"AIFC sowt", iffForm("AIFC", aiffComm(2, 16, 44100, "sowt") + aiffSsnd(kSamples)), "D0+60 P60+1000/2x2@44100a2le"},
      {"AIFC NONE", iffForm("AIFC", aiffComm(2, 16, 44100, "NONE") + aiffSsnd(kSamples)), "D0+60 P60+1000/2x2@44100a2be"},
      {"AIFC compressed", iffForm("AIFC", aiffComm(2, 16, 44100, "ima4") + aiffSsnd(kSamples)), "D0+1060"},
      {"CAF 16-bit stereo", cafPcm(kSamples, 1004), "D0+68 P68+1000/2x2@48000a2be"},
      {"CAF little-endian flag", caf(cafDesc(48000, "lpcm", 2, 4, 2, 16), cafChunk("data", std::string(4, '\0') + kSamples)),
       "D0+68 P68+1000/2x2@48000a2le"},
      {"CAF data to the end of the file", cafPcm(kSamples, -1), "D0+68 P68+1000/2x2@48000a2be"},
      {"CAF with 0 channels", caf(cafDesc(48000, "lpcm", 0, 4, 0, 16), cafChunk("data", std::string(4, '\0') + kSamples)), "D0+1068"},
      {"CAF data longer than the file", cafPcm(kSamples, 5000), "D0+1068"},
      {"CAF compressed", caf(cafDesc(48000, "aac ", 0, 0, 2, 0), cafChunk("data", std::string(4, '\0') + kSamples)), "D0+1068"},
      {"AU 16-bit stereo", au, "D0+24 P24+1000/2x2@44100a2be"},
      {"AU with trailing bytes", au + pattern(100), "D0+24 P24+1000/2x2@44100a2be D1024+100"},
      {"AU of unknown size", auHeader(28, 0xFFFFFFFF, 3, 44100, 2) + kSamples, "D0+28 P28+1000/2x2@44100a2be"},
      {"AU mu-law is data", auHeader(24, 1000, 1, 8000, 1) + kSamples, "D0+1024"},
      {"AU float is PCM", auHeader(24, 1000, 6, 44100, 2) + kSamples, "D0+24 P24+1000/4x2@44100a4be"},
      {"containers after data", "junk" + w, "D0+1050"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segment(c.bytes), c.expected);
  }
}

// Pieces hold at most 5242880 bytes, rounded down to whole frames. With 6-byte frames that is
// 873813 * 6 = 5242878, and 12000000 bytes leave 1514244 for the third piece. With 4-byte frames
// the limit divides evenly; the last piece keeps the odd byte of the 10000001, and the pad byte
// after it becomes a one-byte data segment.
TEST_F(SegmenterTest, LongPcmIsCutOnItsFrames) {
  struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"alignment 4, odd length", riffForm("WAVE", waveFmt(1, 2, 44100, 16, 4) + riffChunk("data", pattern(10000001))),
       "D0+46 P46+5242880/2x2@44100a2le P5242926+4757121/2x2@44100a2le D10000047+1"},
      {"alignment 6", riffForm("WAVE", waveFmt(1, 2, 44100, 24, 6) + riffChunk("data", pattern(12000000))),
       "D0+46 P46+5242878/3x2@44100a3le P5242924+5242878/3x2@44100a3le P10485802+1514244/3x2@44100a3le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segment(c.bytes), c.expected);
  }
}

// Headers that lie: each must end in the fallback, never in a hang, a crash or
// a broken list.
TEST_F(SegmenterTest, MalformedHeadersFallBackToData) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The sample size is a signed field, so -16 must be rejected before a width is derived from it;
  // the whole file is then data.
  std::string negativeBits = aiff(aiffComm(2, -16, 44100), aiffSsnd(kSamples));
  std::string infiniteRate = aiff(aiffComm(2, 16, 44100), aiffSsnd(kSamples));
  // The 80-bit rate starts at 28: 12 bytes of form header, 8 of chunk header, then 2 for channels,
  // 4 for frames and 2 for the sample size.
  infiniteRate[28] = '\x7f';  // exponent all ones
  infiniteRate[29] = '\xff';
  // An unusable rate does not cost the PCM segment: infinite, NaN, negative and huge rates are all
  // reported as 0. Chunk sizes are harsher. A CAF chunk header takes 12 bytes, so a size of -12
  // would advance by nothing and loop forever, -20 would step backwards, and INT64_MAX would
  // overflow when added to an offset. An empty CAF "free" chunk is stepped over, whereas an empty
  // RIFF chunk ends the parsing and leaves only data.
  Case cases[] = {
      {"RIFF size below its form type", Bytes().raw("RIFF").le32(2).raw("WAVE").str() + kSamples, "D0+1012"},
      {"FORM size below its form type", Bytes().raw("FORM").be32(2).raw("AIFF").str() + kSamples, "D0+1012"},
      {"AIFF sound offset past its chunk", aiff(aiffComm(2, 16, 44100), iffChunk("SSND", Bytes().be32(5000).be32(0).raw(kSamples).str())), "D0+1054"},
      {"AIFF sound chunk shorter than its fields", aiff(aiffComm(2, 16, 44100), iffChunk("SSND", "abcd") + std::string(4, '\0')), "D0+54"},
      {"AIFF negative sample size", negativeBits, "D0+1054"},
      {"AIFF infinite rate", infiniteRate, "D0+54 P54+1000/2x2@0a2be"},
      {"AIFF huge channel count", aiff(aiffComm(-1, 16, 44100), aiffSsnd(kSamples)), "D0+54 P54+1000/2x65535@44100a2be"},
      {"CAF NaN rate", caf(cafDesc(nan, "lpcm", 0, 4, 2, 16), cafChunk("data", std::string(4, '\0') + kSamples)), "D0+68 P68+1000/2x2@0a2be"},
      {"CAF negative rate", caf(cafDesc(-8000, "lpcm", 0, 4, 2, 16), cafChunk("data", std::string(4, '\0') + kSamples)), "D0+68 P68+1000/2x2@0a2be"},
      {"CAF huge rate", caf(cafDesc(1e300, "lpcm", 0, 4, 2, 16), cafChunk("data", std::string(4, '\0') + kSamples)), "D0+68 P68+1000/2x2@0a2be"},
      {"CAF huge bytes per packet", caf(cafDesc(48000, "lpcm", 0, 0xFFFFFFF0, 2, 16), cafChunk("data", std::string(4, '\0') + kSamples)), "D0+1068"},
      {"CAF negative chunk size", cafHeader() + cafChunk("free", "", -20) + cafPcm(kSamples, 1004).substr(8), "D0+1080"},
      {"CAF chunk size -12", cafHeader() + cafChunk("free", "", -12) + "abcd", "D0+24"},
      {"CAF chunk size at the top of the range", cafHeader() + cafChunk("free", "abcd", INT64_MAX), "D0+24"},
      {"CAF data smaller than its edit count", caf(cafDesc(48000, "lpcm", 0, 4, 2, 16), cafChunk("data", "ab")), "D0+66"},
      {"CAF empty free chunk", cafHeader() + cafChunk("free", "") + cafPcm(kSamples, 1004).substr(8), "D0+80 P80+1000/2x2@48000a2be"},
      {"AU data offset inside the magic", auHeader(2, 1000, 3, 44100, 2) + kSamples, "D0+1024"},
      {"AU data past the end", auHeader(24, 5000, 3, 44100, 2) + kSamples, "D0+1024"},
      {"AU data offset past the end", auHeader(0xFFFFFF00, 0xFFFFFFFF, 3, 44100, 2) + kSamples, "D0+1024"},
      {"AU 65,536 channels", auHeader(24, 1000, 3, 44100, 65536) + kSamples, "D0+1024"},
      {"AU ranges with a gap and a repeat that add up", Bytes().raw(".snd").be32(8).be32(0).be32(0).str() + pattern(8), "D0+24"},
      {"AU truncated header", Bytes().raw(".snd").be32(24).str(), "D0+8"},
      {"WAVE chunk of size 0", riffForm("WAVE", riffChunk("data", "")), "D0+20"},
      {"WAVE fmt cut short", riffForm("WAVE", riffChunk("fmt ", "ab")), "D0+22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segment(c.bytes), c.expected);
  }
}

// The empty recordings matter most here: their PCM segment covers no bytes, so a single pass that
// finishes a segment only when bytes arrive would leave its ID unset. With "xyz" behind it, the
// empty range also lies before the end of the file.
TEST_F(SegmenterTest, DataIDsOfEveryShape) {
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"unknown data", pattern(10)},
      {"WAVE", wave(kSamples)},
      {"two WAVEs", wave(kSamples) + wave(pattern(2000, 2))},
      {"many segments", riffForm("WAVE", waveFmt(1, 2, 44100, 24, 6) + riffChunk("data", pattern(12000000)))},
      {"empty AIFF recording", aiff(aiffComm(2, 16, 44100), aiffSsnd(""))},
      {"empty AU recording", auHeader(24, 0, 3, 44100, 2)},
      {"empty AU recording with trailing bytes", auHeader(24, 0, 3, 44100, 2) + "xyz"},
      {"empty CAF recording", cafPcm("", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectDataIDs(c.bytes);
  }
  expectDataIDs(wave(kSamples), true);  // at low I/O priority
}

TEST_F(SegmenterTest, EmptyRecordingsKeepTheirEmptySegment) {
  EXPECT_EQ(segment(aiff(aiffComm(2, 16, 44100), aiffSsnd(""))), "D0+54 P54+0/2x2@44100a2be");
  EXPECT_EQ(segment(cafPcm("", 4)), "D0+68 P68+0/2x2@48000a2be");
  auto path = dir.write("au", auHeader(24, 0, 3, 44100, 2)).string();
  Segmenter segmenter(path, false);
  // Has to be fatal, because segments()[1] is read below and exists only if the list has this
  // shape.
  ASSERT_EQ(describe(segmenter), "D0+24 P24+0/2x2@44100a2be");
  segmenter.calculateDataIDs(nullptr);
  EXPECT_EQ(segmenter.segments()[1]->m_dataID, "3_" + kEmptyMd5 + "_" + kEmptySha1 + "_0");
}

TEST_F(SegmenterTest, EmptyFileHasNoSegmentsAndTheEmptyID) {
  auto path = dir.write("empty", "").string();
  Segmenter segmenter(path, false);
  EXPECT_EQ(segmenter.segmentCount(), 0u);
  try {
    // Asking for the ID too early is a caller's mistake and throws std::logic_error; an empty file
    // gets no exemption, although there is nothing to read.
    segmenter.fileDataID();
    ADD_FAILURE() << "no ID before the calculation";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "The segmenter's file data ID hasn't been calculated");
  }
  segmenter.calculateDataIDs(nullptr);
  // The file ID exists even though there are no segments to carry one.
  EXPECT_EQ(segmenter.fileDataID(), "2_" + kEmptyMd5 + "_" + kEmptySha1 + "_0");
}

// Each case alters the file between segmenting and hashing, and each leaves different traces. A
// size check catches only the first two, a modification time in whole seconds adds the third, and
// the last two need finer times or the identity of the file.
TEST_F(SegmenterTest, AFileChangedSinceSegmentingIsReported) {
  struct {
    const char* name;
    // The ASSERT macros inside a change end only that lambda, so the test body goes on and the
    // failure is still recorded.
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"shrunk", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); }},
      {"grown", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 3000000), 0); }},
      {"rewritten in place", [](const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         // Leaves the access time alone and moves the modification time 3 seconds ahead. The
         // contents do not change, so the time by itself must be enough to reject the file.
         timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 3, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"edited within the same second", [](const std::string& p) { editWithinTheSameSecond(p, 1000); }},
      {"replaced by a copy with the same times", [](const std::string& p) {
         // cp -p keeps the contents, size and modification time, and the rename puts a different
         // inode under the old path.
         const std::string copy = p + ".copy";
         ASSERT_EQ(std::system(("cp -p '" + p + "' '" + copy + "'").c_str()), 0);
         ASSERT_EQ(::rename(copy.c_str(), p.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write("changing", wave(pattern(2000000))).string();
    Segmenter segmenter(path, false);
    c.change(path);
    try {
      segmenter.calculateDataIDs(nullptr);
      ADD_FAILURE() << "a changed file passed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "The file changed after it was segmented: " + path);
    }
    // A refused calculation must leave no partial results: every segment ID stays empty and the
    // file ID still counts as not calculated.
    for (const auto& s : segmenter.segments()) EXPECT_EQ(s->m_dataID, "");
    EXPECT_THROW(segmenter.fileDataID(), std::logic_error);
  }
}

TEST_F(SegmenterTest, GetDataIDRefusesWhatItCannotRead) {
  auto path = dir.write("short", "abc").string();
  // The segment claims 10 bytes of a 3-byte file. The short read must throw and must not store a
  // digest of the 3 bytes that were there.
  DataSegment past(0, 10, path);
  try {
    past.GetDataID();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to read out entire segment while calculating data ID");
  }
  EXPECT_EQ(past.m_dataID, "");
  // 4294967296 is one more than 32 bits can hold. The refusal is a std::logic_error, unlike the
  // std::runtime_error of a short read, so the length itself is what is rejected.
  DataSegment huge(0, uint64_t{1} << 32, path);
  EXPECT_THROW(huge.GetDataID(), std::logic_error);
  EXPECT_THROW(DataSegment(0, 1, (dir / "missing").string()).GetDataID(), std::runtime_error);
}

TEST_F(SegmenterTest, PrintsSegmentRanges) {
  auto path = dir.write("two", wave(kSamples)).string();
  Segmenter segmenter(path, false);
  ::testing::internal::CaptureStdout();
  // The second number is the end of the range, not its length: the PCM segment at 46 with 1000
  // bytes prints as [46, 1046].
  segmenter.printSegments();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[0, 46]\n[46, 1046]\n");
}

TEST_F(SegmenterTest, OpenFailurePasses) {
  auto missing = (dir / "missing").string();
  try {
    Segmenter segmenter(missing, false);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // 2 is ENOENT on Linux, so the message must carry the error of the failed open itself, not one
    // overwritten by a later call.
    EXPECT_EQ(std::string(e.what()), "open failed for: " + missing + ", errno:2");
  }
}

// Random damage to well-formed containers never breaks the list, hangs or
// crashes; the data IDs still cover every byte.
TEST_F(SegmenterTest, RandomMutationsKeepTheInvariants) {
  // Two of the seeds, the CAF with size -1 and the AU with size 0xFFFFFFFF, leave their data
  // length open, so damage also reaches the code that takes the length from the file.
  const std::string seeds[] = {
      wave(kSamples) + wave(pattern(300, 3)),
      aiff(aiffComm(2, 16, 44100), aiffSsnd(kSamples, 4)),
      iffForm("AIFC", aiffComm(2, 24, 96000, "sowt") + aiffSsnd(pattern(600))),
      cafPcm(kSamples, -1),
      auHeader(28, 0xFFFFFFFF, 3, 44100, 2) + kSamples,
  };
  // Values at the edges of signed and unsigned 32-bit sizes and around small header fields, where
  // additions wrap or comparisons change sign.
  const uint32_t interesting[] = {0, 1, 3, 4, 7, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
  // The seed is fixed and the standard defines the sequence of std::mt19937, so a reported round
  // number leads to the same damage on every run.
  std::mt19937 random(20261216);
  auto path = (dir / "mutant").string();
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = seeds[round % std::size(seeds)];
    int mutations = 1 + static_cast<int>(random() % 4);
    // Truncation can leave nothing, and the next position would then be a remainder by zero; the
    // loop ends early instead. An empty file is still a valid input for the checks below.
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
      size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: {
          uint32_t v = interesting[random() % std::size(interesting)];
          // The coin is tossed again for each byte, so the value may land in little-endian,
          // big-endian or mixed order. With 1, the first and the last byte can each become 1
          // independently. Near the end of the file only the bytes that fit are written.
          for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(v >> (8 * (random() % 2 ? i : 3 - i)));
          break;
        }
        // The position is below the size, so this always removes at least one byte, and at 0 it
        // removes all of them.
        case 2: bytes.resize(at); break;
        default: bytes += pattern(random() % 64, round); break;
      }
    }
    // Each round overwrites the same file, so the segmenter has to be created after the write; one
    // kept from an earlier round would report a changed file.
    dir.write("mutant", bytes);
    Segmenter segmenter(path, false);
    std::string problem = segmentListProblem(segmenter, bytes.size());
    ASSERT_EQ(problem, "") << "round " << round;
    segmenter.calculateDataIDs(nullptr);
    // Checks only that each segment received an ID, including segments without bytes; the values
    // themselves are compared in DataIDsOfEveryShape.
    for (const auto& s : segmenter.segments()) ASSERT_FALSE(s->m_dataID.empty()) << "round " << round;
  }
}

}  // namespace
