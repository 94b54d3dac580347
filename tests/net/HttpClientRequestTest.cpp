/*
 * Checks how requests are built, how their bodies are read and what a real server receives from
 * them. The first tests call the read and seek callbacks directly, as libcurl would, and look at
 * the fields the factories fill in. The later ones start an event loop, a service and a client,
 * send requests to a loopback server and compare what it recorded. The loop must exist before the
 * service that runs on it, and the service is shut down while the loop is still there.
 */
#include "vantrel/net/HttpClientRequest.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "vantrel/net/HttpClient.h"
#include "vantrel/net/HttpService.h"

using Vantrel::Net::HttpClient;
using Vantrel::Net::HttpClientRequest;
using Vantrel::Net::HttpService;
using Vantrel::Net::HttpTransferInfo;

namespace {

VantrelTest::HttpReply ok_reply(const std::string& body) {
  VantrelTest::HttpReply reply;
  reply.body = body;
  return reply;
}

// The marker header lets the HEAD test recognise the header block in the body.
VantrelTest::HttpReply mark_reply() {
  VantrelTest::HttpReply reply = ok_reply("body");
  reply.headers = {{"X-Mark", "m"}};
  return reply;
}

}  // namespace

// The body is read through a position kept in the request: each read moves it on, and a seek to 0
// puts it back.
TEST(HttpClientRequestTest, MemoryBodyReadsInPiecesAndRewindsOnlyToStart) {
  const char data[] = "0123456789";
  auto request = HttpClientRequest::POST_BUFFER("http://h/", data, 10);
  char buffer[4];
  std::string read;
  // Ten bytes through a four-byte buffer come as 4, 4 and 2; the final 0 is libcurl's sign for the
  // end of the body.
  const size_t expected[] = {4, 4, 2, 0};
  for (size_t want : expected) {
    const size_t n = HttpClientRequest::read_memory_body(buffer, 1, 4, request.get());
    EXPECT_EQ(n, want);
    read.append(buffer, n);
  }
  EXPECT_EQ(read, "0123456789");
  // Any target but the start is refused. The seek to 0 that follows still works, so a refused seek
  // does no lasting harm.
  EXPECT_EQ(HttpClientRequest::seek_memory_body(request.get(), 3, SEEK_SET), CURL_SEEKFUNC_FAIL);
  EXPECT_EQ(HttpClientRequest::seek_memory_body(request.get(), 0, SEEK_SET), CURL_SEEKFUNC_OK);
  // Two items of two bytes give 4: the result counts bytes, not items. The text "0123" proves that
  // reading began again at the front.
  EXPECT_EQ(HttpClientRequest::read_memory_body(buffer, 2, 2, request.get()), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");

  // A request without a body has nothing to rewind, so even a seek to 0 fails.
  auto empty = HttpClientRequest::GET("http://h/");
  EXPECT_EQ(HttpClientRequest::seek_memory_body(empty.get(), 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
}

TEST(HttpClientRequestTest, FileBodyReadsToEndAndCannotRewindAfterwards) {
  VantrelTest::TempDir dir;
  const auto file = dir.write("body.bin", "abcdef");
  auto request = HttpClientRequest::PUT_FILE("http://h/", file.string());
  // Before the first read the file already stands at its start, so this seek succeeds.
  EXPECT_EQ(HttpClientRequest::seek_file_body(request.get(), 0, SEEK_SET), CURL_SEEKFUNC_OK);
  EXPECT_EQ(HttpClientRequest::seek_file_body(request.get(), 2, SEEK_SET), CURL_SEEKFUNC_FAIL);
  char buffer[4];
  // Six bytes through a four-byte buffer come as 4, then 2, then 0 for the end.
  EXPECT_EQ(HttpClientRequest::read_file_body(buffer, 1, 4, request.get()), 4u);
  EXPECT_EQ(HttpClientRequest::read_file_body(buffer, 1, 4, request.get()), 2u);
  EXPECT_EQ(HttpClientRequest::read_file_body(buffer, 1, 4, request.get()), 0u);
  // After the file has been read to its end a rewind is refused, unlike that of a memory body, so
  // libcurl cannot send this body a second time.
  EXPECT_EQ(HttpClientRequest::seek_file_body(request.get(), 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
}

// The factories open the file themselves, so a missing one is reported to the caller before any
// transfer exists.
TEST(HttpClientRequestTest, FileThatCannotBeOpenedThrowsForPostAndPut) {
  VantrelTest::TempDir dir;
  const auto missing = (dir / "missing.bin").string();
  for (auto factory : {&HttpClientRequest::POST_FILE, &HttpClientRequest::PUT_FILE}) {
    try {
      factory("http://h/", missing);
      // Reached when the factory returns normally; without it the test would pass although nothing
      // was thrown.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to open file at path: " + missing);
    }
  }
}

// "port" is not a number, so the URL cannot be parsed. The factory keeps the text and a reason,
// and the caller still gets a request object.
TEST(HttpClientRequestTest, UnparsableUrlIsKeptWithReasonInsteadOfThrowing) {
  auto request = HttpClientRequest::GET("http://h:port/x");
  EXPECT_EQ(request->url.url, "http://h:port/x");
  EXPECT_NE(request->url_error.find("http://h:port/x"), std::string::npos);
  EXPECT_TRUE(HttpClientRequest::GET("http://h:1/x")->url_error.empty());
}

TEST(HttpClientRequestTest, FactoriesSetMethodAndHeaders) {
  const char bytes[] = "xyz";
  struct Case {
    const char* name;
    std::shared_ptr<HttpClientRequest> request;
    const char* method;
    // Compared as a whole map, so a header too many fails as well as a missing one. An empty
    // value, as for Transfer-Encoding, means that the header is to be left out when sending.
    std::map<std::string, std::string> headers;
    std::string body;
  } cases[] = {
      {"GET", HttpClientRequest::GET("http://h/"), "GET", {}, ""},
      {"HEAD", HttpClientRequest::HEAD("http://h/"), "HEAD", {}, ""},
      {"DELETE", HttpClientRequest::DELETE_METHOD("http://h/"), "DELETE",
       {{"Content-Length", "0"}, {"Transfer-Encoding", ""}}, ""},
      {"TRACE", HttpClientRequest::TRACE("http://h/"), "TRACE", {}, ""},
      {"POST", HttpClientRequest::POST("http://h/", "{}"), "POST",
       {{"Content-Type", "application/json"}, {"Content-Length", "2"}, {"Transfer-Encoding", ""}},
       "{}"},
      {"PUT_BUFFER", HttpClientRequest::PUT_BUFFER("http://h/", bytes, 3), "PUT",
       {{"Content-Length", "3"}, {"Transfer-Encoding", ""}}, "xyz"},
      {"PATCH_BUFFER", HttpClientRequest::PATCH_BUFFER("http://h/", bytes, 3), "PATCH",
       {{"Content-Length", "3"}, {"Transfer-Encoding", ""}}, "xyz"},
      {"OPTIONS", HttpClientRequest::OPTIONS("http://h/", ""), "OPTIONS",
       {{"Content-Type", "application/json"}, {"Content-Length", "0"}, {"Transfer-Encoding", ""}},
       ""},
  };
  // Content-Length follows the body: "{}" gives 2, "xyz" gives 3, and DELETE and an empty OPTIONS
  // give 0. POST and OPTIONS add the JSON content type; the buffer factories do not. Compression
  // is on and byte counting off for each of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request->method, c.method);
    EXPECT_EQ(c.request->headers, c.headers);
    EXPECT_EQ(std::string(c.request->body.begin(), c.request->body.end()), c.body);
    EXPECT_TRUE(c.request->use_gzip);
    EXPECT_FALSE(c.request->count_bytes);
  }
}

// What each factory puts on the wire, seen by a real server.
TEST(HttpClientRequestTest, WireFormPerFactory) {
  VantrelTest::TempDir dir;
  // The file factories announce no length, so this body is expected in chunks, without a
  // Content-Length.
  const auto file = dir.write("upload.bin", std::string(3000, 'f'));
  VantrelTest::LoopbackHttpServer server;
  server.route("/echo", ok_reply("ok"));
  const std::string url = server.url("/echo");
  const char bytes[] = "buffer";

  struct Case {
    const char* name;
    // A function rather than a finished request, so each request is made just before it is sent
    // and a case can still change it, as the one without gzip does.
    std::function<std::shared_ptr<HttpClientRequest>()> make;
    const char* method;
    const char* content_length;  // nullptr: absent
    bool chunked;
    std::string body;
    bool gzip;
  } cases[] = {
      {"GET", [&] { return HttpClientRequest::GET(url); }, "GET", nullptr, false, "", true},
      {"GET without gzip",
       [&] {
         auto r = HttpClientRequest::GET(url);
         r->use_gzip = false;
         return r;
       },
       "GET", nullptr, false, "", false},
      {"DELETE", [&] { return HttpClientRequest::DELETE_METHOD(url); }, "DELETE", "0", false, "", true},
      {"POST", [&] { return HttpClientRequest::POST(url, "{\"a\":1}"); }, "POST", "7", false,
       "{\"a\":1}", true},
      {"PUT", [&] { return HttpClientRequest::PUT(url, "[]"); }, "PUT", "2", false, "[]", true},
      {"PATCH_BUFFER", [&] { return HttpClientRequest::PATCH_BUFFER(url, bytes, 6); }, "PATCH",
       "6", false, "buffer", true},
      {"POST_FILE", [&] { return HttpClientRequest::POST_FILE(url, file.string()); }, "POST",
       nullptr, true, std::string(3000, 'f'), true},
      {"PUT_FILE", [&] { return HttpClientRequest::PUT_FILE(url, file.string()); }, "PUT", nullptr,
       true, std::string(3000, 'f'), true},
      {"OPTIONS empty", [&] { return HttpClientRequest::OPTIONS(url, ""); }, "OPTIONS", "0", false,
       "", true},
      {"OPTIONS with body", [&] { return HttpClientRequest::OPTIONS(url, "{}"); }, "OPTIONS", "2",
       false, "{}", true},
  };

  // Declared before the service and the client, so it is destroyed after them.
  VantrelTest::EventLoop loop;
  auto service = std::make_shared<HttpService>(loop.io);
  service->init();
  auto client = HttpClient::create(service);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count of 1 below proves that the request went out once.
    server.clear_requests();
    auto request = c.make();
    // Must not reach the server: an entry with an empty value suppresses its header. X-Set shows
    // that ordinary entries do get through.
    request->headers["X-Empty"] = "";
    request->headers["X-Set"] = "v";
    auto response = client->async_request(request).get();
    ASSERT_EQ(response->info.status, 200) << response->info.error_text;
    ASSERT_EQ(server.request_count(), 1u);
    const auto seen = server.requests().front();
    EXPECT_EQ(seen.method, c.method);
    // Presence is checked apart from the value, so a header that was sent when none is wanted
    // fails here whatever it holds.
    EXPECT_EQ(seen.has_header("Content-Length"), c.content_length != nullptr);
    if (c.content_length) {
      EXPECT_EQ(seen.header("Content-Length"), c.content_length);
    }
    // An absent header reads as empty text, so this also checks that bodies of known length are
    // not chunked.
    EXPECT_EQ(seen.header("Transfer-Encoding"), c.chunked ? "chunked" : "");
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.has_header("Accept-Encoding"), c.gzip);
    if (c.gzip) {
      EXPECT_EQ(seen.header("Accept-Encoding"), "gzip");
    }
    EXPECT_FALSE(seen.has_header("X-Empty"));
    EXPECT_EQ(seen.header("X-Set"), "v");
  }
  // The request keeps the empty entry that suppressed the header.
  auto plain = HttpClientRequest::GET(url);
  plain->use_gzip = false;
  client->async_request(plain).get();
  EXPECT_EQ(plain->headers.at("Accept-Encoding"), "");
  // Stops the service while its loop and the server still exist.
  service->shutdown();
}

TEST(HttpClientRequestTest, HeadPutsTheHeaderBlockIntoTheBody) {
  VantrelTest::LoopbackHttpServer server;
  // The route has a body, but an answer to HEAD carries none, so the text found below can come
  // from the headers alone.
  server.route("/h", mark_reply());
  VantrelTest::EventLoop loop;
  auto service = std::make_shared<HttpService>(loop.io);
  service->init();
  auto client = HttpClient::create(service);
  auto response = client->async_request(HttpClientRequest::HEAD(server.url("/h"))).get();
  EXPECT_EQ(response->info.status, 200);
  const std::string body = response->body_string();
  // The status line stands at the very start, so the block is stored whole and in the order
  // received.
  EXPECT_EQ(body.rfind("HTTP/1.1 200", 0), 0u) << body;
  EXPECT_NE(body.find("X-Mark: m"), std::string::npos);
  EXPECT_EQ(server.requests().front().method, "HEAD");
  service->shutdown();
}
