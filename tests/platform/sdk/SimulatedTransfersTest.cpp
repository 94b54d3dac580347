#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "tests/platform/sdk/SdkTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;

// 10 000 bytes at 1 000 bytes a second in 100 ms slices: ten seconds of transfer.
struct Sim {
  // The server folder is the scratch folder's "server" unless `server` names another.
  explicit Sim(const std::string& extra = "", const std::string& server = "") {
    VantrelTest::testApplication();
    const std::string scenario = R"({"accounts": [{"email": "a@b.test", "password": "p"}], "server_folder": ")" +
                                 (server.empty() ? (dir / "server").string() : server) +
                                 R"(", "transfer": {"bytes_per_second": 1000)" + extra + "}}";
    std::string error;
    // Its own engine at the scenario's speed unless the test sets others: a
    // test can then wait for the folders the engine lists.
    SimulatedTransferOptions o;
    o.bytesPerSecond = 1000;
    o.onFolderWalk = [this](const std::string&) {
      std::lock_guard<std::mutex> lock(walkersMutex);
      walkers.push_back(std::this_thread::get_id());
    };
    auto own = extra.empty() ? makeSimulatedTransferEngine(clock, o) : nullptr;
    engine = own.get();
    sdk = std::make_shared<SimulatedSDK>(clock, *parseScenario(scenario, &error), nullptr, std::move(own));
    sdk->setDatabaseLocation((dir / "db").string());
    session = sdk->makeSession("a@b.test");
  }
  std::string source(const std::string& name) { return dir.write("local/" + name, std::string(10000, 'v')).string(); }
  // Waits until every transfer handed over is listed (a folder's once its size is in).
  void listed() {
    auto told = std::make_shared<bool>(false);
    if (sdk->whenUploadsListed([told] { *told = true; })) {
      ASSERT_TRUE(VantrelTest::run_until(*clock, [&] { return *told; }));
    }
    // The engine walks folders one after another: a measure asked for now is
    // told after the listing of a job it started.
    if (!engine) return;
    auto measured = std::make_shared<bool>(false);
    engine->measure(dir.path().string(), [measured](int64_t) { *measured = true; });
    ASSERT_TRUE(VantrelTest::run_until(*clock, [&] { return *measured; }));
  }
  std::vector<std::thread::id> walkingThreads() {
    std::lock_guard<std::mutex> lock(walkersMutex);
    return walkers;
  }
  VantrelTest::TempDir dir;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  TransferEngine* engine = nullptr;  // owned by sdk
  std::mutex walkersMutex;
  std::vector<std::thread::id> walkers;  // the threads that walked a folder
  std::shared_ptr<SimulatedSDK> sdk;
  std::shared_ptr<VNTUserSession> session;
};

TEST(SimulatedTransfersTest, AnUploadCopiesTheFileOverTimeThenCompletes) {
  Sim s;
  ASSERT_FALSE(s.session->uploadAndPublishNewRevision(s.source("a.wav"), false, "w1", true, ""));
  ASSERT_FALSE(s.session->uploadAndPublishNewRevision(s.source("b.wav"), false, "w1", true, ""));
  auto& up = *s.session->uploader();
  ASSERT_EQ(up.transfers().size(), 2u);
  auto a = up.currentTransfer();
  ASSERT_TRUE(a);
  s.clock->advance(5000ms);
  EXPECT_NEAR(a->fractionCompleted(), 0.5, 0.011);
  EXPECT_DOUBLE_EQ(up.throughput(), 8);  // kilobits per second
  EXPECT_EQ(a->type, 1);
  EXPECT_EQ(a->totalSize(), 10000u);
  EXPECT_FALSE(up.timeRemainingInvalid());
  EXPECT_NEAR(up.timeRemaining(), 5, 0.11);
  s.clock->advance(5000ms);
  EXPECT_TRUE(a->finished());
  ASSERT_EQ(s.session->completedTransfers().size(), 1u);
  EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "server/w1/a.wav"), std::string(10000, 'v'));
  // The next one runs.
  ASSERT_TRUE(up.currentTransfer());
  EXPECT_EQ(up.currentTransfer()->name, "b.wav");
}

TEST(SimulatedTransfersTest, PauseCancelAndInjectedFailure) {
  {
    Sim s;
    s.session->uploadAndPublishNewRevision(s.source("a.wav"), false, "w1", true, "");
    auto a = s.session->uploader()->currentTransfer();
    s.clock->advance(2000ms);
    s.session->pauseAllTransfers(true);
    const double at = a->fractionCompleted();
    s.clock->advance(5000ms);
    EXPECT_DOUBLE_EQ(a->fractionCompleted(), at);
    EXPECT_TRUE(a->paused());
    s.session->pauseAllTransfers(false);
    s.clock->advance(2000ms);
    EXPECT_GT(a->fractionCompleted(), at);

    s.session->cancelTransfer(a);
    ASSERT_TRUE(a->error());
    EXPECT_EQ(a->error()->code, kNSUserCancelledError);
    EXPECT_TRUE(s.session->uploader()->transfers().empty());
    EXPECT_TRUE(s.session->completedTransfers().empty());
    EXPECT_FALSE(std::filesystem::exists(s.dir / "server/w1/a.wav"));
    s.clock->advance(20000ms);
    EXPECT_FALSE(a->finished());
  }
  {
    Sim s(R"(, "fail_after_bytes": 3000)");
    s.session->uploadAndPublishNewRevision(s.source("a.wav"), false, "w1", true, "");
    auto a = s.session->uploader()->currentTransfer();
    s.clock->advance(5000ms);
    ASSERT_TRUE(a->error());
    EXPECT_FALSE(a->finished());
    EXPECT_EQ(s.session->completedTransfers().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "server/w1/a.wav"));
    // A retry queues it again.
    EXPECT_FALSE(s.session->restartTransfer(true, a));
    EXPECT_EQ(s.session->uploader()->currentTransfer(), a);
  }
}

// A retried upload goes where its first attempt was going, its workspace's folder.
TEST(SimulatedTransfersTest, ARestartedUploadKeepsItsWorkspace) {
  Sim s;
  ASSERT_FALSE(s.session->uploadAndPublishNewRevision(s.source("take.wav"), false, "w1", true, ""));
  auto t = s.session->uploader()->currentTransfer();
  ASSERT_TRUE(t);
  s.clock->advance(1000ms);
  s.session->cancelTransfer(t);
  ASSERT_FALSE(s.session->restartTransfer(true, t));
  for (int i = 0; i < 200 && !t->finished(); ++i) s.clock->advance(100ms);
  EXPECT_TRUE(t->finished());
  EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "server/w1/take.wav"), std::string(10000, 'v'));
  EXPECT_FALSE(std::filesystem::exists(s.dir / "server/take.wav"));
}

// The largest speed a scenario can name copies like a fast one (no overflow
// in a tick's share).
TEST(SimulatedTransfersTest, AnyScenarioSpeedCopies) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  auto clock = std::make_shared<ManualScheduler>();
  const std::string scenario = R"({"accounts": [{"email": "a@b.test", "password": "p",
      "transfers": [{"state": "queued", "identifier": "q", "name": "q.wav", "size": 300}]}],
      "server_folder": ")" + (dir / "server").string() + R"(", "transfer": {"bytes_per_second": 9223372036854775807}})";
  std::string error;
  auto sdk = std::make_shared<SimulatedSDK>(clock, *parseScenario(scenario, &error), nullptr);
  sdk->setDatabaseLocation((dir / "db").string());
  auto session = sdk->makeSession("a@b.test");
  auto q = session->uploader()->currentTransfer();
  ASSERT_TRUE(q);
  clock->advance(200ms);
  EXPECT_TRUE(q->finished());
  EXPECT_EQ(std::filesystem::file_size(dir / "server/q.wav"), 300u);
}

TEST(SimulatedTransfersTest, UrlDownloadsFetchFromTheServerFolder) {
  Sim s;
  s.dir.write("server/take.wav", "audio");
  std::vector<std::optional<VNTError>> results;
  s.session->downloadUrl("https://vantrel.io/files/take.wav", [&](auto e) { results.push_back(e); });
  s.session->downloadUrl("https://vantrel.io/files/..", [&](auto e) { results.push_back(e); });
  s.clock->runPending();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0]);
  ASSERT_TRUE(results[1]);
  auto d = s.session->downloader()->currentTransfer();
  ASSERT_TRUE(d);
  s.clock->advance(1000ms);
  EXPECT_TRUE(d->finished());
  EXPECT_EQ(d->fileURL, (s.dir / "db/Downloads/take.wav").string());
  EXPECT_EQ(VantrelTest::TempDir::read(d->fileURL), "audio");
}

// A download never replaces a file already in the downloads folder: it takes
// the first free numbered name, shown from its start, and one that is taken
// while it runs is passed over too.
TEST(SimulatedTransfersTest, UrlDownloadsNeverReplaceAFileInDownloads) {
  Sim s;
  s.dir.write("server/take.wav", "audio");
  s.dir.write("db/Downloads/take.wav", "mine");
  const auto downloads = s.dir / "db/Downloads";
  for (const char* url : {"https://vantrel.io/files/take.wav", "https://vantrel.io/files/take.wav"})
    s.session->downloadUrl(url, nullptr);
  s.clock->runPending();
  ASSERT_EQ(s.session->downloader()->transfers().size(), 2u);
  const auto first = s.session->downloader()->transfers()[0], second = s.session->downloader()->transfers()[1];
  EXPECT_EQ(first->fileURL, (downloads / "take (1).wav").string());
  s.dir.write("db/Downloads/take (1).wav", "taken meanwhile");
  s.clock->advance(1000ms);
  ASSERT_TRUE(first->finished());
  EXPECT_EQ(first->fileURL, (downloads / "take (2).wav").string());
  ASSERT_TRUE(second->finished());
  EXPECT_EQ(second->fileURL, (downloads / "take (3).wav").string());
  EXPECT_EQ(VantrelTest::TempDir::read(downloads / "take.wav"), "mine");
  EXPECT_EQ(VantrelTest::TempDir::read(downloads / "take (1).wav"), "taken meanwhile");
  EXPECT_EQ(VantrelTest::TempDir::read(downloads / "take (2).wav"), "audio");
  EXPECT_EQ(VantrelTest::TempDir::read(downloads / "take (3).wav"), "audio");
}

// A link planted in the server folder where a workspace's folder should be
// (to another account's documents, or its home) fails the upload, and
// nothing there is replaced.
TEST(SimulatedTransfersTest, AnUploadNeverWritesThroughALinkedWorkspaceFolder) {
  struct Case {
    const char* what;
    const char* file;
  };
  for (const Case& c : {Case{"documents", "notes.txt"}, Case{"home", ".bashrc"}}) {
    SCOPED_TRACE(c.what);
    Sim s;
    s.dir.write(std::string("victim/") + c.file, "the victim's");
    const auto local = s.dir.write(std::string("local/") + c.file, "uploaded");
    std::filesystem::create_directories(s.dir / "server");
    std::filesystem::create_symlink(s.dir / "victim", s.dir / "server/w-1");
    ASSERT_FALSE(s.session->uploadAndPublishNewRevision(local.string(), false, "w-1", true, ""));
    auto t = s.session->uploader()->currentTransfer();
    ASSERT_TRUE(t);
    s.clock->advance(1000ms);
    ASSERT_TRUE(t->error());
    EXPECT_FALSE(t->finished());
    EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "victim" / c.file), "the victim's");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir / "victim"), std::filesystem::directory_iterator()), 1);
  }
}

// The server folder as configured: the user's own, a link at its name (to
// a folder of the user's, put there by another account), another account's,
// the user's own below a linked folder, one named through ".." after a link
// another account made (to a sub-folder of the user's private folder) or
// through /proc/self/task/.., one all may write (1777, with a file another
// account planted), or the user's own in a folder all may write (0777).
enum class Server { Own, Link, Others, BelowALink, DotDotAfterALink, ProcTask, OpenToAll, InASharedFolder };

// An upload into workspace w-1 and a download of take.wav (or environ) with
// that server folder: both run, or both are refused naming the folder and why,
// and nothing is written where it leads nor read from there.
void uploadAndDownloadWith(Server kind) {
  namespace fs = std::filesystem;
  VantrelTest::TempDir scratch;
  fs::path server = scratch / "server";
  std::string file = "take.wav", why;
  fs::create_directories(scratch / "target");
  fs::create_directories(scratch / "real/server");
  switch (kind) {
    case Server::Own:
    case Server::Others:
      scratch.write("server/take.wav", "audio");
      if (kind == Server::Others) {
        EXPECT_EQ(::chown(server.c_str(), 65534, 65534), 0);
      }
      why = " belongs to another account; it is not used.";
      break;
    case Server::Link:
      fs::create_symlink(scratch / "target", server);
      scratch.write("target/take.wav", "audio");
      why = " is a link, not a folder of your own; it is not used.";
      break;
    case Server::BelowALink:
      server = scratch / "via/server";
      fs::create_symlink(scratch / "real", scratch / "via");
      scratch.write("real/server/take.wav", "audio");
      break;
    case Server::DotDotAfterALink:
      scratch.write("home/private/take.wav", "the user's own secret");
      fs::create_directories(scratch / "home/private/sub");
      fs::permissions(scratch / "home/private", fs::perms::owner_all);
      fs::create_directories(scratch / "shared");
      fs::permissions(scratch / "shared", fs::perms::all);
      fs::create_symlink(scratch / "home/private/sub", scratch / "shared/x");
      server = scratch / "shared/x/..";
      why = " goes through \"..\", which may lead elsewhere than it reads; it is not used.";
      break;
    case Server::ProcTask:
      server = "/proc/self/task/..";
      file = "environ";
      why = " goes through \"..\", which may lead elsewhere than it reads; it is not used.";
      break;
    case Server::OpenToAll:
      scratch.write("server/take.wav", "planted by another account");
      fs::permissions(server, fs::perms::all | fs::perms::sticky_bit);
      why = " may be written by other accounts; it is not used.";
      break;
    case Server::InASharedFolder:
      server = scratch / "shared/server";
      scratch.write("shared/server/take.wav", "audio");
      fs::permissions(scratch / "shared", fs::perms::all);
      why = " lies in " + fs::canonical(scratch / "shared").string() + ", which other accounts may write; it is not used.";
      break;
  }
  Sim s("", server.string());
  const auto local = s.dir.write("local/up.txt", "uploaded");
  ASSERT_FALSE(s.session->uploadAndPublishNewRevision(local.string(), false, "w-1", true, ""));
  std::optional<VNTError> downloaded = VNTError{};
  s.session->downloadUrl("https://vantrel.io/files/" + file, [&](auto e) { downloaded = e; });
  s.clock->advance(2000ms);
  std::shared_ptr<VNTTransfer> up;
  for (const auto& t : s.session->completedTransfers())
    if (t->type == 1) up = t;
  ASSERT_TRUE(up);
  if (kind == Server::Own || kind == Server::BelowALink) {
    EXPECT_TRUE(up->finished());
    EXPECT_EQ(VantrelTest::TempDir::read(server / "w-1/up.txt"), "uploaded");
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "db/Downloads/take.wav"), "audio");
    return;
  }
  const std::string named = server.string() + why;
  ASSERT_TRUE(up->error());
  EXPECT_EQ(up->error()->localizedDescription, named);
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(downloaded->localizedDescription, named);
  for (const char* place : {"target", "server", "home/private", "home", "shared", "shared/server"})
    EXPECT_FALSE(fs::exists(scratch / place / "w-1")) << place;
  EXPECT_FALSE(fs::exists(s.dir / "db/Downloads" / file));
}

TEST(SimulatedTransfersTest, TheServerFolderIsUsedOnlyAsTheUsersOwn) {
  for (const auto& [what, kind] : {std::pair{"the user's own", Server::Own}, std::pair{"a link at its name", Server::Link},
                                   std::pair{"below a linked folder", Server::BelowALink},
                                   std::pair{"\"..\" after another account's link", Server::DotDotAfterALink},
                                   std::pair{"/proc/self/task/..", Server::ProcTask},
                                   std::pair{"writable by all (1777)", Server::OpenToAll},
                                   std::pair{"in a folder all may write (0777)", Server::InASharedFolder}}) {
    SCOPED_TRACE(what);
    uploadAndDownloadWith(kind);
  }
}

TEST(SimulatedTransfersTest, AServerFolderOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the server folder to another account (uid 65534)";
  uploadAndDownloadWith(Server::Others);
}

// A download's destination is a folder of the user's own like the server
// folder, refused naming it and why; one that cannot be written is named too.
TEST(SimulatedTransfersTest, ADownloadsDestinationIsNamedWhenItIsNotUsed) {
  namespace fs = std::filesystem;
  Sim s;
  s.dir.write("server/take.wav", "audio");
  fs::create_directories(s.dir / "pub");
  fs::permissions(s.dir / "pub", fs::perms::all | fs::perms::sticky_bit);
  struct Case {
    std::string folder;
    std::string refused;
  } cases[] = {
      {(s.dir / "pub").string(), (s.dir / "pub").string() + " may be written by other accounts; it is not used."},
      // No account may write there, root included.
      {"/proc", "/proc cannot be written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::optional<VNTError> accepted = VNTError{};
    s.session->downloadUrlToURL("https://vantrel.io/files/take.wav", c.folder, [&](auto e) { accepted = e; });
    s.clock->advance(1000ms);
    EXPECT_FALSE(accepted);
    ASSERT_FALSE(s.session->completedTransfers().empty());
    const auto t = s.session->completedTransfers().front();
    ASSERT_TRUE(t->error());
    EXPECT_EQ(t->error()->localizedDescription, c.refused);
    EXPECT_FALSE(fs::exists(fs::path(c.folder) / "take.wav"));
    s.session->setCompletedTransfers({});
  }
}

// A URL download reads only a regular file of the server folder itself: a
// link there, to the user's own private file or to /proc/self/environ, or a
// FIFO, is "not on the server" when asked for, and a file swapped for a link
// while the download waits its turn is not read through either: the file
// found when it was asked for is copied.
TEST(SimulatedTransfersTest, AUrlDownloadReadsOnlyAFileOfTheServerFolderItself) {
  namespace fs = std::filesystem;
  Sim s;
  const auto secret = s.dir.write("home/secret.txt", "the user's own secret");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(s.dir / "server");
  fs::create_symlink(secret, s.dir / "server/take.wav");
  fs::create_symlink("/proc/self/environ", s.dir / "server/environ.wav");
  ASSERT_EQ(::mkfifo((s.dir / "server/pipe.wav").c_str(), 0666), 0);
  std::vector<std::optional<VNTError>> results;
  for (const char* name : {"take.wav", "environ.wav", "pipe.wav"})
    s.session->downloadUrl(std::string("https://vantrel.io/files/") + name, [&](auto e) { results.push_back(e); });
  s.clock->runPending();
  ASSERT_EQ(results.size(), 3u);
  for (const auto& e : results) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->localizedDescription, "The file is not on the server.");
  }
  EXPECT_TRUE(s.session->downloader()->transfers().empty());

  // Swapped after it was accepted, while an earlier one runs.
  s.dir.write("server/first.wav", std::string(5000, 'a'));
  s.dir.write("server/later.wav", "audio");
  for (const char* name : {"first.wav", "later.wav"})
    s.session->downloadUrl(std::string("https://vantrel.io/files/") + name, nullptr);
  s.clock->runPending();
  ASSERT_EQ(s.session->downloader()->transfers().size(), 2u);
  const auto later = s.session->downloader()->transfers()[1];
  fs::remove(s.dir / "server/later.wav");
  fs::create_symlink(secret, s.dir / "server/later.wav");
  s.clock->advance(10000ms);
  EXPECT_TRUE(later->finished());
  EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "db/Downloads/first.wav"), std::string(5000, 'a'));
  EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "db/Downloads/later.wav"), "audio");
  EXPECT_FALSE(fs::exists(s.dir / "db/Downloads/take.wav"));
}

TEST(SimulatedTransfersTest, AccountEventsReachTheSessionsDelegate) {
  struct Recorder : VNTUserSessionDelegate {
    void clientKeyExpired() override { calls.push_back("clientKeyExpired"); }
    void ostrevanUnavailable() override { calls.push_back("ostrevanUnavailable"); }
    void getFolderURLFromUser(const std::string& m, const std::string&, ValidationHandler v,
                              FolderCompletion done) override {
      calls.push_back("folder:" + m);
      VNTError e;
      calls.push_back(v("/nonexistent/x", &e) ? "valid" : "refused:" + std::to_string(e.code));
      done(std::string("/tmp"));
    }
    std::vector<std::string> calls;
  } recorder;
  Sim s;
  s.session->delegate = &recorder;
  std::optional<std::string> chosen;
  s.sdk->simulateClientKeyExpired();
  s.sdk->simulateAgentLost();
  s.sdk->simulateFolderRequest("Where?", [&](const std::optional<std::string>& f) { chosen = f; });
  EXPECT_TRUE(recorder.calls.empty());  // told later, on the main loop
  s.clock->runPending();
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"clientKeyExpired", "ostrevanUnavailable", "folder:Where?", "refused:23"}));
  EXPECT_EQ(chosen, "/tmp");
}

TEST(SimulatedTransfersTest, OneTransferPausedResumedAndCancelledThroughItself) {
  Sim s;
  s.session->uploadAndPublishNewRevision(s.source("a.wav"), false, "w1", true, "");
  s.session->uploadAndPublishNewRevision(s.source("b.wav"), false, "w1", true, "");
  auto a = s.session->uploader()->currentTransfer();
  s.clock->advance(2000ms);
  a->pause();
  EXPECT_TRUE(a->paused());
  const double at = a->fractionCompleted();
  s.clock->advance(3000ms);
  EXPECT_DOUBLE_EQ(a->fractionCompleted(), at);
  a->unpause();
  s.clock->advance(1000ms);
  EXPECT_GT(a->fractionCompleted(), at);
  a->cancel();
  ASSERT_TRUE(a->error());
  EXPECT_EQ(a->error()->code, kNSUserCancelledError);
  ASSERT_TRUE(s.session->uploader()->currentTransfer());
  auto b = s.session->uploader()->currentTransfer();
  s.clock->advance(11000ms);
  ASSERT_TRUE(b->finished());
  ASSERT_EQ(s.session->completedTransfers().size(), 1u);
  b->cancel();  // a finished one leaves the list, its file stays
  EXPECT_TRUE(s.session->completedTransfers().empty());
  EXPECT_TRUE(std::filesystem::exists(s.dir / "server/w1/b.wav"));
}

TEST(SimulatedTransfersTest, AListedTransferThatNothingRunsHoldsNothingUp) {
  Sim s;
  auto idle = std::make_shared<VNTTransfer>();
  idle->identifier = "seeded";
  s.session->downloader()->setTransfers({idle});
  s.session->downloader()->setCurrentTransfer(idle);
  s.dir.write("server/song.wav", std::string(500, 's'));
  bool done = false;
  s.session->downloadUrl("https://vantrel.io/song.wav", [&](std::optional<VNTError> e) { done = !e; });
  s.clock->advance(2000ms);
  EXPECT_TRUE(done);
  ASSERT_FALSE(s.session->completedTransfers().empty());
  const auto& got = s.session->completedTransfers().front();
  EXPECT_TRUE(got->finished());
  EXPECT_EQ(got->type, 2);
  EXPECT_EQ(VantrelTest::TempDir::read(got->fileURL), std::string(500, 's'));
}

// An upload that would land on the workspace or server folder itself, or on
// its own source, is refused and writes nothing.
TEST(SimulatedTransfersTest, AnUploadThatWouldLandOnItselfIsRefused) {
  Sim s;
  s.dir.write("server/w1/stems/a.wav", std::string(300, 'a'));
  s.dir.write("server/w1/keep.wav", "kept");
  EXPECT_TRUE(s.session->uploadAndPublishNewRevision("/", true, "w1", true, ""));  // no name
  EXPECT_TRUE(s.session->uploader()->transfers().empty());
  struct Case {
    std::string folder, workspace;
  };
  for (const Case& c : {Case{"server/w1/stems", "w1"}, Case{"server/w1", ""}, Case{"server", "w1"}}) {
    SCOPED_TRACE(c.folder + " to " + c.workspace);
    ASSERT_FALSE(s.session->uploadAndPublishNewRevision((s.dir / c.folder).string(), true, c.workspace, true, ""));
    s.listed();
    auto t = s.session->uploader()->currentTransfer();
    ASSERT_TRUE(t);
    s.clock->advance(500ms);
    EXPECT_TRUE(t->error());
    EXPECT_TRUE(s.session->uploader()->transfers().empty());
    EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "server/w1/stems/a.wav"), std::string(300, 'a'));
    EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "server/w1/keep.wav"), "kept");
    EXPECT_FALSE(std::filesystem::exists(s.dir / "server/w1/server"));
  }
}

// Failed and completed scenario transfers keep bare names; a failed one
// retries from a file of its own, and one whose file is gone is refused
// without touching the server.
TEST(SimulatedTransfersTest, FailedScenarioTransfersRetryFromTheirOwnFiles) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  auto clock = std::make_shared<ManualScheduler>();
  const std::string scenario = R"({"accounts": [{"email": "a@b.test", "password": "p",
      "transfers": [{"state": "failed", "identifier": "u", "name": "../../up.wav", "size": 300},
                    {"state": "failed", "kind": "download", "identifier": "d", "name": "../down.wav", "size": 200},
                    {"state": "failed", "identifier": "g", "name": "gone.wav", "size": 100},
                    {"state": "completed", "identifier": "c", "name": "../../../c.wav"}]}],
      "server_folder": ")" + (dir / "server").string() + R"(", "transfer": {"bytes_per_second": 1000}})";
  std::string error;
  auto sdk = std::make_shared<SimulatedSDK>(clock, *parseScenario(scenario, &error), nullptr);
  sdk->setDatabaseLocation((dir / "db").string());
  auto session = sdk->makeSession("a@b.test");
  auto completed = session->completedTransfers();
  ASSERT_EQ(completed.size(), 4u);
  const auto inside = [&](const std::string& path) {
    const auto rel = std::filesystem::path(path).lexically_relative(dir / "db/seed");
    return !rel.empty() && *rel.begin() != "..";
  };
  for (const auto& t : completed) {
    SCOPED_TRACE(t->identifier);
    EXPECT_EQ(t->name.find('/'), std::string::npos);
    EXPECT_TRUE(inside(t->fileURL)) << t->fileURL;
  }
  auto up = completed[0], down = completed[1], gone = completed[2];
  EXPECT_EQ(up->name, "up.wav");

  std::filesystem::remove(gone->fileURL);
  dir.write("server/gone.wav", "on the server");
  EXPECT_TRUE(session->restartTransfer(true, gone));
  EXPECT_EQ(VantrelTest::TempDir::read(dir / "server/gone.wav"), "on the server");
  EXPECT_EQ(session->completedTransfers().size(), 4u);  // still listed, to retry or clear

  ASSERT_FALSE(session->restartTransfer(true, up));
  ASSERT_FALSE(session->restartTransfer(false, down));
  for (int i = 0; i < 20 && !(up->finished() && down->finished()); ++i) clock->advance(100ms);
  EXPECT_TRUE(up->finished());
  EXPECT_TRUE(down->finished());
  EXPECT_EQ(std::filesystem::file_size(dir / "server/up.wav"), 300u);
  EXPECT_EQ(std::filesystem::file_size(down->fileURL), 200u);
}

// Seeded downloads take their source from the server folder only where
// nothing is there: a real file, or a link to one elsewhere, is left alone.
TEST(SimulatedTransfersTest, SeededDownloadsNeverOverwriteServerFiles) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  dir.write("server/mine.wav", "a real file");
  dir.write("elsewhere/precious.wav", "precious");
  std::filesystem::create_symlink(dir / "elsewhere/precious.wav", dir / "server/linked.wav");
  auto clock = std::make_shared<ManualScheduler>();
  const std::string scenario = R"({"accounts": [{"email": "a@b.test", "password": "p",
      "transfers": [{"state": "queued", "kind": "download", "name": "mine.wav", "size": 1000},
                    {"state": "queued", "kind": "download", "name": "linked.wav", "size": 1000},
                    {"state": "queued", "kind": "download", "name": "new.wav", "size": 1000}]}],
      "server_folder": ")" + (dir / "server").string() + R"(", "transfer": {"bytes_per_second": 100000}})";
  std::string error;
  auto sdk = std::make_shared<SimulatedSDK>(clock, *parseScenario(scenario, &error), nullptr);
  sdk->setDatabaseLocation((dir / "db").string());
  auto session = sdk->makeSession("a@b.test");
  for (int i = 0; i < 20 && !session->downloader()->transfers().empty(); ++i) clock->advance(100ms);
  EXPECT_EQ(VantrelTest::TempDir::read(dir / "server/mine.wav"), "a real file");
  EXPECT_EQ(VantrelTest::TempDir::read(dir / "elsewhere/precious.wav"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "server/linked.wav"));
  EXPECT_EQ(std::filesystem::file_size(dir / "server/new.wav"), 1000u);
  EXPECT_EQ(VantrelTest::TempDir::read(dir / "db/seed/Downloads/mine.wav"), "a real file");  // used as it is
}

}  // namespace

// A scenario lists transfers in each state, and the account's switches.
TEST(SimulatedTransfersTest, ScenarioTransfersInEachStateAndTheSwitches) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  auto clock = std::make_shared<ManualScheduler>();
  const std::string scenario = R"({"accounts": [{"email": "a@b.test", "password": "p",
      "workspaces": [{"identifier": "w1", "name": "One"}], "email_unconfirmed": true, "loading": 3,
      "transfers": [{"state": "running", "identifier": "r", "size": 2000},
                    {"state": "queued", "identifier": "q", "size": 1000, "sub_type": 2},
                    {"state": "paused", "kind": "download", "identifier": "p", "name": "p.wav", "size": 1000},
                    {"state": "failed", "identifier": "f", "error": "disk full"},
                    {"state": "completed", "kind": "download", "identifier": "c", "sub_type": 2},
                    {"state": "queued", "identifier": "", "name": "blank.wav", "size": 500}]}],
      "server_folder": ")" + (dir / "server").string() + R"(", "transfer": {"bytes_per_second": 1000}})";
  std::string error;
  auto sdk = std::make_shared<SimulatedSDK>(clock, *parseScenario(scenario, &error), nullptr);
  sdk->setDatabaseLocation((dir / "db").string());
  auto session = sdk->makeSession("a@b.test");
  EXPECT_TRUE(session->user()->needsConfirmation);
  EXPECT_TRUE(session->syncingLists());

  auto ids = [](const VNTTransferList& l) {
    std::vector<std::string> out;
    for (const auto& t : l) out.push_back(t->identifier);
    return out;
  };
  auto& up = *session->uploader();
  auto& down = *session->downloader();
  EXPECT_EQ(ids(up.transfers()), (std::vector<std::string>{"r", "q", ""}));
  ASSERT_TRUE(up.currentTransfer());
  EXPECT_EQ(up.currentTransfer()->identifier, "r");
  EXPECT_EQ(up.transfers()[1]->subType, 2);
  EXPECT_EQ(ids(down.transfers()), std::vector<std::string>{"p"});
  EXPECT_TRUE(down.transfers()[0]->paused());
  EXPECT_FALSE(down.currentTransfer());  // paused by itself: waits
  EXPECT_EQ(ids(session->completedTransfers()), (std::vector<std::string>{"f", "c"}));
  EXPECT_EQ(session->completedTransfers()[0]->error()->localizedDescription, "disk full");
  EXPECT_TRUE(session->completedTransfers()[1]->finished());
  EXPECT_EQ(session->completedTransfers()[1]->subType, 2);

  clock->advance(3000ms);
  EXPECT_FALSE(session->syncingLists());
  clock->advance(1000ms);  // the running one (2 s), the queued (1 s), the blank one (0.5 s)
  EXPECT_TRUE(up.transfers().empty());
  EXPECT_EQ(ids(session->completedTransfers()), (std::vector<std::string>{"", "q", "r", "f", "c"}));
  EXPECT_EQ(std::filesystem::file_size(dir / "server/w1/r.wav"), 2000u);
  EXPECT_EQ(std::filesystem::file_size(dir / "server/w1/blank.wav"), 500u);
  // The paused download runs once resumed, into the download folder.
  auto p = down.transfers()[0];
  p->unpause();
  EXPECT_EQ(down.currentTransfer(), p);
  clock->advance(1100ms);
  EXPECT_TRUE(p->finished());
  EXPECT_EQ(std::filesystem::file_size(p->fileURL), 1000u);
}

// The demo's seeded transfers run to the end (the badge comes down), and a
// download handed in afterwards is written.
TEST(SimulatedTransfersTest, DemoTransfersRunAndWhatFollowsThem) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  auto clock = std::make_shared<ManualScheduler>();
  std::string error;
  Json::Value scenario = *parseScenario(kDemoScenario, &error);
  scenario["server_folder"] = (dir / "server").string();
  auto sdk = std::make_shared<SimulatedSDK>(clock, scenario, nullptr);
  sdk->setDatabaseLocation((dir / "db").string());
  auto session = sdk->makeSession("");
  EXPECT_EQ(session->uploader()->transfers().size() + session->downloader()->transfers().size(), 3u);
  dir.write("server/song.wav", std::string(3000, 's'));
  std::optional<VNTError> result = VNTError{};
  session->downloadUrlToURL("https://vantrel.test/files/song.wav", (dir / "out").string(),
                            [&](std::optional<VNTError> e) { result = e; });
  for (int i = 0; i < 200 && !(session->uploader()->transfers().empty() && session->downloader()->transfers().empty()); ++i)
    clock->advance(100ms);
  EXPECT_FALSE(result);
  EXPECT_TRUE(session->uploader()->transfers().empty());
  EXPECT_TRUE(session->downloader()->transfers().empty());
  EXPECT_EQ(session->completedTransfers().size(), 4u);
  EXPECT_EQ(VantrelTest::TempDir::read(dir / "out/song.wav"), std::string(3000, 's'));
  EXPECT_TRUE(std::filesystem::exists(dir / "server/w-1/upload 1.wav"));
}

// A folder's size is added up, and its files listed, off the main thread; a
// file handed over after it still queues after it.
TEST(SimulatedTransfersTest, AFolderUploadIsWalkedOffTheMainThreadAndKeepsItsPlace) {
  Sim s;
  s.dir.write("local/stems/a.wav", std::string(1500, 'a'));
  s.dir.write("local/stems/sub/b.wav", std::string(700, 'b'));
  ASSERT_FALSE(s.session->uploadAndPublishNewRevision((s.dir / "local/stems").string(), true, "w1", true, ""));
  ASSERT_FALSE(s.session->uploadAndPublishNewRevision(s.source("after.wav"), false, "w1", true, ""));
  s.listed();
  const auto walkers = s.walkingThreads();
  ASSERT_GE(walkers.size(), 2u);  // its size, then the engine's listing
  for (const auto& id : walkers) EXPECT_NE(id, std::this_thread::get_id());
  const VNTTransferList queued = s.session->uploader()->transfers();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]->name, "stems");
  EXPECT_EQ(queued[0]->totalSize(), 2200u);
  EXPECT_EQ(queued[1]->name, "after.wav");
  EXPECT_EQ(s.session->uploader()->currentTransfer(), queued[0]);
  s.clock->advance(2300ms);
  EXPECT_TRUE(queued[0]->finished());
  EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "server/w1/stems/sub/b.wav"), std::string(700, 'b'));
}

// A folder goes up as one transfer with all its regular files; cancelled, it
// leaves nothing on the server.
TEST(SimulatedTransfersTest, AFolderUploadCopiesItsFiles) {
  Sim s;
  s.dir.write("local/stems/a.wav", std::string(1500, 'a'));
  s.dir.write("local/stems/sub/b.wav", std::string(700, 'b'));
  s.dir.write("local/stems/empty.txt", "");
  std::filesystem::create_symlink(s.dir / "local/stems/a.wav", s.dir / "local/stems/link.wav");
  const std::string folder = (s.dir / "local/stems").string();
  EXPECT_TRUE(s.session->uploadAndPublishNewRevision(s.source("plain.wav"), true, "w1", true, ""));  // not a folder
  EXPECT_TRUE(s.session->uploadAndPublishNewRevision(folder, false, "w1", true, ""));              // not a file
  ASSERT_FALSE(s.session->uploadAndPublishNewRevision(folder, true, "w1", true, ""));
  s.listed();
  auto t = s.session->uploader()->currentTransfer();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "stems");
  EXPECT_EQ(t->totalSize(), 2200u);
  s.clock->advance(1000ms);
  EXPECT_NEAR(t->fractionCompleted(), 1000.0 / 2200, 0.01);
  s.clock->advance(1300ms);
  ASSERT_TRUE(t->finished());
  EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "server/w1/stems/a.wav"), std::string(1500, 'a'));
  EXPECT_EQ(VantrelTest::TempDir::read(s.dir / "server/w1/stems/sub/b.wav"), std::string(700, 'b'));
  EXPECT_TRUE(std::filesystem::exists(s.dir / "server/w1/stems/empty.txt"));
  EXPECT_FALSE(std::filesystem::exists(s.dir / "server/w1/stems/link.wav"));

  ASSERT_FALSE(s.session->uploadAndPublishNewRevision(folder, true, "w2", true, ""));
  s.listed();
  auto again = s.session->uploader()->currentTransfer();
  s.clock->advance(1500ms);
  s.session->cancelTransfer(again);
  EXPECT_FALSE(std::filesystem::exists(s.dir / "server/w2/stems"));
}
