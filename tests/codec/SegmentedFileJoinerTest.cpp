/*
 * Checks that a file can be put together from segments written in any order, and taken up again
 * after an interruption. A joiner is created for a destination and a map of offset and length
 * pairs, hands out a handle for each segment, and records finished segments in a tracking file
 * until finish removes it. The fixture points TMPDIR into its own folder before a joiner exists,
 * because the tracking path depends on it. Several tests drop a joiner or kill its process, then
 * create another with the same destination and map to see which segments still count as complete.
 */
#include "vantrel/codec/SegmentedFileJoiner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/fileidentity/FileIdentity.h"
#include "Sha1Text.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using VantrelTest::TempDir;
using Map = SegmentedFileJoiner::SegmentMap;

namespace {

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and a
// failure can be repeated.
std::string randomText(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Keys simply count up from 0 in the order given. Nothing is checked here, so that tests can also
// build maps with gaps or overlaps.
Map mapOf(std::initializer_list<std::pair<uint64_t, uint64_t>> segments) {
  Map map;
  uint64_t key = 0;
  for (const auto& s : segments) map[key++] = s;
  return map;
}

// Reads in the byte order of the machine, as the tracking file is expected to hold its numbers.
// The caller has to make sure that 8 bytes follow `at`.
uint64_t u64At(const std::string& bytes, std::size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

// Every test gets its own temporary folder, so tracking files never meet.
class SegmentedFileJoinerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "tmp");
    // Must be set before the first create or trackingPath call, or the tracking file would end up
    // in the real temporary folder.
    m_tmp.emplace("TMPDIR", (m_dir / "tmp").string());
    m_dest = (m_dir / "dest.bin").string();
  }
  void TearDown() override { m_tmp.reset(); }

  std::string trackingPath() const { return SegmentedFileJoiner::trackingPathFor(m_dest); }

  // Writes the source bytes of `map`'s segments `which` in one call each.
  static void writeSegments(const std::shared_ptr<SegmentedFileJoiner>& joiner, const Map& map,
                            const std::string& source, std::initializer_list<uint32_t> which) {
    for (uint32_t i : which) {
      // `which` counts positions in the map, not keys. Handles from segment(i) follow the same
      // rule.
      auto it = std::next(map.begin(), i);
      joiner->segment(i)->write(source.data() + it->second.first, it->second.second);
    }
  }

  TempDir m_dir;
  std::string m_dest;
  std::optional<VantrelTest::ScopedEnv> m_tmp;
};

TEST_F(SegmentedFileJoinerTest, TrackingFileLayoutIsExact) {
  const Map map = mapOf({{0, 100}, {100, 50}, {150, 10}});
  const std::string source = randomText(160, 1);
  auto joiner = SegmentedFileJoiner::create(m_dest, map);
  // The destination has its full size of 100 + 50 + 10 bytes before anything is written, so a
  // segment can be written at its own offset at once.
  EXPECT_EQ(fs::file_size(m_dest), 160u);

  const std::string path = trackingPath();
  const std::string name = fs::path(path).filename().string();
  // The name comes from the path of the destination, so the same destination leads back to the
  // same tracking file in a later run.
  EXPECT_EQ(name, sha1Hex(m_dest) + ".dtrack.vantrel");
  EXPECT_EQ(fs::path(path).parent_path(), m_dir / "tmp" / ("vantrel-" + std::to_string(::geteuid())));

  writeSegments(joiner, map, source, {1});
  // Complete in memory already, while the file read next still has 0 for this segment. Were the
  // order on disk the other way round, a crash could leave a segment marked complete without its
  // data.
  EXPECT_TRUE(joiner->isSegmentComplete(1));
  // The bit follows the data to disk with the next sync.
  EXPECT_EQ(u64At(TempDir::read(path), 80), 0u);
  joiner->sync();
  const std::string bytes = TempDir::read(path);
  ASSERT_EQ(bytes.size(), 104u);
  const uint8_t magic[16] = {0xa7, 0xae, 0x2b, 0xe7, 0xf9, 0xea, 0x81, 0x46,
                             0xaf, 0x10, 0xb3, 0xf4, 0xde, 0x93, 0x60, 0x74};
  EXPECT_EQ(0, std::memcmp(bytes.data(), magic, 16));
  uint64_t identity = 0;
  ASSERT_EQ(0, Vantrel::Platform::file_identity(m_dest, &identity));
  // Eleven words of 8 bytes after the 16 magic bytes make 104. From the sixth word on each segment
  // has a pair of offset and completion: 0 and 0, 100 and 1, 150 and 0. The completion of segment
  // 1 is the word at index 8, so it lies at 16 + 64 = 80, the place read before the sync.
  const uint64_t expected[] = {2, 160, 3, identity, 1, 0, 0, 100, 1, 150, 0};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u64At(bytes, 16 + 8 * i), expected[i]);
  }

  // Only this user may see or touch the folder and the file.
  struct stat st {};
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(0, ::stat(fs::path(path).parent_path().c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SegmentedFileJoinerTest, RefusesMapsThatDoNotTileTheFile) {
  struct Case {
    const char* name;
    Map map;
    std::string message;
  };
  const Case cases[] = {
      {"empty", Map{}, "Must include at least one segment"},
      {"gap", mapOf({{0, 100}, {120, 50}}), "Invalid segment. Expected offset at 100 but offset was at 120"},
      {"overlap", mapOf({{0, 100}, {90, 50}}), "Invalid segment. Expected offset at 100 but offset was at 90"},
      {"not from zero", mapOf({{5, 10}}), "Invalid segment. Expected offset at 0 but offset was at 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain try is used because the message matters too: it names the end of the segments so far
    // and the offset found instead, as in 0 + 100 against 120.
    try {
      SegmentedFileJoiner::create(m_dest, c.map);
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // The map has to be refused before the destination is touched, so a bad map leaves no file
  // behind.
  EXPECT_FALSE(fs::exists(m_dest));
}

TEST_F(SegmentedFileJoinerTest, SingleSegmentNeedsNoTrackingFile) {
  const std::string source = randomText(64, 2);
  auto joiner = SegmentedFileJoiner::create(m_dest, mapOf({{0, 64}}));
  EXPECT_FALSE(fs::exists(trackingPath()));
  // finish refuses while bytes are missing, and the joiner stays usable: the same object is filled
  // and finished right after.
  EXPECT_THROW(joiner->finish(), std::logic_error);
  joiner->segment(0)->write(source.data(), source.size());
  joiner->finish();
  EXPECT_EQ(TempDir::read(m_dest), source);
}

TEST_F(SegmentedFileJoinerTest, InterleavedHandlesInAnyOrderRebuildTheFile) {
  // Seven segments of uneven sizes, every handle open at once, written in
  // small pieces in a shuffled order: each handle keeps its own place.
  Map map;
  std::vector<uint64_t> sizes = {4096, 1, 7000, 333, 65536, 12, 2048};
  uint64_t at = 0;
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    // Keys 0, 10, 20 and so on leave gaps, which shows that segment(i) goes by position in the map
    // and not by key.
    map[i * 10] = {at, sizes[i]};
    at += sizes[i];
  }
  const std::string source = randomText(at, 3);
  auto joiner = SegmentedFileJoiner::create(m_dest, map);
  std::vector<std::shared_ptr<SegmentedFileJoiner::Segment>> handles;
  for (uint32_t i = 0; i < sizes.size(); ++i) handles.push_back(joiner->segment(i));

  std::mt19937 rng(4);
  std::vector<uint32_t> open(sizes.size());
  for (uint32_t i = 0; i < open.size(); ++i) open[i] = i;
  while (!open.empty()) {
    const std::size_t pick = rng() % open.size();
    const uint32_t i = open[pick];
    auto& h = *handles[i];
    const uint64_t offset = std::next(map.begin(), i)->second.first;
    const uint64_t before = h.tell();
    // Between 1 and 900 bytes, cut to what the segment still lacks. `open` holds unfinished
    // segments only, so n is at least 1 and each round makes progress.
    const uint64_t n = std::min<uint64_t>(1 + rng() % 900, h.length() - before);
    // write returns the new position within the segment, not the number of bytes written.
    EXPECT_EQ(h.write(source.data() + offset + before, n), before + n);
    if (h.tell() == h.length()) {
      EXPECT_TRUE(joiner->isSegmentComplete(i));
      open.erase(open.begin() + static_cast<long>(pick));
    } else {
      EXPECT_FALSE(joiner->isSegmentComplete(i));
    }
  }
  // Handles go in creation order, not the reverse.
  handles.clear();
  ASSERT_TRUE(joiner->isComplete());
  joiner->finish();
  EXPECT_FALSE(fs::exists(trackingPath()));
  // Hashes are compared instead of contents, so a failure prints two short texts and not 79 KB of
  // random bytes.
  EXPECT_EQ(sha1Hex(TempDir::read(m_dest)), sha1Hex(source));
}

// The count includes the descriptor that the iteration itself holds. That one is there in each
// call, so it cancels out when two counts are compared.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// How many of the process's descriptors are open on the file at `path`.
std::size_t descriptorsOn(const std::string& path) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The overload with an error code does not throw if an entry cannot be read; it gives an empty
    // path, which matches nothing.
    if (fs::read_symlink(entry.path(), error) == fs::path(path)) ++count;
  }
  return count;
}

TEST_F(SegmentedFileJoinerTest, LargeSegmentsInPiecesKeepTheirBytesAndLeakNoDescriptor) {
  // Segments past the write-back chunk, written interleaved in pieces that
  // straddle its boundaries; the joiner either finishes or is dropped.
  struct Case {
    const char* name;
    bool finish;
  };
  const uint64_t big = SegmentedFileJoiner::kWriteBackChunk + 3;
  const Map map = mapOf({{0, big}, {big, big}, {2 * big, 5}});
  const std::string source = randomText(2 * big + 5, 11);
  for (const Case& c : {Case{"finish", true}, Case{"drop", false}}) {
    SCOPED_TRACE(c.name);
    // The round before leaves its destination behind, and a dropped joiner its tracking file as
    // well. Without both removals a later round could resume instead of starting empty.
    fs::remove(m_dest);
    fs::remove(trackingPath());
    const std::size_t before = openDescriptors();
    {
      auto joiner = SegmentedFileJoiner::create(m_dest, map);
      // Write-back goes through the stream that writes: the path is opened once.
      EXPECT_EQ(descriptorsOn(m_dest), 1u);
      auto first = joiner->segment(0);
      auto second = joiner->segment(1);
      // Three such pieces come to between one and three bytes more than the chunk, so the third
      // write of a segment crosses the boundary instead of ending on it.
      const uint64_t piece = SegmentedFileJoiner::kWriteBackChunk / 3 + 1;
      while (first->tell() < big || second->tell() < big) {
        // Taking turns makes each write jump to the other segment, so neither can rely on the
        // stream being where its last write left it.
        for (auto* h : {&first, &second}) {
          const uint64_t at = (*h)->tell();
          const uint64_t n = std::min(piece, big - at);
          const uint64_t offset = h == &first ? 0 : big;
          if (n > 0) {
            EXPECT_EQ((*h)->write(source.data() + offset + at, n), at + n);
          }
        }
      }
      writeSegments(joiner, map, source, {2});
      ASSERT_TRUE(joiner->isComplete());
      if (c.finish) joiner->finish();
    }
    EXPECT_EQ(openDescriptors(), before);
    // Only finish removes the tracking file. Dropping the joiner keeps it even though all segments
    // are complete.
    EXPECT_EQ(fs::exists(trackingPath()), !c.finish);
    EXPECT_EQ(sha1Hex(TempDir::read(m_dest)), sha1Hex(source));
  }
}

TEST_F(SegmentedFileJoinerTest, WritesStayInsideTheirSegment) {
  const Map map = mapOf({{0, 10}, {10, 10}});
  auto joiner = SegmentedFileJoiner::create(m_dest, map);
  auto first = joiner->segment(0);
  EXPECT_EQ(first->write("abcdef", 6), 6u);
  EXPECT_FALSE(joiner->isSegmentComplete(0));
  try {
    // 6 + 10 is past the length of 10, and the write is refused as a whole. The four bytes that
    // would have fitted are not written either, and the position stays at 6, so the next write of
    // 4 ends at 10.
    first->write("ghijklmnop", 10);
    ADD_FAILURE() << "accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Attempting to write past end of segment");
  }
  EXPECT_EQ(TempDir::read(m_dest), std::string("abcdef") + std::string(14, '\0'));
  EXPECT_EQ(first->write("ghij", 4), 10u);
  EXPECT_TRUE(joiner->isSegmentComplete(0));
  EXPECT_THROW(joiner->segment(2), std::logic_error);

  // Finishing early changes nothing.
  EXPECT_THROW(joiner->finish(), std::logic_error);
  EXPECT_TRUE(fs::exists(trackingPath()));
  joiner->segment(1)->write("0123456789", 10);
  joiner->finish();
  EXPECT_EQ(TempDir::read(m_dest), "abcdefghij0123456789");
  // A handle kept past finish is dead: it refuses to write and reports position 0, although it
  // stood at 10 before.
  EXPECT_THROW(first->write("x", 1), std::logic_error);
  EXPECT_EQ(first->tell(), 0u);

  // segment() needs a joiner that is owned by a shared_ptr, as create returns it. One built on the
  // stack has no owner to share and throws.
  SegmentedFileJoiner unowned(m_dest, mapOf({{0, 20}}));
  EXPECT_THROW(unowned.segment(0), std::bad_weak_ptr);
}

TEST_F(SegmentedFileJoinerTest, ResumesOnlyTheSameIncarnationOfTheDestination) {
  const Map map = mapOf({{0, 100}, {100, 50}, {150, 10}});
  const std::string source = randomText(160, 5);
  struct Case {
    const char* name;
    // Runs while no joiner exists, between the drop of the first and the creation of the second.
    void (*between)(const std::string& dest);
    bool resumed;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, true},
      {"deleted and created again",
       [](const std::string& dest) {
         fs::remove(dest);
         std::ofstream{dest};
         // The new file gets the old path and the old size, which leaves only its identity to tell
         // it from the first.
         fs::resize_file(dest, 160);
       },
       false},
      {"resized", [](const std::string& dest) { fs::resize_file(dest, 170); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_dest);
    {
      auto joiner = SegmentedFileJoiner::create(m_dest, map);
      // Segment 1 is left out so that there is something to resume. Nothing calls sync here, so
      // the untouched case passes only if dropping the joiner records the finished segments
      // itself.
      writeSegments(joiner, map, source, {0, 2});
    }
    c.between(m_dest);
    auto joiner = SegmentedFileJoiner::create(m_dest, map);
    // In the resized case this also shows that the 170 bytes are cut back to the size of the map.
    EXPECT_EQ(fs::file_size(m_dest), 160u);
    EXPECT_EQ(joiner->isSegmentComplete(0), c.resumed);
    EXPECT_FALSE(joiner->isSegmentComplete(1));
    EXPECT_EQ(joiner->isSegmentComplete(2), c.resumed);
  }
  // A different map over the same destination starts afresh too.
  auto joiner = SegmentedFileJoiner::create(m_dest, mapOf({{0, 60}, {60, 100}}));
  // The first segment now ends at 60 instead of 100, so a completion recorded for the old map must
  // not be carried over.
  EXPECT_FALSE(joiner->isSegmentComplete(0));
}

TEST_F(SegmentedFileJoinerTest, RefusesTrackingFilesOthersCouldReach) {
  const Map map = mapOf({{0, 10}, {10, 10}});
  const fs::path folder = m_dir / "tmp" / ("vantrel-" + std::to_string(::geteuid()));
  const fs::path victim = m_dir / "victim";
  std::ofstream(victim) << "precious";
  // A link planted under the tracking file's name is not followed.
  fs::create_directories(folder);
  // The folder itself must be acceptable here, so that the link inside it is the only reason for
  // the refusal.
  fs::permissions(folder, fs::perms::owner_all);
  fs::create_symlink(victim, trackingPath());
  EXPECT_THROW(SegmentedFileJoiner::create(m_dest, map), std::runtime_error);
  // The refusal has to come before anything is written or cut short through the link.
  EXPECT_EQ(TempDir::read(victim), "precious");
  // With the link gone the next refusals can come only from the folder, which is now empty and can
  // be removed below.
  fs::remove(trackingPath());

  // A folder that others may enter, or that is a link, is refused.
  fs::permissions(folder, fs::perms::all);
  EXPECT_THROW(SegmentedFileJoiner::create(m_dest, map), std::runtime_error);
  fs::remove(folder);
  fs::create_directories(m_dir / "elsewhere");
  // The target has owner-only rights, so the folder is refused for being a link and not for its
  // mode.
  fs::permissions(m_dir / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(m_dir / "elsewhere", folder);
  EXPECT_THROW(SegmentedFileJoiner::create(m_dest, map), std::runtime_error);
  fs::remove(folder);

  // A folder of another user is refused (we may chown it only as root).
  if (::geteuid() == 0) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_EQ(0, ::chown(folder.c_str(), 12345, 12345));
    EXPECT_THROW(SegmentedFileJoiner::create(m_dest, map), std::runtime_error);
  }
}

TEST_F(SegmentedFileJoinerTest, ChildKilledMidRebuildIsResumed) {
  // 12 segments of 64 KiB; the child completes the segments at even indexes
  // and syncs, then completes segment 1 without a sync and writes half of
  // segment 3, tells us, and waits to be killed. Only synced segments count.
  Map map;
  constexpr uint64_t kSeg = 64 * 1024;
  for (uint32_t i = 0; i < 12; ++i) map[i] = {i * kSeg, kSeg};
  const std::string source = randomText(12 * kSeg, 6);
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  // The child is a copy of the whole test process. It must end by _exit or by the signal and never
  // return from this block, or it would go on running tests of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    try {
      auto joiner = SegmentedFileJoiner::create(m_dest, map);
      // Counts down 10, 8, ... 0. The index is unsigned, so the loop has to leave at 0 before the
      // subtraction would wrap it around to 4294967294.
      for (uint32_t i = 10;; i -= 2) {
        joiner->segment(i)->write(source.data() + i * kSeg, kSeg);
        if (i == 0) break;
      }
      joiner->sync();
      joiner->segment(1)->write(source.data() + kSeg, kSeg);
      auto half = joiner->segment(3);
      half->write(source.data() + 3 * kSeg, kSeg / 2);
      char ok = 'k';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      // The child stays in this scope, so that no destructor gets to record segment 1 before the
      // kill.
      for (;;) ::pause();
    } catch (...) {
      ::_exit(3);
    }
  }
  ::close(ready[1]);
  char got = 0;
  // Blocks until the child has done its writes. The parent has closed its own write end, so if the
  // child dies early the read returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(0, ::kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Makes sure the signal ended the child, and not an exit with 2 or 3 after an error of its own.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto joiner = SegmentedFileJoiner::create(m_dest, map);
  for (uint32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joiner->isSegmentComplete(i), i % 2 == 0);
    // Segments 1 and 3 are written again in full from their start. A new handle begins at position
    // 0, so the half already in segment 3 is not continued.
    if (!joiner->isSegmentComplete(i)) joiner->segment(i)->write(source.data() + i * kSeg, kSeg);
  }
  joiner->finish();
  EXPECT_FALSE(fs::exists(trackingPath()));
  EXPECT_EQ(sha1Hex(TempDir::read(m_dest)), sha1Hex(source));
}

}  // namespace
