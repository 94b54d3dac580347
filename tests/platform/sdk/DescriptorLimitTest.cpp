// URL downloads and transfers under a lowered open-file limit: the downloads
// that wait their turn, each holding its file open, are bounded, and a
// refusal or failure for want of descriptors says so, never that a file is
// missing. Each test puts the limit back as it found it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/SimulatedSDK.h"
#include "platform/sdk/linux/FolderWalk.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTooManyWaiting = "Too many downloads are waiting; try again when some have finished.";
constexpr const char* kTooManyOpen = "Too many files are open; try again when some transfers have finished.";

// The soft open-file limit at `soft` while this lives.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~SoftFileLimit() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }
  SoftFileLimit(const SoftFileLimit&) = delete;
  SoftFileLimit& operator=(const SoftFileLimit&) = delete;

 private:
  rlimit saved_{};
};

// Under a limit of 128, every descriptor taken but `free` of them: what
// opens next gets those, then EMFILE.
class DescriptorsShort {
 public:
  explicit DescriptorsShort(int free) : limit_(128) {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_GT(int(taken_.size()), free) << "more descriptors open than the test allows for";
    for (int i = 0; i < free && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsShort() {
    for (int fd : taken_) ::close(fd);
  }
  DescriptorsShort(const DescriptorsShort&) = delete;
  DescriptorsShort& operator=(const DescriptorsShort&) = delete;

 private:
  SoftFileLimit limit_;
  std::vector<int> taken_;
};

// A signed-in simulated SDK at 1 000 bytes a second in 100 ms slices, its
// server folder the scratch folder's "server".
struct Sim {
  Sim() {
    VantrelTest::testApplication();
    const std::string scenario = R"({"accounts": [{"email": "a@b.test", "password": "p"}], "server_folder": ")" +
                                 (dir / "server").string() + R"(", "transfer": {"bytes_per_second": 1000}})";
    std::string error;
    sdk = std::make_shared<SimulatedSDK>(clock, *parseScenario(scenario, &error), nullptr);
    sdk->setDatabaseLocation((dir / "db").string());
    session = sdk->makeSession("a@b.test");
  }
  // What the request for the server's `name` was told.
  std::optional<VNTError> download(const std::string& name) {
    std::optional<VNTError> result;
    bool told = false;
    session->downloadUrl("https://vantrel.io/files/" + name, [&](std::optional<VNTError> e) {
      result = std::move(e);
      told = true;
    });
    clock->runPending();
    EXPECT_TRUE(told);
    return result;
  }
  VantrelTest::TempDir dir;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::shared_ptr<SimulatedSDK> sdk;
  std::shared_ptr<VNTUserSession> session;
};

void expectError(const std::optional<VNTError>& e, int code, const char* text) {
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, VNTFrameworkErrorDomain);
  EXPECT_EQ(e->code, code);
  EXPECT_EQ(e->localizedDescription, text);
}

// Under a limit of 256 descriptors, a quarter of them, 64, may wait behind the
// one running; every request beyond is refused saying so, a file that is on
// the server among them, and taken again once one has finished.
TEST(DescriptorLimitTest, WaitingUrlDownloadsAreBounded) {
  Sim s;
  s.dir.write("server/take.wav", std::string(50, 't'));  // one slice each
  s.dir.write("server/other.wav", "other");
  const SoftFileLimit limit(256);
  int accepted = 0;
  std::vector<VNTError> refused;
  for (int i = 0; i < 300; ++i) {
    if (auto e = s.download("take.wav")) {
      refused.push_back(*e);
    } else {
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, 1 + 64);
  EXPECT_EQ(s.session->downloader()->transfers().size(), size_t(1 + 64));
  EXPECT_EQ(refused.size(), size_t(300 - 1 - 64));
  for (const auto& e : refused) {
    SCOPED_TRACE(e.localizedDescription);
    expectError(e, kVNTFrameworkErrorTooManyWaiting, kTooManyWaiting);
    if (HasFailure()) break;
  }
  {
    SCOPED_TRACE("a file that is on the server, while the queue is full");
    expectError(s.download("other.wav"), kVNTFrameworkErrorTooManyWaiting, kTooManyWaiting);
  }
  // The running one ends, the next runs: one place is free.
  s.clock->advance(100ms);
  ASSERT_EQ(s.session->completedTransfers().size(), 1u);
  EXPECT_TRUE(s.session->completedTransfers()[0]->finished());
  EXPECT_FALSE(s.download("other.wav"));
  expectError(s.download("other.wav"), kVNTFrameworkErrorTooManyWaiting, kTooManyWaiting);
}

// With the descriptor table full but for a few, a request for a file on the
// server is refused for want of descriptors at each open its check makes,
// and taken once enough are free; the file then arrives whole.
TEST(DescriptorLimitTest, AUrlDownloadShortOfDescriptorsSaysSo) {
  Sim s;
  s.dir.write("server/first.wav", std::string(500, 'f'));  // runs while the other waits
  s.dir.write("server/take.wav", "take");
  ASSERT_FALSE(s.download("first.wav"));
  int refusals = 0;
  bool accepted = false;
  for (int free = 0; free < 64 && !accepted; ++free) {
    SCOPED_TRACE(free);
    std::optional<VNTError> e;
    {
      const DescriptorsShort shortOf(free);
      e = s.download("take.wav");
    }
    accepted = !e;
    if (e) {
      ++refusals;
      expectError(e, kVNTFrameworkErrorTooManyOpenFiles, kTooManyOpen);
    }
  }
  ASSERT_TRUE(accepted);
  EXPECT_GE(refusals, 2);  // the server folder's walk and the file's open at least
  for (int i = 0; i < 100 && s.session->completedTransfers().size() < 2; ++i) s.clock->advance(100ms);
  ASSERT_EQ(s.session->completedTransfers().size(), 2u);
  const auto take = s.session->completedTransfers()[0];
  EXPECT_TRUE(take->finished());
  EXPECT_EQ(VantrelTest::TempDir::read(take->fileURL), "take");
}

// A job started with the descriptor table full but for a few fails for want
// of descriptors at whichever open it reaches first (its source, the folder
// it writes to, the folders below it, its copy), and runs once enough are
// free, leaving nothing of the failed attempts behind.
TEST(DescriptorLimitTest, AJobShortOfDescriptorsSaysSo) {
  struct Case {
    const char* what;
    bool folder;       // a chosen folder (else one file)
    bool onServer;     // the server's file, as a download reads it
    bool openedFirst;  // that file opened by the caller beforehand
  };
  for (const Case& c : {Case{"a chosen file", false, false, false}, Case{"a chosen folder", true, false, false},
                        Case{"a file of the server", false, true, false},
                        Case{"a file of the server, opened by the caller", false, true, true}}) {
    SCOPED_TRACE(c.what);
    VantrelTest::TempDir dir;
    auto clock = std::make_shared<ManualScheduler>();
    auto engine = makeSimulatedTransferEngine(clock, {1000, 100ms, -1, {}});
    dir.write("server/take.wav", std::string(40, 't'));
    dir.write("local/stems/a.wav", std::string(30, 'a'));
    dir.write("local/stems/deep/er/b.wav", std::string(30, 'b'));
    const fs::path target = dir / "into/below" / (c.folder ? "stems" : "copy");
    std::shared_ptr<const folderwalk::Fd> opened;
    if (c.openedFirst) {
      const folderwalk::Fd server = folderwalk::openOwnFolderIfThere(dir / "server");
      opened = std::make_shared<const folderwalk::Fd>(folderwalk::openFileIn(server.get(), "take.wav", O_RDONLY));
      ASSERT_TRUE(*opened);
    }
    const TransferSource source = c.onServer
                                      ? TransferSource((dir / "server").string(), "take.wav", opened)
                                      : TransferSource((dir / (c.folder ? "local/stems" : "server/take.wav")).string());
    // The engine's walking thread started first: a thread starting with no
    // descriptor free trips the sanitizers' own checks.
    bool walked = false;
    engine->measure(dir.path().string(), [&](int64_t) { walked = true; });
    ASSERT_TRUE(VantrelTest::run_until(*clock, [&] { return walked; }));
    int failures = 0;
    bool copied = false;
    for (int free = 0; free < 64 && !copied; ++free) {
      SCOPED_TRACE(free);
      bool ended = false;
      std::optional<VNTError> error;
      {
        const DescriptorsShort shortOf(free);
        engine->start(source, {(dir / "into").string(), target.string()}, nullptr,
                      [&](std::optional<VNTError> e, const std::string&) {
                        ended = true;
                        error = std::move(e);
                      });
        // A folder's listing comes from another thread: waited for, the clock moving meanwhile.
        VantrelTest::run_until(*clock, [&] {
          if (!ended) clock->advance(100ms);
          return ended;
        });
      }
      ASSERT_TRUE(ended);
      copied = !error;
      if (error) {
        ++failures;
        expectError(error, kVNTFrameworkErrorTooManyOpenFiles, kTooManyOpen);
        EXPECT_FALSE(fs::exists(dir / "into"));
      }
    }
    ASSERT_TRUE(copied);
    EXPECT_GE(failures, 3);
    if (c.folder) {
      EXPECT_EQ(VantrelTest::TempDir::read(target / "a.wav"), std::string(30, 'a'));
      EXPECT_EQ(VantrelTest::TempDir::read(target / "deep/er/b.wav"), std::string(30, 'b'));
    } else {
      EXPECT_EQ(VantrelTest::TempDir::read(target), std::string(40, 't'));
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir / "into")) ++entries;
    EXPECT_EQ(entries, c.folder ? 6 : 2);  // below, its copy (stems, a.wav, deep, er, b.wav): no partial copy left
  }
}

// Each way into a folder or a file, with no descriptor left, is refused as
// such, with nothing said of the folder or file itself.
TEST(DescriptorLimitTest, EachOpenOfTheFolderWalkShortOfDescriptorsSaysSo) {
  VantrelTest::TempDir dir;
  dir.write("server/take.wav", "take");
  const folderwalk::Fd server = folderwalk::openOwnFolderIfThere(dir / "server");
  ASSERT_TRUE(server);
  struct Case {
    const char* what;
    std::function<folderwalk::Fd(folderwalk::Refusal*)> open;
  } cases[] = {
      {"an own folder", [&](auto why) { return folderwalk::openOwnFolderIfThere(dir / "server", why); }},
      {"an own folder, made", [&](auto why) { return folderwalk::openOwnFolder(dir / "made", nullptr, why); }},
      {"a folder below", [&](auto why) { return folderwalk::openBelow(server.get(), ".", nullptr, why); }},
      {"a file in a folder",
       [&](auto why) { return folderwalk::openFileIn(server.get(), "take.wav", O_RDONLY, 0, why); }},
      {"a file by its path",
       [&](auto why) { return folderwalk::openNamedFile(dir / "server/take.wav", O_RDONLY, why); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folderwalk::Refusal why;
    {
      const DescriptorsShort shortOf(0);
      EXPECT_FALSE(c.open(&why));
    }
    EXPECT_TRUE(why == folderwalk::Refusal::Descriptors);
    EXPECT_EQ(folderwalk::folderRefusal(dir / "server", why), "");
    EXPECT_TRUE(c.open(&why));
    EXPECT_TRUE(why == folderwalk::Refusal::None);
  }
}

}  // namespace
