/*
 * Tests a file that is filled segment by segment and carries a footer behind its data until the
 * last segment is written. The tests lay out 15 bytes as two or three segments in a temporary
 * directory, write through the segment writers and compare the raw bytes on disk, so the footer
 * format is pinned along with the calls. Reopening a path is the recurring step: the footer says
 * which segments are done, and once it is cut off, a matching SHA-1 identifies the finished data.
 * The remaining tests settle which existing files may be replaced and which calls are refused.
 */
#include "vantrel/codec/SegmentedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Sha1Text.h"
#include "tests/support/TempDir.h"
#include "vantrel/codec/SegmentWriter.h"

namespace fs = std::filesystem;
using VantrelTest::TempDir;

namespace {

const std::string kData = "0123456789abcde";  // 15 bytes: segments {0, 10} and {10, 5}

std::vector<SegmentEntry> twoEntries() { return {{0, 10, 0, 0}, {10, 5, 0, 0}}; }

// Copies the bytes out because the footer's 64-bit fields sit at unaligned offsets such as 27 and
// 35. The value is taken in the host's byte order and nothing checks the bounds, so at + 8 must
// not exceed the size.
uint64_t u64At(const std::string& bytes, std::size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

// Returns an empty string when the body throws nothing, so comparing the result with a non-empty
// message also fails if the expected exception never comes.
std::string runMessage(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class SegmentedFileTest : public ::testing::Test {
 protected:
  // The file has to be owned by a shared_ptr before openSegment() is called; the end of
  // RefusesMisuse shows the std::bad_weak_ptr that follows otherwise.
  std::shared_ptr<SegmentedFile> make(const std::vector<SegmentEntry>& entries, const std::string& sha1 = "") {
    return std::make_shared<SegmentedFile>(m_path, entries, sha1);
  }
  std::string bytes() const { return TempDir::read(m_path); }

  // Declared before m_path, whose initialiser uses it; swapping the two would read a directory
  // object that is not yet constructed.
  TempDir m_dir;
  std::string m_path = (m_dir / "file.bin").string();
};

// Size of the fresh file: 15 data bytes, an 8-byte magic, a 4-byte count, two 17-byte entries
// (offset, length, flag), 7 zero bytes per entry and an 8-byte data size make 83. The first entry
// starts at 27 and its flag is at 43; the second starts at 44 and its flag is at 60.
TEST_F(SegmentedFileTest, FooterLayoutIsExactAndGoesWithTheLastSegment) {
  auto file = make(twoEntries());
  std::string b = bytes();
  ASSERT_EQ(b.size(), 83u);
  EXPECT_EQ(b.substr(0, 15), std::string(15, '\0'));
  EXPECT_EQ(b.substr(15, 8), "VNTRSGM1");
  uint32_t count = 0;
  std::memcpy(&count, b.data() + 23, 4);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(u64At(b, 27), 0u);
  EXPECT_EQ(u64At(b, 35), 10u);
  EXPECT_EQ(b[43], 0);
  EXPECT_EQ(u64At(b, 44), 10u);
  EXPECT_EQ(u64At(b, 52), 5u);
  EXPECT_EQ(b[60], 0);
  EXPECT_EQ(b.substr(61, 14), std::string(14, '\0'));
  EXPECT_EQ(u64At(b, 75), 15u);

  // The second segment is written first to show that order does not matter: its flag at 60 flips
  // while the size stays 83, since segment 0 is still open.
  file->openSegment(1)->write(kData.data() + 10, 5);
  b = bytes();
  ASSERT_EQ(b.size(), 83u);
  EXPECT_EQ(b[60], 1);
  EXPECT_EQ(b[43], 0);
  EXPECT_FALSE(file->isComplete());
  file->openSegment(0)->write(kData.data(), 10);
  EXPECT_TRUE(file->isComplete());
  // Completing the last open segment removes all 68 footer bytes, which leaves exactly the data.
  EXPECT_EQ(bytes(), kData);
  EXPECT_THROW(file->openSegment(0), std::logic_error);
}

TEST_F(SegmentedFileTest, ReopenResumesOrRecognisesTheFinishedFile) {
  {
    auto file = make(twoEntries());
    file->openSegment(1)->write(kData.data() + 10, 5);
  }
  {
    // A digest is supplied although the data is still incomplete; the flags from the footer must
    // survive, so only segment 0 remains to be written.
    auto file = make(twoEntries(), sha1Hex(kData));
    EXPECT_EQ(file->entries()[0].complete, 0);
    EXPECT_EQ(file->entries()[1].complete, 1);
    auto done = file->openSegment(1);
    EXPECT_TRUE(done->isComplete());
    // A writer opened on a finished segment has no room left and reports the end of the segment.
    // The writer that finished its segment itself gives a different message, checked further down.
    EXPECT_EQ(runMessage([&] { done->write("x", 1); }), "Attempting to write past end of segment");
    auto writer = file->openSegment(0);
    writer->write(kData.data(), 4);
    // After 4 of 10 bytes, 7 more would end at 11. The whole write is refused, not shortened to 6,
    // so byte 4 is still zero in the next check.
    EXPECT_EQ(runMessage([&] { writer->write(kData.data(), 7); }), "Attempting to write past end of segment");
    EXPECT_EQ(bytes().substr(0, 5), std::string("0123") + '\0');
    writer->write(kData.data() + 4, 6);
    EXPECT_EQ(runMessage([&] { writer->write("x", 1); }), "Attempting to write to an already complete segment");
  }
  EXPECT_EQ(bytes(), kData);
  // Finished and confirmed by its digest: kept as it is, nothing to open.
  auto file = make(twoEntries(), sha1Hex(kData));
  EXPECT_TRUE(file->isComplete());
  EXPECT_EQ(bytes(), kData);
  EXPECT_EQ(runMessage([&] { file->openSegment(0); }), "File is already complete");
}

TEST_F(SegmentedFileTest, ACutLostAfterTheLastFlagIsFinishedOnReopen) {
  {
    auto file = make(twoEntries());
    file->openSegment(0)->write(kData.data(), 10);
  }
  // Segment 1's data and flag reached the disk, the cut to the data did not.
  std::string b = bytes();
  // The footer is still in place here, so the missing data goes to bytes 10 to 14 and the second
  // flag to byte 60, which gives a file with both flags set that is still 83 bytes long.
  b.replace(10, 5, kData.substr(10));
  b[60] = 1;
  m_dir.write("file.bin", b);
  for (const bool withExpected : {true, false}) {
    SCOPED_TRACE(withExpected ? "expected entries" : "only the path");
    auto file = withExpected ? make(twoEntries()) : std::make_shared<SegmentedFile>(m_path);
    EXPECT_TRUE(file->isComplete());
    EXPECT_EQ(bytes(), kData);
    EXPECT_EQ(runMessage([&] { file->openSegment(0); }), "File is already complete");
    // The first pass cuts the footer off, so the uncut image has to be put back for the pass that
    // knows only the path.
    if (withExpected) m_dir.write("file.bin", b);
  }
}

TEST_F(SegmentedFileTest, ReopenReadsTheFooterWithOnlyThePath) {
  {
    auto file = make(twoEntries());
    file->openSegment(0)->write(kData.data(), 10);
  }
  auto file = std::make_shared<SegmentedFile>(m_path);
  ASSERT_EQ(file->entries().size(), 2u);
  EXPECT_EQ(file->entries()[0].complete, 1);
  // The footer entry holds an offset, a length and a flag but no index, so the 1 comes from the
  // entry's position.
  EXPECT_EQ(file->entries()[1].index, 1);
  EXPECT_EQ(file->dataSize(), 15u);
  // Cuts the footer off even though segment 1 was never written; its 5 bytes stay as zeros.
  file->truncateToData();
  EXPECT_EQ(bytes(), std::string("0123456789") + std::string(5, '\0'));

  const std::string empty = (m_dir / "empty.bin").string();
  // With no file and no entries the footer alone is written: the magic, a zero count and a zero
  // data size, 20 bytes in all.
  SegmentedFile created(empty);
  EXPECT_EQ(TempDir::read(empty), std::string("VNTRSGM1") + std::string(12, '\0'));
}

TEST_F(SegmentedFileTest, OnlyOurOwnFilesAreEverReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::vector<SegmentEntry> expected;
    std::string sha1;
    bool replaced;  // else the constructor throws and the file stays
  };
  const auto footerFile = [](std::vector<SegmentEntry> entries) {
    // The temporary creates the file with its footer and is destroyed at once, leaving an
    // unfinished file on disk for the case to start from.
    return [entries](const std::string& path) { SegmentedFile(path, entries, ""); };
  };
  const std::vector<SegmentEntry> three = {{0, 5, 0, 0}, {5, 5, 0, 0}, {10, 5, 0, 0}};
  const Case cases[] = {
      {"footer with another count", footerFile(three), twoEntries(), "", true},
      {"footer with other lengths", footerFile({{0, 12, 0, 0}, {12, 3, 0, 0}}), twoEntries(), "", true},
      {"footer whose entries do not tile its data",
       [](const std::string& path) {
         SegmentedFile(path, twoEntries(), "");
         std::string b = TempDir::read(path);
         // Byte 35 is the low byte of the first length on a little-endian host. The first entry
         // then ends at 9 while the second still begins at 10.
         b[35] = 9;  // first length 9: a gap before the second entry
         std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
       },
       {}, "", true},
      {"empty file", [](const std::string& path) { std::ofstream{path}; }, twoEntries(), "", true},
      {"finished file, wrong digest", [](const std::string& path) { std::ofstream(path) << kData; }, twoEntries(),
       std::string(40, '0'), false},
      {"finished file, no digest", [](const std::string& path) { std::ofstream(path) << kData; }, twoEntries(), "",
       false},
      {"a user's letter", [](const std::string& path) { std::ofstream(path) << "Dear Anna, the mix is done."; },
       twoEntries(), "", false},
      {"tiny", [](const std::string& path) { std::ofstream(path) << "hi"; }, twoEntries(), "", false},
      {"magic, wrong size",
       [](const std::string& path) {
         SegmentedFile(path, twoEntries(), "");
         // Four extra bytes make the size 87, which no longer agrees with the 83 that the footer's
         // own numbers add up to, so the magic alone does not mark the file as replaceable.
         std::ofstream(path, std::ios::binary | std::ios::app) << "more";
       },
       twoEntries(), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_path);
    c.prepare(m_path);
    const std::string before = bytes();
    if (c.replaced) {
      auto file = make(c.expected, c.sha1);
      std::vector<SegmentEntry> fresh = c.expected;
      const std::string b = bytes();
      std::size_t data = 0;
      for (const auto& e : fresh) data += e.length;
      // Each entry costs 24 bytes and the fixed fields 20. The case with no expected entries
      // therefore ends up as a bare 20-byte footer.
      EXPECT_EQ(b.size(), data + 24 * fresh.size() + 20);
      EXPECT_EQ(b.substr(data, 8), "VNTRSGM1");
      for (const auto& e : file->entries()) EXPECT_EQ(e.complete, 0);
    } else {
      const std::string message = runMessage([&] { make(c.expected, c.sha1); });
      // rfind() with position 0 can match only at the start, which makes this a prefix test; any
      // text after the path is left open.
      EXPECT_EQ(message.rfind("Not a segmented file, left in place: " + m_path, 0), 0u) << message;
      EXPECT_EQ(bytes(), before);
    }
  }
  fs::remove(m_path);
  fs::create_directory(m_path);
  EXPECT_THROW(make(twoEntries()), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(m_path));
  fs::remove(m_path);
  // Opening a FIFO for reading normally blocks until a writer appears, so this case also shows
  // that the constructor returns instead of waiting.
  ASSERT_EQ(0, ::mkfifo(m_path.c_str(), 0600));
  EXPECT_THROW(make(twoEntries()), std::runtime_error);
}

TEST_F(SegmentedFileTest, RefusesMisuse) {
  struct Case {
    const char* name;
    std::vector<SegmentEntry> entries;
    std::string sha1;
    std::string message;
  };
  const Case cases[] = {
      {"short digest", twoEntries(), "abc", "The expected SHA-1 must be 40 hexadecimal digits"},
      {"41 digits", twoEntries(), std::string(41, 'a'), "The expected SHA-1 must be 40 hexadecimal digits"},
      {"not hex", twoEntries(), std::string(39, 'a') + "g", "The expected SHA-1 must be 40 hexadecimal digits"},
      {"gap", {{0, 10, 0, 0}, {12, 5, 0, 0}}, "", "Invalid segment. Expected offset at 10 but offset was at 12"},
      {"overlap", {{0, 10, 0, 0}, {5, 5, 0, 0}}, "", "Invalid segment. Expected offset at 10 but offset was at 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      make(c.entries, c.sha1);
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // The arguments have to be checked before the file is created, or a refused call would leave a
    // file behind.
    EXPECT_FALSE(fs::exists(m_path));
  }
  auto file = make(twoEntries());
  EXPECT_EQ(runMessage([&] { file->openSegment(2); }), "Attempted to open a segment with an out-of-bounds index");
  EXPECT_EQ(runMessage([&] { file->completeSegment(2); }),
            "Attempted to complete a segment with an out-of-bounds index");
  // A stack object has no shared_ptr owner, so opening a segment cannot obtain shared ownership of
  // the file.
  SegmentedFile unowned((m_dir / "other.bin").string(), twoEntries(), "");
  EXPECT_THROW(unowned.openSegment(0), std::bad_weak_ptr);
}

}  // namespace
