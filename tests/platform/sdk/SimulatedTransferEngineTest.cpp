#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/sdk/TransferEngine.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 1 000 bytes a second in 100 ms slices.
struct Engine {
  explicit Engine(int64_t failAfterBytes = -1)
      : engine(makeSimulatedTransferEngine(clock, {1000, 100ms, failAfterBytes})) {}
  TransferEngine::JobId start(const fs::path& from, const fs::path& to) {
    return engine->start(
        from.string(), to.string(), [this](int64_t d, int64_t t, double) { done = d, total = t; },
        [this](std::optional<VNTError> e) {
          ended = true;
          error = e;
        });
  }
  VantrelTest::TempDir dir;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::unique_ptr<TransferEngine> engine;
  bool ended = false;
  std::optional<VNTError> error;
  int64_t done = 0, total = 0;
};

// A folder job into a folder that holds an earlier upload's files: cancelled
// or failed, it takes away only what it wrote.
TEST(SimulatedTransferEngineTest, AStoppedFolderJobRemovesOnlyWhatItWrote) {
  struct Case {
    const char* what;
    int64_t failAfterBytes;
    bool cancel;
  };
  for (const Case& c : {Case{"cancelled", -1, true}, Case{"failed", 1200, false}}) {
    SCOPED_TRACE(c.what);
    Engine e(c.failAfterBytes);
    e.dir.write("local/stems/a.wav", std::string(1000, 'a'));
    e.dir.write("local/stems/new/b.wav", std::string(1000, 'b'));
    e.dir.write("local/stems/z.wav", std::string(1000, 'z'));
    e.dir.write("server/stems/old.wav", "earlier");
    e.dir.write("server/stems/z.wav", "earlier z");
    const auto job = e.start(e.dir / "local/stems", e.dir / "server/stems");
    e.clock->advance(1500ms);
    if (c.cancel) e.engine->cancel(job);
    e.clock->advance(500ms);
    EXPECT_EQ(e.ended, !c.cancel);
    EXPECT_EQ(bool(e.error), !c.cancel);
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/old.wav"), "earlier");
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/z.wav"), "earlier z");  // never reached
    EXPECT_FALSE(fs::exists(e.dir / "server/stems/a.wav"));
    EXPECT_FALSE(fs::exists(e.dir / "server/stems/new"));
  }
}

// A job whose source cannot be read writes nothing, so takes nothing away.
TEST(SimulatedTransferEngineTest, AMissingSourceLeavesTheDestinationAlone) {
  Engine e;
  e.dir.write("server/a.wav", "on the server");
  e.start(e.dir / "local/gone.wav", e.dir / "server/a.wav");
  e.clock->advance(200ms);
  ASSERT_TRUE(e.ended);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/a.wav"), "on the server");
}

// Copying onto its own source would truncate it before it is read.
TEST(SimulatedTransferEngineTest, ADestinationOverlappingTheSourceIsRefused) {
  struct Case {
    const char* source;
    const char* destination;
  };
  for (const Case& c : {Case{"server/w1/stems", "server/w1/stems"}, Case{"server/w1/stems", "server/w1/stems/stems"},
                        Case{"server/w1/stems", "server/w1"}, Case{"server/w1/stems/a.wav", "server/w1/stems/a.wav"},
                        Case{"server/w1/stems", "server/w1/./stems/"}}) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
    Engine e;
    e.dir.write("server/w1/stems/a.wav", std::string(300, 'a'));
    e.start(e.dir / c.source, e.dir / c.destination);
    e.clock->advance(500ms);
    ASSERT_TRUE(e.ended);
    EXPECT_TRUE(e.error);
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/w1/stems/a.wav"), std::string(300, 'a'));
    EXPECT_FALSE(fs::exists(e.dir / "server/w1/stems/stems"));
  }
}

// A folder reached through a link is copied as a folder, as the SDK accepted it.
TEST(SimulatedTransferEngineTest, AFolderThroughALinkIsAFolder) {
  Engine e;
  e.dir.write("local/stems/a.wav", std::string(300, 'a'));
  fs::create_symlink(e.dir / "local/stems", e.dir / "local/link");
  e.start(e.dir / "local/link", e.dir / "server/stems");
  e.clock->advance(400ms);
  ASSERT_TRUE(e.ended);
  EXPECT_FALSE(e.error);
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/a.wav"), std::string(300, 'a'));
}

// Files that change size after the folder was listed: the job still ends, and
// every file gets what was there when it was copied.
TEST(SimulatedTransferEngineTest, FilesChangingSizeAfterListingStillCopy) {
  struct Case {
    const char* what;
    std::string first;
  };
  for (const Case& c : {Case{"shrinks", std::string(100, 'a')}, Case{"grows", std::string(900, 'a')}}) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.dir.write("local/stems/a.wav", std::string(500, 'a'));
    e.dir.write("local/stems/b.wav", std::string(500, 'b'));
    e.start(e.dir / "local/stems", e.dir / "server/stems");
    e.dir.write("local/stems/a.wav", c.first);
    for (int i = 0; i < 50 && !e.ended; ++i) e.clock->advance(100ms);
    ASSERT_TRUE(e.ended);
    EXPECT_FALSE(e.error);
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/a.wav"), c.first);
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/b.wav"), std::string(500, 'b'));
    EXPECT_EQ(e.done, int64_t(c.first.size() + 500));
    EXPECT_EQ(e.total, e.done);
  }
}

// A file already at the destination (an earlier upload, the user's own
// download of that name) is replaced only by a whole copy; a stopped job
// leaves it as it was. A link there is replaced, never written through.
TEST(SimulatedTransferEngineTest, WhatIsAtTheDestinationChangesOnlyWhenTheCopyIsWhole) {
  struct Case {
    const char* what;
    bool link;
    int64_t failAfterBytes;
    bool cancel;
  };
  for (const Case& c : {Case{"cancelled over a file", false, -1, true}, Case{"failed over a file", false, 1200, false},
                        Case{"finished over a file", false, -1, false},
                        Case{"finished over a link", true, -1, false}}) {
    SCOPED_TRACE(c.what);
    Engine e(c.failAfterBytes);
    e.dir.write("local/take.wav", std::string(2500, 'n'));
    e.dir.write("outside/victim", "not the server's");
    if (c.link) {
      fs::create_directories(e.dir / "server");
      fs::create_symlink(e.dir / "outside/victim", e.dir / "server/take.wav");
    } else {
      e.dir.write("server/take.wav", "earlier");
    }
    const auto job = e.start(e.dir / "local/take.wav", e.dir / "server/take.wav");
    e.clock->advance(1500ms);
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/take.wav"), c.link ? "not the server's" : "earlier");
    if (c.cancel) e.engine->cancel(job);
    e.clock->advance(2000ms);
    const bool whole = !c.cancel && c.failAfterBytes < 0;
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/take.wav"), whole ? std::string(2500, 'n') : "earlier");
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "outside/victim"), "not the server's");
    EXPECT_FALSE(fs::is_symlink(e.dir / "server/take.wav") && whole);
    // No partial copy is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(e.dir / "server"), fs::directory_iterator()), 1);
  }
}

// A folder job never writes through a link inside its destination folder.
TEST(SimulatedTransferEngineTest, ALinkInsideTheDestinationFolderIsNotWrittenThrough) {
  Engine e;
  e.dir.write("local/stems/drums/a.wav", std::string(300, 'a'));
  e.dir.write("outside/keep", "outside");
  fs::create_directories(e.dir / "server/stems");
  fs::create_symlink(e.dir / "outside", e.dir / "server/stems/drums");
  e.start(e.dir / "local/stems", e.dir / "server/stems");
  e.clock->advance(1000ms);
  ASSERT_TRUE(e.ended);
  EXPECT_TRUE(e.error);
  EXPECT_FALSE(fs::exists(e.dir / "outside/a.wav"));
  EXPECT_EQ(std::distance(fs::directory_iterator(e.dir / "outside"), fs::directory_iterator()), 1);
}

// No link below the destination folder is followed, not even to make a folder
// through it: one leading outside, or to another folder inside.
TEST(SimulatedTransferEngineTest, ALinkBelowTheDestinationIsNeitherFollowedNorMadeThrough) {
  struct Case {
    const char* what;
    const char* link;
    const char* linkTarget;
    const char* file;  // in the copied folder
  };
  for (const Case& c : {Case{"outside", "server/stems/drums", "outside", "drums/deep/x.wav"},
                        Case{"inside", "server/stems/a", "server/stems/b", "a/x.wav"}}) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.dir.write(std::string("local/stems/") + c.file, std::string(300, 'x'));
    e.dir.write(std::string(c.linkTarget) + "/keep", "keep");
    fs::create_directories(e.dir / "server/stems");
    fs::create_symlink(e.dir / c.linkTarget, e.dir / c.link);
    const auto onlyKeep = [&] {
      return std::distance(fs::directory_iterator(e.dir / c.linkTarget), fs::directory_iterator()) == 1;
    };
    e.start(e.dir / "local/stems", e.dir / "server/stems");
    EXPECT_TRUE(onlyKeep());
    e.clock->advance(1000ms);
    ASSERT_TRUE(e.ended);
    EXPECT_TRUE(e.error);
    EXPECT_TRUE(onlyKeep());
  }
}

// The copy's temporary name does not grow with the file's: a name near the
// longest a folder takes still copies.
TEST(SimulatedTransferEngineTest, AFileWithALongNameCopies) {
  Engine e;
  const std::string name = std::string(246, 'n') + ".wav";
  e.dir.write("local/" + name, std::string(300, 'a'));
  e.start(e.dir / ("local/" + name), e.dir / ("server/" + name));
  e.clock->advance(500ms);
  ASSERT_TRUE(e.ended);
  EXPECT_FALSE(e.error) << e.error->localizedDescription;
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / ("server/" + name)), std::string(300, 'a'));
}

}  // namespace
