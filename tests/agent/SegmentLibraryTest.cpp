/*
 * Runs a SegmentLibrary over a live HTTP service against a loopback server and a temporary folder,
 * and checks the JSON of each fetch together with the files, cache entries and requests it leaves.
 * A test normally signs in first, which gives the library its cache below the environment's
 * folder, then fetches and waits until the callback has put its value into a Results. A hit is
 * answered from the stored file without a request, while a miss streams the body into the cache
 * and reports a path only once the body is stored whole. Successful fetches each hold a reference
 * that keeps the file from eviction. The fixture owns the event loop, its threads and the service,
 * and takes them down in a fixed order.
 */
#include "agent/SegmentLibrary.h"


#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include "agent/SegmentCacheRegistry.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/support/JsonText.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using Vantrel::SegmentCacheRegistry;
using Vantrel::SegmentLibrary;
using VantrelTest::closed_port;
using VantrelTest::HttpReply;
using VantrelTest::reply;
using VantrelTest::wait_until;

using VantrelTest::compact;

namespace {

constexpr const char* kToken = "client-7:secret-token";
constexpr const char* kVersion = "dev";
// Also the name of the cache folder below base(). HitAnswersFromCacheWithOneReferenceEach spells
// that folder out in full, so the two must change together.
constexpr const char* kEnvironment = "env.test";


// Bytes 0..255 repeated, so NUL and high bytes must survive the store.
std::string binary_body(std::size_t size) {
  std::string body(size, '\0');
  // The factor 131 is odd, so any 256 bytes in a row hold each value once: the body starts 7, 138,
  // 13 (269 & 0xff). Lost or shifted bytes therefore show up in a comparison.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return body;
}


// Every file below a folder, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // Only names are collected, so comparing two trees shows entries that came or went, not a file
  // whose content changed.
  for (const auto& item : fs::recursive_directory_iterator(root)) out.insert(fs::relative(item.path(), root).string());
  return out;
}

// Collects fetch results; callbacks may outlive a test's expectations.
struct Results {
  // Guards values, which the service's threads may append to while the test thread polls.
  std::mutex mutex;
  std::vector<Json::Value> values;

  SegmentLibrary::Callback callback() {
    // The lambda holds a plain pointer to this object, so the Results must still exist whenever a
    // fetch answers.
    return [this](const Json::Value& value) {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(value);
    };
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return values.size();
  }
  bool wait(std::size_t count) {
    // size() takes the lock anew for each poll, which lets a callback in between polls. The result
    // is false if the count is not reached within ten seconds.
    return wait_until([&] { return size() >= count; }, std::chrono::seconds(10));
  }
  // Returns a copy made under the lock, because a later push_back may move the elements. An index
  // past the end throws std::out_of_range.
  Json::Value at(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return values.at(i);
  }
};

class SegmentLibraryTest : public ::testing::Test {
 protected:
  // The work guard comes before the threads: without it io_.run() would find nothing to do and
  // return before the service posts its first work. With three threads, handlers can run side by
  // side.
  SegmentLibraryTest() : work_(io_.get_executor()) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
    service_ = std::make_shared<Vantrel::Net::HttpService>(io_);
    service_->init();
    library_ = std::make_shared<SegmentLibrary>(service_, registry_);
  }

  ~SegmentLibraryTest() override {
    // The library goes first, while the service it uses still runs. Only after the service has
    // shut down is the work guard dropped, so that run() returns by itself once the remaining
    // handlers are done. If that takes over five seconds, stop() ends the loop. The threads must
    // be joined in either case, since destroying a joinable std::thread terminates the program.
    library_.reset();
    service_->shutdown();
    service_.reset();
    work_.reset();
    if (!wait_until([this] { return io_.stopped(); }, std::chrono::seconds(5))) io_.stop();
    for (auto& t : threads_) t.join();
  }

  fs::path base() const { return dir_ / "segcache"; }
  // The cache folder of kEnvironment only; a test that signs in to another environment has to
  // build its paths from base().
  fs::path root() const { return base() / kEnvironment; }

  void sign_in(const std::string& environment = kEnvironment) {
    library_->set_credentials(kToken, environment, kVersion, base().string());
  }

  // One fetch, waited for.
  Json::Value fetch(const std::string& data_id, const std::string& location) {
    Results results;
    library_->async_fetch(data_id, location, results.callback());
    EXPECT_TRUE(results.wait(1));
    // A timeout, or a second callback for the same fetch, gives a null value here, so the caller's
    // comparisons fail as well. EXPECT_TRUE is used above because the ASSERT macros need a
    // function that returns void.
    return results.size() == 1 ? results.at(0) : Json::Value();
  }

  // fs::is_empty throws if the folder is absent, so sign in first. Tests ask this right after a
  // result, so a download's partial file must be gone before its callback runs.
  bool streams_empty() const { return fs::is_empty(root() / "streams"); }

  // Declared first and so destroyed last, after the service that was built on it.
  boost::asio::io_context io_;
  // Optional so that the destructor can release the guard before it joins the threads.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  VantrelTest::TempDir dir_;
  VantrelTest::LoopbackHttpServer server_;
  const std::shared_ptr<SegmentCacheRegistry> registry_ = VantrelTest::host_segment_registry();
  std::shared_ptr<Vantrel::Net::HttpService> service_;
  // Held by a shared_ptr because a miss on a library without one throws std::bad_weak_ptr.
  std::shared_ptr<SegmentLibrary> library_;
};

TEST_F(SegmentLibraryTest, NotSignedInGives403WithoutRequest) {
  struct Case {
    const char* name;
    bool sign_in;
    std::string token;
    std::string environment;
  };
  const Case cases[] = {
      {"never signed in", false, "", ""},
      {"empty token", true, "", kEnvironment},
  };
  // The route exists so that a request sent by mistake would be answered and counted rather than
  // fail for another reason.
  server_.route("/seg", reply(200, "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each row, so no credentials carry over from the row before.
    library_ = std::make_shared<SegmentLibrary>(service_, registry_);
    if (c.sign_in) library_->set_credentials(c.token, c.environment, kVersion, base().string());
    // jsoncpp keeps object members sorted by name, so the expected texts in these tests list them
    // alphabetically.
    EXPECT_EQ(compact(fetch("d1", server_.url("/seg"))),
              R"({"data_id":"d1","error":"You need to log in first.","status":403})");
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SegmentLibraryTest, HitAnswersFromCacheWithOneReferenceEach) {
  // Written before signing in, because the cache takes up the files it finds in its folder when it
  // is opened.
  dir_.write("segcache/env.test/seg1", "cached bytes");
  sign_in();
  const std::string path = (root() / "seg1").string();
  for (int i = 0; i < 2; ++i) {
    // A hit reports neither curl_result nor location, which tells it apart from the answer to a
    // download.
    EXPECT_EQ(compact(fetch("seg1", server_.url("/seg1"))),
              R"({"data_id":"seg1","path":")" + path + R"(","status":200})");
  }
  EXPECT_EQ(server_.request_count(), 0u);

  auto cache = library_->cache();
  // With a limit of 0 a file stays only as long as it is referenced. Two fetches took two
  // references, so the first removal keeps the file and the second deletes it.
  cache->set_limit(0);
  cache->remove_reference("seg1");
  EXPECT_TRUE(fs::exists(path)) << "one reference is still out";
  cache->remove_reference("seg1");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SegmentLibraryTest, MissDownloadsOnceWithCredentialsAndStoresTheBody) {
  // 307217 bytes: two full write buffers of 128 KiB and a remainder of 45073, so both full and
  // partial writes are covered.
  const std::string body = binary_body(300 * 1024 + 17);
  server_.route("/segments/a1", reply(200, body));
  sign_in();
  // The query is part of what the server must receive, although the route is registered without
  // it.
  const std::string location = server_.url("/segments/a1?sig=1");
  const std::string path = (root() / "a1").string();

  EXPECT_EQ(compact(fetch("a1", location)),
            R"({"curl_result":0,"data_id":"a1","location":")" + location + R"(","path":")" + path +
                R"(","status":200})");
  ASSERT_EQ(server_.request_count(), 1u);
  const VantrelTest::RecordedRequest request = server_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/segments/a1?sig=1");
  EXPECT_EQ(request.header("x-mam-client-key"), kToken);
  EXPECT_EQ(request.header("x-mam-client-version"), kVersion);
  EXPECT_EQ(VantrelTest::TempDir::read(path), body);
  EXPECT_TRUE(streams_empty());
  // Mode 0600: the stored segment is readable and writable by its owner alone.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Now a hit: no second request.
  EXPECT_EQ(fetch("a1", location)["path"].asString(), path);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(SegmentLibraryTest, ClientKeyIsNotSentInClearToAnotherHost) {
  server_.route("/segments/k1", reply(200, "bytes"));
  // A name that is not loopback, resolved to the test server over plain http.
  service_->add_resolve_override("segments.example.test", server_.port(), "127.0.0.1");
  sign_in();
  // The request reaches the same server as in the test above, but under a host name that is not
  // loopback. That alone makes the library leave out the key; the version header still goes along.
  const Json::Value result = fetch("k1", server_.url("/segments/k1", "segments.example.test"));
  EXPECT_EQ(result["status"].asInt(), 200);
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_FALSE(server_.requests().at(0).has_header("x-mam-client-key"));
  EXPECT_EQ(server_.requests().at(0).header("x-mam-client-version"), kVersion);
}

TEST_F(SegmentLibraryTest, EmptyBodyAndFileLocationAreStored) {
  server_.route("/empty", reply(200));
  const fs::path source = dir_.write("source/segment.bin", binary_body(4096));
  sign_in();

  const std::string empty_url = server_.url("/empty");
  EXPECT_EQ(compact(fetch("empty", empty_url)),
            R"({"curl_result":0,"data_id":"empty","location":")" + empty_url + R"(","path":")" +
                (root() / "empty").string() + R"(","status":200})");
  // An empty body is a segment too: the file must exist with 0 bytes instead of being taken for a
  // failed download.
  EXPECT_EQ(fs::file_size(root() / "empty"), 0u);

  const std::string file_url = "file://" + source.string();
  // A file transfer has no HTTP status, so a success reports status 0. Callers have to look for
  // path, not for 200.
  EXPECT_EQ(compact(fetch("local", file_url)),
            R"({"curl_result":0,"data_id":"local","location":")" + file_url + R"(","path":")" +
                (root() / "local").string() + R"(","status":0})");
  EXPECT_EQ(VantrelTest::TempDir::read(root() / "local"), VantrelTest::TempDir::read(source));
  // Scheme names are case-insensitive.
  EXPECT_TRUE(fetch("upper", "FILE://" + source.string()).isMember("path"));
}

TEST_F(SegmentLibraryTest, FailedDownloadsStoreNothing) {
  struct Case {
    const char* name;
    std::string location;
    int status;
    int curl_result;
    // Whether error_message has text. A 404 or 500 is a completed transfer for curl, so there the
    // message is present but empty.
    bool error_text;
  };
  HttpReply cut = reply(200, std::string(1000, 'c'));
  cut.close_after_body_bytes = 10;
  server_.route("/cut", cut);
  server_.route("/boom", reply(500, "server trouble"));
  // An announced length far beyond what arrives, and beyond any sane buffer.
  HttpReply liar;
  // The announced 10^12 bytes are over the download limit, so the transfer ends with
  // CURLE_FILESIZE_EXCEEDED and not as a partial file.
  liar.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\nConnection: close\r\n\r\nshort";
  liar.close_connection = true;
  server_.route("/liar", liar);
  // The unparsable location reports curl_result 0 with an error text, so a curl_result of 0 alone
  // does not mean success.
  const Case cases[] = {
      {"404", server_.url("/missing"), 404, 0, false},
      {"500", server_.url("/boom"), 500, 0, false},
      // A 200 whose body stops short is no segment.
      {"cut short", server_.url("/cut"), 0, CURLE_PARTIAL_FILE, true},
      {"length lie", server_.url("/liar"), 0, CURLE_FILESIZE_EXCEEDED, true},
      {"unparsable location", "http://127.0.0.1:port/x", 0, 0, true},
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port()) + "/x", 0, CURLE_COULDNT_CONNECT, true},
      {"missing file", "file://" + (dir_ / "nothing-here").string(), 0, CURLE_FILE_COULDNT_READ_FILE, true},
  };
  sign_in();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "id" + std::to_string(n++);
    // Must stay const: operator[] on a non-const Json::Value inserts a missing member, which would
    // upset the isMember and size checks below.
    const Json::Value result = fetch(id, c.location);
    EXPECT_EQ(result["data_id"].asString(), id);
    EXPECT_EQ(result["location"].asString(), c.location);
    EXPECT_EQ(result["status"].asInt(), c.status) << compact(result);
    EXPECT_EQ(result["curl_result"].asInt(), c.curl_result);
    ASSERT_TRUE(result.isMember("error_message"));
    EXPECT_EQ(!result["error_message"].asString().empty(), c.error_text);
    EXPECT_FALSE(result.isMember("path"));
    // The five are data_id, location, status, curl_result and error_message; nothing else may
    // appear in a failure.
    EXPECT_EQ(result.size(), 5u);
    EXPECT_FALSE(fs::exists(root() / id));
  }
  EXPECT_TRUE(streams_empty());
  EXPECT_EQ(library_->cache()->entry_count(), 0u);
}

TEST_F(SegmentLibraryTest, ServiceShutdownIsNeverASuccess) {
  HttpReply stalled = reply(200, std::string(1000, 's'));
  // The server sends its headers and then no body, so the transfer is still open when the service
  // shuts down.
  stalled.stall = HttpReply::Stall::AfterHeaders;
  server_.route("/stall", stalled);
  sign_in();
  Results results;
  library_->async_fetch("cut", server_.url("/stall"), results.callback());
  // Without this wait the shutdown could come before the request went out, and the case of a
  // running transfer would not be tested.
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(30)));
  service_->shutdown();
  ASSERT_TRUE(results.wait(1));
  // A fetch on the stopped service cannot be added.
  library_->async_fetch("late", server_.url("/stall"), results.callback());
  ASSERT_TRUE(results.wait(2));
  // Both the interrupted fetch and the one started too late must answer, with an error text and
  // without a path.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(compact(results.at(i)));
    EXPECT_FALSE(results.at(i).isMember("path"));
    EXPECT_FALSE(results.at(i)["error_message"].asString().empty());
  }
  EXPECT_EQ(library_->cache()->entry_count(), 0u);
  EXPECT_TRUE(streams_empty());
}

TEST_F(SegmentLibraryTest, InvalidDataIdFailsWithoutRequestOrFileAccess) {
  // The ids would leave the folder, contain a NUL, exceed the 255 bytes of a file name, collide
  // with the cache's own streams folder, or are not valid UTF-8. The NUL case passes its length,
  // as the constructor would otherwise stop at "a".
  const std::string ids[] = {
      "", ".", "..", "../escape", "a/b", "/etc/passwd", std::string("a\0b", 3), std::string(256, 'x'), "streams",
      "seg\xFF", "seg\xC3",
  };
  server_.route("/seg", reply(200, "payload"));
  sign_in();
  // Seen from root(), "../escape" is exactly this file, so an unchecked id could be answered with
  // it as a hit.
  dir_.write("segcache/escape", "outside");
  // Taken after signing in, so the folders the cache creates for itself are already part of the
  // picture.
  const std::set<std::string> before = tree(dir_.path());
  for (const std::string& id : ids) {
    SCOPED_TRACE("id: " + id);
    const Json::Value result = fetch(id, server_.url("/seg"));
    // Built as JSON rather than text, so that NUL and invalid bytes in the ids are escaped the
    // same way on both sides.
    Json::Value expected(Json::objectValue);
    expected["data_id"] = id;
    expected["location"] = server_.url("/seg");
    expected["status"] = 400;
    expected["curl_result"] = 0;
    expected["error_message"] = "Invalid data id specified.";
    EXPECT_EQ(compact(result), compact(expected));
  }
  // Has to come before the 255-byte id below, which does send a request.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(tree(dir_.path()), before);
  // 255 bytes is still one name.
  EXPECT_TRUE(fetch(std::string(255, 'y'), server_.url("/seg")).isMember("path"));
}

TEST_F(SegmentLibraryTest, TwoConcurrentMissesEachOwnAReference) {
  // Hold both requests until both have arrived, so neither fetch can be a hit.
  std::atomic<int> arrived{0};
  server_.route("/shared", [&](const VantrelTest::RecordedRequest&) {
    ++arrived;
    wait_until([&] { return arrived.load() >= 2; }, std::chrono::seconds(30));
    return reply(200, "shared body");
  });
  sign_in();
  Results results;
  library_->async_fetch("shared", server_.url("/shared"), results.callback());
  library_->async_fetch("shared", server_.url("/shared"), results.callback());
  ASSERT_TRUE(results.wait(2));
  const std::string path = (root() / "shared").string();
  EXPECT_EQ(results.at(0)["path"].asString(), path);
  EXPECT_EQ(results.at(1)["path"].asString(), path);
  // Two misses for one id are not merged: each downloads for itself, and both end at the same
  // path.
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_TRUE(streams_empty());

  auto cache = library_->cache();
  cache->set_limit(0);
  cache->remove_reference("shared");
  EXPECT_TRUE(fs::exists(path)) << "the other client still holds it";
  cache->remove_reference("shared");
  EXPECT_FALSE(fs::exists(path));
  // The 11 bytes must have been counted once although two downloads stored them; counted twice, 11
  // would be left here.
  EXPECT_EQ(cache->byte_count(), 0u);
}

TEST_F(SegmentLibraryTest, StoreFailureOnFullDiskReportsFailureAndIndexesNothing) {
  // Writes are gathered into 128 KiB: a larger body ends the transfer at the
  // failed write (curl's write error), at most one buffer later; a smaller one
  // is caught by the commit's checks once the transfer is done.
  struct Case {
    const char* name;
    std::size_t body_bytes;
    int curl_result;
  } cases[] = {
      {"larger than a write buffer", 1024 * 1024, 23},
      {"within one write buffer", 64 * 1024, 0},
  };
  sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own path, so its request count starts at 0, while the data id stays the
    // same for all rows.
    const std::string path = std::string("/big") + std::to_string(c.body_bytes);
    server_.route(path, reply(200, binary_body(c.body_bytes)));
    Json::Value result;
    {
      // Files cannot grow past 4096 bytes while this object lives. The block ends before the
      // second fetch, which then has room to store its body.
      VantrelTest::FileSizeLimit full_disk(4096);
      result = fetch("big", server_.url(path));
    }

    // The server answered 200, yet status is 500: a body that could not be stored counts as a
    // failure of the fetch.
    EXPECT_EQ(compact(result), R"({"curl_result":)" + std::to_string(c.curl_result) +
                                   R"(,"data_id":"big","error_message":")" + std::string(SegmentLibrary::kNotStored) +
                                   R"(","location":")" + server_.url(path) + R"(","status":500})");
    EXPECT_FALSE(fs::exists(root() / "big"));
    EXPECT_TRUE(streams_empty());
    EXPECT_EQ(library_->cache()->entry_count(), 0u);
    EXPECT_EQ(library_->cache()->byte_count(), 0u);
    // Not served as a hit later: the next fetch downloads again and stores it.
    EXPECT_TRUE(fetch("big", server_.url(path)).isMember("path"));
    EXPECT_EQ(server_.request_count(path), 2u);
    EXPECT_EQ(fs::file_size(root() / "big"), c.body_bytes);
    // Evicted, so the next row misses again.
    auto cache = library_->cache();
    // The successful fetch left a reference, and without giving it back the limit of 0 could not
    // evict the file. The old limit is restored for the next row.
    cache->remove_reference("big");
    const std::uint64_t limit = cache->limit();
    cache->set_limit(0);
    cache->set_limit(limit);
  }
}

TEST_F(SegmentLibraryTest, DownloadIsStoredInTheCacheOfItsStart) {
  // The body streams into its cache while it arrives, so a change of
  // environment meanwhile does not move it.
  std::atomic<bool> release{false};
  server_.route("/slow", [&](const VantrelTest::RecordedRequest&) {
    wait_until([&] { return release.load(); }, std::chrono::seconds(5));
    return reply(200, "late body");
  });
  sign_in("one");
  Results results;
  library_->async_fetch("late", server_.url("/slow"), results.callback());
  // Once the request has arrived the download is under way in the cache of "one", and the handler
  // holds back the reply until the second sign-in is done.
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(30)));
  sign_in("two");
  release = true;
  ASSERT_TRUE(results.wait(1));
  EXPECT_EQ(results.at(0)["path"].asString(), (base() / "one" / "late").string());
  EXPECT_FALSE(fs::exists(base() / "two" / "late"));
}

TEST_F(SegmentLibraryTest, BodyBeyondTheCapFailsAndStoresNothing) {
  constexpr std::uint64_t kCap = 1024 * 1024;
  HttpReply chunked = reply(200, binary_body(2 * kCap));
  // A chunked reply announces no length, so the cap can only act on the bytes as they arrive.
  chunked.chunked = true;
  server_.route("/announced", reply(200, binary_body(2 * kCap)));
  server_.route("/chunked", chunked);
  struct Case {
    const char* name;
    std::string location;
  };
  const Case cases[] = {
      {"endless local file", "file:///dev/zero"},
      {"announced length above the cap", server_.url("/announced")},
      {"chunked body above the cap", server_.url("/chunked")},
  };
  // The deadline of one minute is longer than the ten seconds a fetch is waited for, so only the
  // cap can end these transfers in time.
  library_->set_download_limits(kCap, std::chrono::minutes(1));
  sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one id, so a body stored by mistake would turn the next row into a hit and
    // fail its checks.
    const Json::Value result = fetch("capped", c.location);
    EXPECT_EQ(result["curl_result"].asInt(), CURLE_FILESIZE_EXCEEDED);
    EXPECT_EQ(result["error_message"].asString(), "Maximum file size exceeded");
    EXPECT_FALSE(result.isMember("path"));
    EXPECT_FALSE(fs::exists(root() / "capped"));
    EXPECT_TRUE(streams_empty());
  }
  // A body at the cap is whole.
  server_.route("/fits", reply(200, binary_body(kCap)));
  EXPECT_TRUE(fetch("fits", server_.url("/fits")).isMember("path"));
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Comparing the colon too rules out fields that merely start with the same name. atol skips
    // the blanks and stops at the unit, so "VmRSS:  5120 kB" gives 5120.
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  // No such field, or no such file; the caller's check for a positive value catches it.
  return -1;
}

TEST_F(SegmentLibraryTest, ABodyIsStreamedNotHeldInMemory) {
  // A local file announces its whole size: the body was reserved at that
  // size and held until the end.
  constexpr std::size_t kBody = 48 * 1024 * 1024;
  const fs::path source = dir_ / "big.bin";
  {
    std::ofstream out(source, std::ios::binary);
    const std::string chunk = binary_body(1024 * 1024);
    // Written as 48 chunks of 1 MiB, so preparing the source never holds the whole body in memory.
    for (std::size_t i = 0; i < kBody / chunk.size(); ++i) out << chunk;
  }
  sign_in();
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const long before = status_kib("VmRSS");
  ASSERT_GT(before, 0);
  const Json::Value result = fetch("big", "file://" + source.string());
  // The peak since the reset minus the resident size before the fetch. Holding the 48 MiB body
  // would add about 49152 KiB, well over the 16384 allowed below.
  const long growth = status_kib("VmHWM") - before;
  ASSERT_TRUE(result.isMember("path")) << compact(result);
  EXPECT_EQ(fs::file_size(root() / "big"), kBody);
  EXPECT_LT(growth, 16 * 1024) << "peak RSS grew by " << growth << " KiB";
}

TEST_F(SegmentLibraryTest, SlowDripEndsAtTheOverallDeadline) {
  // Fast enough for the low-speed rule, never done: only the deadline ends it.
  HttpReply drip = reply(200, std::string(100000, 'x'));
  // One byte every 50 ms would take 5000 seconds for the whole body, while the deadline of 500 ms
  // lets through about ten bytes.
  drip.trickle_bytes = 1;
  drip.trickle_interval = std::chrono::milliseconds(50);
  server_.route("/drip", drip);
  library_->set_download_limits(Vantrel::AgentSettings::kDefaultMaxSegmentBytes, std::chrono::milliseconds(500));
  sign_in();
  const Json::Value result = fetch("drip", server_.url("/drip"));
  EXPECT_EQ(result["curl_result"].asInt(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_FALSE(fs::exists(root() / "drip"));
  EXPECT_TRUE(streams_empty());
}

TEST_F(SegmentLibraryTest, DeadlineBeyondTheTimersRangeNeverEndsADownload) {
  // A deadline meant as "never" once wrapped around in the timer and ended
  // every download at once.
  HttpReply drip = reply(200, std::string(8, 'x'));
  drip.trickle_bytes = 1;
  // Eight bytes at 25 ms each take about 200 ms, time enough for a wrongly computed deadline to
  // fire before the body is complete.
  drip.trickle_interval = std::chrono::milliseconds(25);
  server_.route("/drip", drip);
  library_->set_download_limits(Vantrel::AgentSettings::kDefaultMaxSegmentBytes, std::chrono::milliseconds::max());
  sign_in();
  const Json::Value result = fetch("drip", server_.url("/drip"));
  ASSERT_TRUE(result.isMember("path")) << compact(result);
  EXPECT_EQ(VantrelTest::TempDir::read(result["path"].asString()), std::string(8, 'x'));
}

TEST_F(SegmentLibraryTest, EmptyEnvironmentCannotEmptyTheStreamsEnvironment) {
  // "" once made the base folder a cache, whose start-up cleaning of its
  // streams/ folder deleted the committed files of the environment "streams".
  server_.route("/seg", reply(200, "held bytes"));
  // This cache lies in base()/streams, the very folder a cache placed directly in base() would use
  // for its partial files.
  sign_in("streams");
  const Json::Value held = fetch("held", server_.url("/seg"));
  ASSERT_TRUE(held.isMember("path"));
  auto other = std::make_shared<SegmentLibrary>(service_, registry_);
  EXPECT_THROW(other->set_credentials(kToken, "", kVersion, base().string()), std::invalid_argument);
  EXPECT_EQ(VantrelTest::TempDir::read(held["path"].asString()), "held bytes");
  // The file being on disk is not enough: the cache's index must still know it and hand out its
  // path.
  EXPECT_EQ(library_->cache()->add_reference("held"), held["path"].asString());
}

TEST_F(SegmentLibraryTest, RefusedEnvironmentKeepsTheOldCredentials) {
  sign_in();
  const auto cache = library_->cache();
  const std::set<std::string> before = tree(dir_.path());
  // The call brings a new token and a refused environment. It must fail before it changes
  // anything, so neither the cache, the folders nor the token used below may differ afterwards.
  EXPECT_THROW(library_->set_credentials("other-token", "..", kVersion, base().string()), std::invalid_argument);
  EXPECT_EQ(library_->cache(), cache);
  EXPECT_EQ(tree(dir_.path()), before);

  server_.route("/seg", reply(200, "body"));
  EXPECT_TRUE(fetch("k", server_.url("/seg")).isMember("path"));
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests().at(0).header("x-mam-client-key"), kToken);
}

TEST_F(SegmentLibraryTest, DestroyedLibraryNeverCallsBack) {
  HttpReply stalled = reply(200, "never");
  stalled.stall = HttpReply::Stall::AfterHeaders;
  server_.route("/stall", stalled);
  sign_in();
  auto called = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<std::atomic<int>> watch = called;
  library_->async_fetch("s", server_.url("/stall"), [called](const Json::Value&) { ++*called; });
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(30)));
  // Keeps the counter alive for the final check. With called reset, the only other owner is the
  // callback held by the download, so a use count of 1 means that the callback has been destroyed.
  const auto count = called;
  called.reset();
  library_.reset();
  // The cancelled download's completion has run once the callback it held is gone.
  EXPECT_TRUE(wait_until([&] { return watch.use_count() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(count->load(), 0);
  EXPECT_FALSE(fs::exists(root() / "s"));
}

TEST_F(SegmentLibraryTest, MissOnALibraryNotOwnedBySharedPointerThrows) {
  SegmentLibrary plain(service_, registry_);
  plain.set_credentials(kToken, kEnvironment, kVersion, base().string());
  Results results;
  // Signing in works without a shared_ptr, but the id is not cached, and a miss needs shared
  // ownership of the library. It throws before any request is sent.
  EXPECT_THROW(plain.async_fetch("x", server_.url("/x"), results.callback()), std::bad_weak_ptr);
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
