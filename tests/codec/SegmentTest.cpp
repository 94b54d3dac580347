/*
 * Checks how a segment is cut, copied and joined, and when it takes its source file for changed.
 * The split, copy and absorb tests use the path /x without opening it, and mostly compare segments
 * through the text that describe gives. The other tests write a file of ten bytes, put its size,
 * its modification second and in two of them its full version into a segment, then alter the file
 * and ask hasSourceChanged. The recording has to come before the change, since the answer compares
 * the file as it is now with what the segment holds.
 */
#include "vantrel/codec/Segment.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/codec/SegmentTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Samples fill their slots, so a frame is channels times sampleAlignment bytes. Rate and byte
// order keep their defaults, which describe prints as @0 and be.
std::shared_ptr<PCMSegment> pcm(uint64_t offset, uint64_t length, uint32_t channels, uint32_t sampleAlignment) {
  auto s = std::make_shared<PCMSegment>(offset, length, "/x");
  s->m_channels = channels;
  s->m_sampleAlignment = sampleAlignment;
  s->m_bytesPerSample = sampleAlignment;
  return s;
}

// split returns the front and leaves the rest in the segment it was called on. The cut is rounded
// down to whole frames: with 6 bytes a frame the limit becomes 873813 * 6 = 5242878, which leaves
// 757122 of 6000000. With n = 5 it becomes 0, so the piece is empty and the segment does not
// shrink; a loop over split needs n to be at least the alignment.
TEST(SegmentTest, SplitCutsTheFrontOnTheAlignment) {
  struct Case {
    const char* name;
    std::shared_ptr<Segment> segment;
    uint64_t n;
    const char* piece;  // null: nothing cut
    const char* rest;
  } cases[] = {
      {"length exactly n", std::make_shared<DataSegment>(0, 100, "/x"), 100, nullptr, "D0+100"},
      {"data cuts anywhere", std::make_shared<DataSegment>(10, 100, "/x"), 33, "D10+33", "D43+67"},
      {"alignment 6 rounds down", pcm(0, 6000000, 2, 3), Segment::kMaxSize, "P0+5242878/3x2@0a3be",
       "P5242878+757122/3x2@0a3be"},
      {"n below the alignment gives an empty piece", pcm(8, 100, 2, 3), 5, "P8+0/3x2@0a3be", "P8+100/3x2@0a3be"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto piece = c.segment->split(c.n);
    if (c.piece) {
      ASSERT_TRUE(piece);
      EXPECT_EQ(VantrelTest::describe(*piece), c.piece);
    } else {
      EXPECT_FALSE(piece);
    }
    EXPECT_EQ(VantrelTest::describe(*c.segment), c.rest);
  }
}

TEST(SegmentTest, DataCopyOfPcmAndAbsorb) {
  auto source = pcm(100, 50, 2, 2);
  source->m_index = 3;
  source->m_fileSize = 999;
  source->m_modifiedTime = 42;
  source->m_note = "note";
  source->m_dataID = "3_x";
  // The copy drops the sample layout, so it may be cut at any byte, but keeps the path, index,
  // note and source record of the PCM segment.
  DataSegment copy(*source);
  EXPECT_EQ(copy.type(), 0);
  EXPECT_EQ(copy.alignment(), 1u);
  EXPECT_TRUE(copy.isMergeable());
  EXPECT_EQ(copy.m_path, "/x");
  EXPECT_EQ(copy.m_index, 3);
  EXPECT_EQ(copy.m_fileSize, 999u);
  EXPECT_EQ(copy.m_modifiedTime, 42);
  EXPECT_EQ(copy.m_note, "note");
  EXPECT_EQ(copy.m_dataID, "3_x");

  auto later = std::make_shared<DataSegment>(100, 50, "/x");
  // The absorbed segment is the one directly before: the offset moves back from 100 to 0 and the
  // length grows to 50 + 100.
  later->absorb(std::make_shared<DataSegment>(0, 100, "/x"));
  EXPECT_EQ(VantrelTest::describe(*later), "D0+150");
}

TEST(SegmentTest, SourceChangeIsSeenBySizeAndSecond) {
  VantrelTest::TempDir dir;
  auto path = dir.write("f", "0123456789").string();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  DataSegment segment(0, 10, path);
  segment.m_fileSize = 10;
  // No version is recorded in this test, so only the size and the whole second are there to
  // compare.
  segment.m_modifiedTime = st.st_mtim.tv_sec;
  EXPECT_FALSE(segment.hasSourceChanged());

  timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_TRUE(segment.hasSourceChanged());
  // Moving the record to the new second makes the file count as unchanged again, so it was the
  // difference in time that was seen.
  segment.m_modifiedTime += 5;
  EXPECT_FALSE(segment.hasSourceChanged());
  // A source that cannot be found counts as changed, not as an error.
  segment.m_path = (dir / "missing").string();
  EXPECT_TRUE(segment.hasSourceChanged());
}

TEST(SegmentTest, ARecordedVersionShowsEditsWithinTheSecond) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"one byte rewritten, second kept", [](const std::string& p) { VantrelTest::editWithinTheSameSecond(p, 3); }},
      {"modification time put back exactly", [](const std::string& p) {
         struct stat st {};
         // The full time with its nanoseconds is read before the edit and put back after it. Size
         // and modification time then match the record exactly, and what still differs is the
         // content and the status change time, which utimensat cannot set back.
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         VantrelTest::editWithinTheSameSecond(p, 4);
         const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"mode changed and a byte rewritten", [](const std::string& p) {
         ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
         VantrelTest::editWithinTheSameSecond(p, 5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    const auto path = dir.write("f", "0123456789").string();
    DataSegment segment(0, 10, path);
    Vantrel::Platform::FileVersion version;
    ASSERT_EQ(Vantrel::Platform::file_version(path, &version), 0);
    segment.m_fileSize = version.size;
    segment.m_modifiedTime = version.modifiedSeconds;
    segment.m_sourceVersion = version;
    // Shows that the fresh record matches, so the answer after the change is due to the change.
    EXPECT_FALSE(segment.hasSourceChanged());
    c.change(path);
    EXPECT_TRUE(segment.hasSourceChanged());
  }
}

TEST(SegmentTest, StatusChangesAloneAreNoSourceChange) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"mode changed",
       [](const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         // Flipping the owner's read bit turns 0644 into 0244. An ordinary user can then no longer
         // open the file for reading, and the check must still find it unchanged.
         ASSERT_EQ(::chmod(p.c_str(), (st.st_mode & 07777) ^ S_IRUSR), 0);  // a change whatever the umask
       }},
      {"a second link made", [](const std::string& p) { ASSERT_EQ(::link(p.c_str(), (p + "-too").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    const auto path = dir.write("f", "0123456789").string();
    DataSegment segment(0, 10, path);
    Vantrel::Platform::FileVersion version;
    ASSERT_EQ(Vantrel::Platform::file_version(path, &version), 0);
    segment.m_fileSize = version.size;
    segment.m_modifiedTime = version.modifiedSeconds;
    segment.m_sourceVersion = version;
    c.change(path);
    // Makes sure the status time really differs from the record, so that the answer does not rest
    // on two equal times.
    VantrelTest::moveTheStatusTimePast(path, version);
    EXPECT_FALSE(segment.hasSourceChanged());
  }
}

}  // namespace
