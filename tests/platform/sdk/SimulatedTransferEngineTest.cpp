#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <optional>

#include "platform/sdk/TransferEngine.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 1 000 bytes a second in 100 ms slices.
struct Engine {
  explicit Engine(int64_t failAfterBytes = -1)
      : engine(makeSimulatedTransferEngine(clock, {1000, 100ms, failAfterBytes, {}})) {}
  // Into the scratch folder's "server" folder unless told otherwise.
  TransferEngine::JobId start(const fs::path& from, const fs::path& to, const fs::path& folder = {},
                              bool keepExisting = false) {
    const auto id = engine->start(
        from.string(), {(folder.empty() ? dir / "server" : folder).string(), to.string(), keepExisting},
        [this](int64_t d, int64_t t, double) { done = d, total = t; },
        [this](std::optional<VNTError> e, const std::string& where) {
          ended = true;
          error = e;
          placed = where;
        });
    listed();
    return id;
  }
  // Waits until the folders handed over so far are listed: the engine walks
  // folders one after another, so a measure asked for now is told after them.
  void listed() {
    auto told = std::make_shared<bool>(false);
    engine->measure(dir.path().string(), [told](int64_t) { *told = true; });
    ASSERT_TRUE(VantrelTest::run_until(*clock, [&] { return *told; }));
  }
  VantrelTest::TempDir dir;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::unique_ptr<TransferEngine> engine;
  bool ended = false;
  std::optional<VNTError> error;
  std::string placed;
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

// A folder is listed on a thread other than the main one, and its job copies
// and reports as one listed at its start; a measure adds up the same files.
TEST(SimulatedTransferEngineTest, AFolderIsListedOffTheMainThread) {
  std::mutex mutex;
  std::vector<std::thread::id> walkers;
  SimulatedTransferOptions o;
  o.bytesPerSecond = 1000;
  o.onFolderWalk = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    walkers.push_back(std::this_thread::get_id());
  };
  Engine e;
  e.engine = makeSimulatedTransferEngine(e.clock, o);
  e.dir.write("local/stems/a.wav", std::string(1500, 'a'));
  e.dir.write("local/stems/sub/b.wav", std::string(700, 'b'));
  e.dir.write("local/stems/empty.txt", "");
  fs::create_symlink(e.dir / "local/stems/a.wav", e.dir / "local/stems/link.wav");
  std::optional<int64_t> measured;
  e.engine->measure((e.dir / "local/stems").string(), [&](int64_t bytes) { measured = bytes; });
  e.start(e.dir / "local/stems", e.dir / "server/stems");
  EXPECT_EQ(measured, 2200);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(walkers.size(), 2u);
    for (const auto& id : walkers) EXPECT_NE(id, std::this_thread::get_id());
  }
  e.clock->advance(1000ms);
  EXPECT_EQ(e.done, 1000);
  EXPECT_EQ(e.total, 2200);
  e.clock->advance(1300ms);
  ASSERT_TRUE(e.ended);
  EXPECT_FALSE(e.error);
  EXPECT_EQ(e.placed, (e.dir / "server/stems").string());
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/a.wav"), std::string(1500, 'a'));
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/sub/b.wav"), std::string(700, 'b'));
  EXPECT_TRUE(fs::exists(e.dir / "server/stems/empty.txt"));
  EXPECT_FALSE(fs::exists(e.dir / "server/stems/link.wav"));
}

// A folder is listed from the descriptor its job opened: another folder put
// at its path once the job started is neither listed nor copied.
TEST(SimulatedTransferEngineTest, AFolderIsListedAsItsJobOpenedIt) {
  Engine e;
  bool swapped = false;  // the walking thread's
  SimulatedTransferOptions o;
  o.bytesPerSecond = 1000;
  o.onFolderWalk = [&](const std::string&) {
    if (std::exchange(swapped, true)) return;
    fs::rename(e.dir / "local/stems", e.dir / "local/chosen");
    e.dir.write("local/stems/other.wav", "put there since");
  };
  e.engine = makeSimulatedTransferEngine(e.clock, o);
  e.dir.write("local/stems/a.wav", std::string(300, 'a'));
  e.start(e.dir / "local/stems", e.dir / "server/stems");
  e.clock->advance(1000ms);
  ASSERT_TRUE(e.ended);
  EXPECT_FALSE(e.error);
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/stems/a.wav"), std::string(300, 'a'));
  EXPECT_FALSE(fs::exists(e.dir / "server/stems/other.wav"));
}

// The folders a cancelled job made for its destination go from where they
// were made: a folder of the user's that took their path meanwhile stays.
TEST(SimulatedTransferEngineTest, FoldersAJobMadeGoFromWhereTheyWereMade) {
  Engine e;
  const auto source = e.dir.write("local/a.wav", std::string(3000, 'a'));
  const auto job = e.start(source, e.dir / "made/sub/a.wav", e.dir / "made/sub");
  e.clock->advance(500ms);
  ASSERT_FALSE(e.ended);
  fs::rename(e.dir / "made", e.dir / "moved");
  fs::create_directories(e.dir / "made/sub");
  e.engine->cancel(job);
  EXPECT_TRUE(fs::is_directory(e.dir / "made/sub"));
  EXPECT_FALSE(fs::exists(e.dir / "moved/sub"));
}

// Takes every capability from the calling thread only (they are per thread),
// so a folder without permissions is closed to it even when tests run as root.
void dropThreadCapabilities() {
  struct {
    uint32_t version = 0x20080522;  // _LINUX_CAPABILITY_VERSION_3
    int pid = 0;
  } header;
  struct {
    uint32_t effective, permitted, inheritable;
  } data[2] = {};
  if (::syscall(SYS_capset, &header, data) != 0) std::abort();
}

// A folder with a folder below it that cannot be opened is read only in part:
// the job fails rather than copy that part as the whole, and a measure says
// it cannot tell rather than count that part.
TEST(SimulatedTransferEngineTest, AFolderReadOnlyInPartFails) {
  SimulatedTransferOptions o;
  o.bytesPerSecond = 1000;
  o.onFolderWalk = [](const std::string&) { dropThreadCapabilities(); };  // the walking thread only
  Engine e;
  e.engine = makeSimulatedTransferEngine(e.clock, o);
  e.dir.write("local/stems/a.wav", std::string(300, 'a'));
  e.dir.write("local/stems/closed/b.wav", std::string(200, 'b'));
  e.dir.write("local/stems/z.wav", std::string(100, 'z'));
  fs::permissions(e.dir / "local/stems/closed", fs::perms::none);
  struct Reopen {
    fs::path folder;
    ~Reopen() { fs::permissions(folder, fs::perms::owner_all); }
  } reopen{e.dir / "local/stems/closed"};
  std::optional<int64_t> measured;
  e.engine->measure((e.dir / "local/stems").string(), [&](int64_t bytes) { measured = bytes; });
  e.start(e.dir / "local/stems", e.dir / "server/stems");
  EXPECT_EQ(measured, -1);
  e.clock->advance(1000ms);
  ASSERT_TRUE(e.ended);
  EXPECT_TRUE(e.error);
  EXPECT_FALSE(fs::exists(e.dir / "server/stems"));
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

// A file that opens but fails a read, as on a failing disk or a drive pulled
// out: the job says which file and the system's reason, and what was at the
// destination stays. This process's own memory file is such a file for real:
// the kernel fails every read of the unmapped page at its start with EIO.
TEST(SimulatedTransferEngineTest, AFileThatFailsAReadSaysSoAndWhy) {
  const fs::path mem = "/proc/" + std::to_string(::getpid()) + "/mem";
  {
    const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    char c;
    const bool eio = fd >= 0 && ::pread(fd, &c, 1, 0) < 0 && errno == EIO;
    if (fd >= 0) ::close(fd);
    if (!eio) GTEST_SKIP() << mem << " does not fail a read with EIO here";
  }
  Engine e;
  e.dir.write("server/mem", "earlier");
  e.start(mem, e.dir / "server/mem");
  e.clock->advance(500ms);
  ASSERT_TRUE(e.ended);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->localizedDescription, "mem could not be read: Input/output error.");
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "server/mem"), "earlier");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(e.dir / "server")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"mem"});  // no partial copy either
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

// A listed file swapped by another account after the listing, before its
// copy, for a link to a file of the user's (or a listed folder swapped for a
// link to a folder of the user's, or the file for a FIFO): nothing is read
// through the link or waited on, the job fails saying why and takes away what
// it wrote, and nothing of the user's reaches the server.
TEST(SimulatedTransferEngineTest, AFileSwappedAfterTheListingIsNeverReadThroughALink) {
  struct Case {
    const char* what;
    const char* swapped;  // in local/stems
    const char* target;   // of the link put there; none: a FIFO
    const char* error;
  };
  const char* kLink = "A link took the place of a file to copy; nothing is read through it.";
  for (const Case& c :
       {Case{"a file for a link", "b.wav", "secret/b.wav", kLink}, Case{"a folder for a link", "sub", "secret", kLink},
        Case{"a file for a FIFO", "b.wav", nullptr,
             "Something that is not a file took the place of a file to copy; nothing is read from it."}}) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.dir.write("local/stems/a.wav", std::string(1000, 'a'));
    e.dir.write("local/stems/b.wav", std::string(10, 'b'));
    e.dir.write("local/stems/sub/c.wav", std::string(10, 'c'));
    e.dir.write("secret/b.wav", "the user's own");
    e.dir.write("secret/c.wav", "the user's own");
    e.start(e.dir / "local/stems", e.dir / "server/stems");  // listed; copying a.wav from the first tick
    const fs::path swapped = e.dir / "local/stems" / c.swapped;
    fs::remove_all(swapped);
    if (c.target) {
      fs::create_symlink(e.dir / c.target, swapped);
    } else {
      ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    }
    for (int i = 0; i < 50 && !e.ended; ++i) e.clock->advance(100ms);
    ASSERT_TRUE(e.ended);
    ASSERT_TRUE(e.error);
    EXPECT_EQ(e.error->localizedDescription, c.error);
    EXPECT_FALSE(fs::exists(e.dir / "server/stems"));
  }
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

// How many entries a folder holds.
long entries(const fs::path& folder) { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); }

// A link planted where a folder of the destination should be (a workspace
// folder made a link to another account's files): the job fails with the
// link named as the reason, and nothing is made, written or renamed through
// it, whether the link is the first level below the folder or deeper, for a
// file or a folder job.
TEST(SimulatedTransferEngineTest, ALinkOnTheWayToTheDestinationFailsTheJob) {
  struct Case {
    const char* what;
    const char* link;         // made a link to "victim"
    const char* source;       // below "local": notes.txt, .bashrc or the folder stems
    const char* destination;  // below the scratch folder
  };
  for (const Case& c : {Case{"workspace folder, a file", "server/w-1", "notes.txt", "server/w-1/notes.txt"},
                        Case{"workspace folder, a dot file", "server/w-1", ".bashrc", "server/w-1/.bashrc"},
                        Case{"workspace folder, a folder", "server/w-1", "stems", "server/w-1/stems"},
                        Case{"deeper, a file", "server/w-1/album", "notes.txt", "server/w-1/album/notes.txt"},
                        Case{"deeper, a new folder below", "server/w-1", "notes.txt", "server/w-1/new/notes.txt"}}) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.dir.write("local/notes.txt", std::string(300, 'x'));
    e.dir.write("local/.bashrc", std::string(300, 'x'));
    e.dir.write("local/stems/notes.txt", std::string(300, 's'));
    e.dir.write("victim/notes.txt", "the victim's");
    e.dir.write("victim/.bashrc", "the victim's");
    e.dir.write("victim/stems/notes.txt", "the victim's");
    fs::create_directories((e.dir / c.link).parent_path());
    fs::create_symlink(e.dir / "victim", e.dir / c.link);
    e.start(e.dir / "local" / c.source, e.dir / c.destination);
    e.clock->advance(1000ms);
    ASSERT_TRUE(e.ended);
    ASSERT_TRUE(e.error);
    EXPECT_EQ(e.error->localizedDescription, "A link is in the way of the destination; nothing is written through it.");
    EXPECT_TRUE(e.placed.empty());
    for (const char* f : {"victim/notes.txt", "victim/.bashrc", "victim/stems/notes.txt"})
      EXPECT_EQ(VantrelTest::TempDir::read(e.dir / f), "the victim's") << f;
    EXPECT_EQ(entries(e.dir / "victim"), 3);
    EXPECT_EQ(entries(e.dir / "victim/stems"), 1);
    EXPECT_TRUE(fs::is_symlink(e.dir / c.link));
  }
}

// The destination's own folder is the caller's: it may be reached through a
// linked folder above it, but a link at its own name is refused by name and
// nothing is written where it leads; a destination outside it is refused
// before anything is written.
TEST(SimulatedTransferEngineTest, TheDestinationsFolderIsFollowedOnlyAboveItsNameAndNothingLeavesIt) {
  Engine e;
  e.dir.write("local/a.wav", std::string(300, 'a'));
  fs::create_directories(e.dir / "real/server");
  fs::create_symlink(e.dir / "real", e.dir / "via");
  e.start(e.dir / "local/a.wav", e.dir / "via/server/w-1/a.wav", e.dir / "via/server");
  e.clock->advance(500ms);
  ASSERT_TRUE(e.ended);
  EXPECT_FALSE(e.error);
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "real/server/w-1/a.wav"), std::string(300, 'a'));

  Engine linked;
  linked.dir.write("local/a.wav", std::string(300, 'a'));
  fs::create_directories(linked.dir / "real-server");
  fs::create_symlink(linked.dir / "real-server", linked.dir / "server");
  linked.start(linked.dir / "local/a.wav", linked.dir / "server/w-1/a.wav");
  linked.clock->advance(500ms);
  ASSERT_TRUE(linked.ended);
  ASSERT_TRUE(linked.error);
  EXPECT_EQ(linked.error->localizedDescription,
            (linked.dir / "server").string() + " is a link, not a folder of your own; it is not used.");
  EXPECT_TRUE(fs::is_empty(linked.dir / "real-server"));

  Engine out;
  out.dir.write("local/a.wav", std::string(300, 'a'));
  out.start(out.dir / "local/a.wav", out.dir / "server/../elsewhere/a.wav");
  out.clock->advance(500ms);
  ASSERT_TRUE(out.ended);
  EXPECT_TRUE(out.error);
  EXPECT_FALSE(fs::exists(out.dir / "elsewhere"));
}

// A copy is never readable by more than its source: it gets the source's
// permissions (as the umask leaves them), whatever they are.
TEST(SimulatedTransferEngineTest, ACopyHasNoMorePermissionsThanItsSource) {
  struct Umask {
    mode_t before = ::umask(022);
    ~Umask() { ::umask(before); }
  } umask022;
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0400), fs::perms(0644)}) {
    SCOPED_TRACE(int(mode));
    Engine e;
    const auto source = e.dir.write("local/take.wav", std::string(300, 'a'));
    fs::permissions(source, mode);
    e.start(source, e.dir / "server/take.wav");
    e.clock->advance(500ms);
    ASSERT_TRUE(e.ended);
    ASSERT_FALSE(e.error);
    EXPECT_EQ(fs::status(e.dir / "server/take.wav").permissions(), mode);
  }
}

// A copy that keeps what is there takes the first free numbered name, past
// files and links alike, and says where it went.
TEST(SimulatedTransferEngineTest, ACopyThatKeepsWhatIsThereTakesAFreeName) {
  Engine e;
  e.dir.write("local/take.wav", "new");
  e.dir.write("downloads/take.wav", "first");
  e.dir.write("outside/victim", "outside");
  fs::create_symlink(e.dir / "outside/victim", e.dir / "downloads/take (1).wav");
  for (const char* expected : {"take (2).wav", "take (3).wav"}) {
    SCOPED_TRACE(expected);
    e.ended = false;
    e.start(e.dir / "local/take.wav", e.dir / "downloads/take.wav", e.dir / "downloads", true);
    e.clock->advance(200ms);
    ASSERT_TRUE(e.ended);
    ASSERT_FALSE(e.error);
    EXPECT_EQ(e.placed, (e.dir / "downloads" / expected).string());
    EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "downloads" / expected), "new");
  }
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "downloads/take.wav"), "first");
  EXPECT_EQ(VantrelTest::TempDir::read(e.dir / "outside/victim"), "outside");
  EXPECT_TRUE(fs::is_symlink(e.dir / "downloads/take (1).wav"));
  EXPECT_EQ(entries(e.dir / "downloads"), 4);

  // A name as long as a folder takes: the number shortens it rather than failing.
  Engine longer;
  const std::string name = std::string(251, 'n') + ".wav";
  longer.dir.write("local/" + name, "new");
  longer.dir.write("downloads/" + name, "first");
  longer.start(longer.dir / ("local/" + name), longer.dir / ("downloads/" + name), longer.dir / "downloads", true);
  longer.clock->advance(200ms);
  ASSERT_TRUE(longer.ended);
  ASSERT_FALSE(longer.error) << longer.error->localizedDescription;
  EXPECT_EQ(longer.placed, (longer.dir / "downloads" / (std::string(247, 'n') + " (1).wav")).string());
  EXPECT_EQ(VantrelTest::TempDir::read(longer.placed), "new");
}

}  // namespace
