/*
 * Drives single transfers against loopback servers and checks how each one ends, what its
 * callbacks see and what it leaves behind. A transfer starts through the client or as a task of
 * its own; its result arrives twice, through the future and through the completion callback, and
 * the two may come slightly apart. Tests therefore wait for both before they read results or let
 * the objects used by callbacks go. The service, client, server and loop come from the fixture and
 * are shared by the cases within a test, so a case that changes the service puts it back or sets
 * it anew.
 */
#include "vantrel/net/HttpClientTask.h"

#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/net/HttpClient.h"
#include "vantrel/net/HttpService.h"

using namespace Vantrel::Net;
using namespace VantrelTest;
using Ending = HttpTransferInfo::Ending;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the fixture; the tests get a suite name of their own.
class HttpClientTaskTest : public HttpClientFixture {
};

}  // namespace

// Every way a transfer can end: one completion each, on a worker thread, with
// an outcome that tells it apart from success.
TEST_F(HttpClientTaskTest, EveryEndingCompletesOnceWithItsOutcome) {
  server.route("/ok", reply(200, "hello"));
  server.route("/empty", reply(204));
  server.route("/missing", reply(404));
  HttpReply partial = reply(200, std::string(100, 'p'));
  // The first 10 of 100 bytes arrive at once and the next would follow after 60 s, so a case that
  // breaks off in between holds exactly ten bytes.
  partial.trickle_bytes = 10;
  partial.trickle_interval = 60s;
  server.route("/partial", partial);
  HttpReply silent = reply(200);
  // The server takes the connection and then stays quiet, so a transfer to it never gets a status.
  silent.stall = HttpReply::Stall::AfterAccept;
  server.route("/silent", silent);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";

  // Shutdown stops the service under a running transfer, ShutdownFirst before the transfer is
  // started. The first ends as ServiceShutdown, the second as AddFailed with the multi interface's
  // error.
  enum class Act { None, CancelAtOnce, CancelAfterHeaders, Shutdown, ShutdownFirst };
  // Curl_code and multi_code hold errors of different layers: the transfer itself, and adding it
  // to libcurl's multi handle. At most one of them is set in any case below.
  struct Case {
    const char* name;
    std::string url;
    int64_t timeout_ms;
    Act act;
    Ending ending;
    int64_t status;
    int curl_code;
    int multi_code;
    std::string error_text;
    std::string body;
  } cases[] = {
      {"200", server.url("/ok"), 0, Act::None, Ending::Finished, 200, 0, 0, "", "hello"},
      {"204", server.url("/empty"), 0, Act::None, Ending::Finished, 204, 0, 0, "", ""},
      {"404", server.url("/missing"), 0, Act::None, Ending::Finished, 404, 0, 0, "", ""},
      {"refused", refused, 0, Act::None, Ending::Finished, 0, CURLE_COULDNT_CONNECT, 0,
       curl_easy_strerror(CURLE_COULDNT_CONNECT), ""},
      {"timeout", server.url("/partial"), 300, Act::None, Ending::TimedOut, 0,
       CURLE_OPERATION_TIMEDOUT, 0, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), "pppppppppp"},
      {"cancel before status", server.url("/silent"), 0, Act::CancelAtOnce, Ending::Cancelled, 0, 0,
       0, "", ""},
      {"cancel after status", server.url("/partial"), 0, Act::CancelAfterHeaders, Ending::Cancelled,
       200, 0, 0, "", "pppppppppp"},
      {"shutdown", server.url("/silent"), 0, Act::Shutdown, Ending::ServiceShutdown, 0, 0, 0,
       "Canceled for service shutdown.", ""},
      {"add after shutdown", server.url("/ok"), 0, Act::ShutdownFirst, Ending::AddFailed, 0, 0,
       CURLM_BAD_HANDLE, curl_multi_strerror(CURLM_BAD_HANDLE), ""},
      {"bad url", "http://h:port/", 0, Act::None, Ending::StartFailed, 0, 0, 0,
       "Invalid URL (stoi): http://h:port/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.act == Act::ShutdownFirst) service->shutdown();
    auto request = HttpClientRequest::GET(c.url);
    request->timeout_ms = c.timeout_ms;
    Completion done;
    // A promise can be set once, so a second run of on_headers would throw here.
    std::promise<void> headers_seen;
    auto future = client->async_request(
        request, [&](auto) { headers_seen.set_value(); }, nullptr, done.callback());
    if (c.act == Act::CancelAtOnce) {
      ASSERT_TRUE(server.wait_for_requests(0, 1s));
      // The server sends no status on this route, so wherever the cancel lands, status 0 is
      // expected.
      client->cancel(request);
    } else if (c.act == Act::CancelAfterHeaders) {
      // Cancelling before this point could leave the status at 0; the case expects 200 and the
      // first ten bytes to survive the cancel.
      ASSERT_EQ(headers_seen.get_future().wait_for(30s), std::future_status::ready);
      client->cancel(request);
    } else if (c.act == Act::Shutdown) {
      // Waits for a connection, so that the shutdown meets a transfer that is under way.
      ASSERT_TRUE(wait_until([&] { return server.open_connections() > 0; }));
      service->shutdown();
    }
    // The future and the callback are separate signals, so each is waited for.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(wait_until([&] { return done.count > 0; }));
    // Late events (closes, a cancelled timer) must not complete it a second time.
    ASSERT_TRUE(loop.drain());
    EXPECT_EQ(done.count, 1);
    auto response = future.get();
    std::lock_guard<std::mutex> lock(done.mutex);
    // Both ways hand out the same response object, not two copies.
    EXPECT_EQ(done.response, response);
    EXPECT_TRUE(loop.is_loop_thread(done.thread));
    EXPECT_EQ(response->info.ending, c.ending) << response->error_buffer << " errno " << response->info.os_errno;
    // A cancel after the headers keeps status 200, while a timeout on the same route reports 0,
    // though both keep the ten bytes received.
    EXPECT_EQ(response->info.status, c.status);
    EXPECT_EQ(response->info.curl_code, c.curl_code);
    EXPECT_EQ(response->info.multi_code, c.multi_code);
    EXPECT_EQ(response->info.error_text, c.error_text);
    // Success means that the transfer ran to its end without a curl error; the HTTP status plays
    // no part. A 404 therefore succeeds, while a refused connection does not, although its ending
    // is Finished too.
    EXPECT_EQ(response->info.succeeded(), c.ending == Ending::Finished && c.curl_code == 0);
    EXPECT_EQ(response->body_string(), c.body);
    EXPECT_EQ(client->active_count(), 0u);
    // The next case needs a running service again.
    if (c.act == Act::Shutdown || c.act == Act::ShutdownFirst) service->init();
  }
}

TEST_F(HttpClientTaskTest, ShutdownCompletesEveryRunningTransfer) {
  HttpReply silent = reply(200, "never sent");
  // The headers go out and the body does not, so all three transfers are still open when the
  // service stops.
  silent.stall = HttpReply::Stall::AfterHeaders;
  server.route("/silent", silent);
  Completion done[3];
  for (auto& d : done) client->async_request(HttpClientRequest::GET(server.url("/silent")), d.callback());
  // A shutdown before the requests have arrived would test the start of transfers instead of
  // running ones.
  ASSERT_TRUE(wait_until([&] { return server.request_count() == 3; }));
  service->shutdown();
  ASSERT_TRUE(wait_until([&] { return done[0].count + done[1].count + done[2].count == 3; }));
  for (auto& d : done) {
    std::lock_guard<std::mutex> lock(d.mutex);
    EXPECT_EQ(d.response->info.error_text, "Canceled for service shutdown.") << d.response->info.curl_code << " " << d.response->info.status << " " << d.response->error_buffer;
    EXPECT_EQ(d.response->info.ending, Ending::ServiceShutdown);
  }
  // Completing the transfers is not enough: the service must also have let go of its tasks and
  // sockets.
  EXPECT_EQ(service->task_count(), 0u);
  EXPECT_EQ(service->socket_count(), 0u);
}

// The 204 case matters because it has no body: the headers step must not depend on a first piece
// of data.
TEST_F(HttpClientTaskTest, HeadersCallbackRunsOnceWithTheStatus) {
  server.route("/empty", reply(204));
  server.route("/body", reply(200, "data"));
  for (const char* path : {"/empty", "/body"}) {
    SCOPED_TRACE(path);
    std::atomic<int> headers{0};
    // Starts at -1, so a callback that never ran differs from one that saw status 0.
    std::atomic<int64_t> status_at_headers{-1};
    std::atomic<bool> completed_before_headers{false};
    Completion done;
    auto future = client->async_request(
        HttpClientRequest::GET(server.url(path)),
        [&](std::shared_ptr<HttpClientResponse> r) {
          ++headers;
          status_at_headers = r->info.status;
          // Any completion counted by now would mean that on_complete overtook on_headers.
          completed_before_headers = done.count > 0;
        },
        nullptr, done.callback());
    auto response = future.get();
    // The future may be ready before the callback has run, and the callback writes into a local
    // object.
    ASSERT_TRUE(wait_until([&] { return done.count == 1; }));
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(status_at_headers, std::string(path) == "/empty" ? 204 : 200);
    EXPECT_FALSE(completed_before_headers);
  }
}

TEST_F(HttpClientTaskTest, ByteCountsAddUpToTheBodySize) {
  server.route("/big", reply(200, std::string(1000000, 'b')));
  // Each snapshot puts the bytes since the one before it into last_download_bytes. This first one
  // clears out whatever was counted earlier.
  service->snapshot_byte_counts();
  auto request = HttpClientRequest::GET(server.url("/big"));
  request->count_bytes = true;
  // Compression would make the bytes received differ from the size of the body.
  request->use_gzip = false;
  uint64_t total = 0;
  auto future = client->async_request(request);
  // Takes a snapshot about every millisecond while the transfer runs, so the total is built from
  // many partial counts.
  while (future.wait_for(1ms) != std::future_status::ready) {
    service->snapshot_byte_counts();
    total += service->last_download_bytes;
  }
  // Picks up the bytes that arrived after the last snapshot in the loop.
  service->snapshot_byte_counts();
  total += service->last_download_bytes;
  EXPECT_EQ(future.get()->info.status, 200);
  EXPECT_EQ(total, 1000000u);
  // With no new traffic the count falls to 0, so no byte is reported twice.
  service->snapshot_byte_counts();
  EXPECT_EQ(service->last_download_bytes, 0u);
}

TEST_F(HttpClientTaskTest, DataCallbackReceivesEveryByteAndKeepsNone) {
  std::string body(300000, 'x');
  // The letters repeat every 26 bytes. A piece of 70000 bytes is no multiple of 26 (it leaves 8),
  // so a lost or swapped piece changes the text.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  HttpReply chunked = reply(200, body);
  chunked.chunked = true;
  chunked.trickle_bytes = 70000;
  server.route("/chunked", chunked);
  auto request = HttpClientRequest::GET(server.url("/chunked"));
  // The task is made by hand because the callback belongs on its response, which must be in place
  // before the start.
  auto task = std::make_shared<HttpClientTask>(service, request);
  std::string received;
  task->response->data_callback = [&](const char* data, size_t size) { received.append(data, size); };
  auto response = task->start().get();
  EXPECT_EQ(response->info.status, 200);
  EXPECT_EQ(received, body);
  // With a data callback the bytes go there instead of into the response, so a large body is not
  // held in memory.
  EXPECT_EQ(response->body.size(), 0u);
}

// A body sink set on the request takes every byte from the first one on; with
// on_headers as well, on_headers still runs before the sink gets any byte.
TEST_F(HttpClientTaskTest, BodySinkTakesEveryByteAndKeepsOnHeadersFirst) {
  std::string body(300000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  HttpReply chunked = reply(200, body);
  chunked.chunked = true;
  chunked.trickle_bytes = 70000;
  server.route("/chunked", chunked);
  TempDir dir;
  struct Case {
    const char* name;
    bool with_headers;
    bool full_disk;
    int curl_code;
  } cases[] = {
      {"sink only", false, false, CURLE_OK},
      {"sink and on_headers", true, false, CURLE_OK},
      {"failing sink", false, true, CURLE_WRITE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    // On Linux /dev/full can be opened but refuses all data with "no space left", so the stream
    // looks good here and fails later, in the middle of the transfer.
    auto sink = std::make_shared<std::ofstream>(c.full_disk ? std::string("/dev/full") : path.string(),
                                                std::ios::binary);
    ASSERT_TRUE(sink->good());
    auto request = HttpClientRequest::GET(server.url("/chunked"));
    request->body_sink = sink;
    std::atomic<int> headers_calls{0};
    // Starts at -1, so the 0 expected below proves that the callback looked at the sink and found
    // it empty.
    std::atomic<long long> sink_bytes_at_headers{-1};
    HttpClientTask::Callback on_headers;
    if (c.with_headers) {
      on_headers = [&](std::shared_ptr<HttpClientResponse> response) {
        // Read on the transfer's side while the headers step runs: a position above 0 would mean
        // that body data had been written too early.
        if (response->info.status == 200) sink_bytes_at_headers = static_cast<long long>(sink->tellp());
        ++headers_calls;
      };
    }
    auto task = std::make_shared<HttpClientTask>(service, request);
    auto response = task->start(on_headers, nullptr, nullptr).get();
    // A sink that fails to write ends the transfer with curl's write error; the data is not
    // dropped in silence.
    EXPECT_EQ(response->info.curl_code, c.curl_code);
    EXPECT_EQ(response->body.size(), 0u);
    if (c.with_headers) {
      EXPECT_EQ(headers_calls, 1);
      EXPECT_EQ(sink_bytes_at_headers, 0);
    }
    if (c.full_disk) {
      // There is no written file to compare, so this case ends here.
      EXPECT_FALSE(sink->good());
      continue;
    }
    EXPECT_EQ(response->info.status, 200);
    // Closing writes out what the stream still buffers; without it the file read back could lack
    // its tail.
    sink->close();
    std::ifstream written(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), body);
  }
}

TEST_F(HttpClientTaskTest, SecondStartThrowsAndTheFirstGoesOn) {
  server.route("/ok", reply(200, "one"));
  auto task = std::make_shared<HttpClientTask>(service, HttpClientRequest::GET(server.url("/ok")));
  auto future = task->start();
  // The error is the one std::promise gives when its future is asked for a second time. It must
  // not disturb the first start, whose body still arrives below.
  EXPECT_THROW(task->start(), std::future_error);
  EXPECT_EQ(future.get()->body_string(), "one");
}

TEST_F(HttpClientTaskTest, CancelAfterCompletionChangesNothing) {
  server.route("/ok", reply(200, "one"));
  auto request = HttpClientRequest::GET(server.url("/ok"));
  auto task = std::make_shared<HttpClientTask>(service, request);
  Completion done;
  // With a single argument the callback is the completion, not the headers step.
  task->start(done.callback()).get();
  ASSERT_TRUE(wait_until([&] { return done.count == 1; }));
  // The cancel finds a finished transfer and must neither complete it again nor turn its ending
  // into Cancelled.
  task->cancel();
  ASSERT_TRUE(loop.drain());  // a wrong second completion would be posted by now
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(task->response->info.ending, Ending::Finished);
}

// A cancel that overtakes the start (a client's cancel_all racing its
// async_request) still gives the caller's callback its one completion.
TEST_F(HttpClientTaskTest, CancelBeforeStartStillCompletesOnce) {
  server.route("/ok", reply(200, "one"));
  auto task = std::make_shared<HttpClientTask>(service, HttpClientRequest::GET(server.url("/ok")));
  // There is no callback to run yet; the cancel is remembered and takes effect in start.
  task->cancel();
  Completion done;
  auto future = task->start(done.callback());
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(wait_until([&] { return done.count == 1; }));
  ASSERT_TRUE(loop.drain());  // a wrong second completion would be posted by now
  EXPECT_EQ(done.count, 1);
  std::lock_guard<std::mutex> lock(done.mutex);
  EXPECT_EQ(done.response, future.get());
  EXPECT_TRUE(loop.is_loop_thread(done.thread));
  EXPECT_EQ(done.response->info.ending, Ending::Cancelled);
  EXPECT_EQ(done.response->info.status, 0);
  EXPECT_EQ(done.response->info.curl_code, 0);
  // The request never left: the start completes the task without contacting the server and without
  // leaving it in the service.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(service->task_count(), 0u);
}

TEST_F(HttpClientTaskTest, ResolveOverridesAndTheTestAuthorityVerifyTls) {
  TempDir dir;
  // Both sets carry the same host name; the last argument makes the second one self-signed,
  // outside the test authority's chain.
  const auto good = TestCertificates::make(dir.path() / "good", {"api.example.test"});
  const auto self_signed = TestCertificates::make(dir.path() / "self", {"api.example.test"}, true);
  struct Case {
    const char* name;
    const TestCertificates* served;
    const char* host;
    int curl_code;
  } cases[] = {
      {"verified", &good, "api.example.test", CURLE_OK},
      {"wrong name", &good, "other.example.test", CURLE_PEER_FAILED_VERIFICATION},
      {"self-signed", &self_signed, "api.example.test", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer::Options options;
    options.tls = true;
    options.cert_pem = c.served->server_cert_pem;
    options.key_pem = c.served->server_key_pem;
    // Each case has a server of its own, because the certificate is fixed when the server is made.
    LoopbackHttpServer tls(options);
    tls.route("/secure", reply(200, "secret"));
    // An override belongs to a host and a port, so the entry of the last case's server is dropped
    // before the new one goes in.
    service->clear_resolve_overrides();
    // Sends the host name to the loopback address without DNS. The certificate is still checked
    // against the name, so "other.example.test" fails although it reaches the same kind of server.
    service->add_resolve_override(c.host, tls.port(), "127.0.0.1");
    // The good set's authority is trusted in all cases, so the self-signed certificate fails for
    // want of a trusted issuer.
    service->set_ca_file(good.ca_file.string());
    auto response = client->async_request(HttpClientRequest::GET(tls.url("/secure", c.host))).get();
    EXPECT_EQ(response->info.curl_code, c.curl_code) << response->error_buffer;
    // Verification fails before any HTTP is exchanged, hence status 0.
    EXPECT_EQ(response->info.status, c.curl_code == CURLE_OK ? 200 : 0);
    if (c.curl_code == CURLE_OK) {
      EXPECT_EQ(response->body_string(), "secret");
    }
  }
}

// The scheme itself is refused, so the error is not the one for a failed connection. Local file
// URLs are accepted, as a later test shows.
TEST_F(HttpClientTaskTest, OtherSchemesAreRefused) {
  auto response = client->async_request(HttpClientRequest::GET("ftp://127.0.0.1:1/x")).get();
  EXPECT_EQ(response->info.curl_code, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_FALSE(response->info.succeeded());
}

TEST(HttpClientResponseTest, HeaderLinesFillTheMapAndTheVersion) {
  HttpClientResponse response;
  // Holds an interim answer, the real one and some odd lines. The second status line replaces the
  // version of the first. "HTTP/1.0 299 Odd: reason" has a colon, so it is stored as a header and
  // leaves the version alone; "Folded" has none and is skipped.
  const char* lines[] = {
      "HTTP/1.1 100 Continue\r\n", "X-Interim: yes\r\n",        "\r\n",
      "HTTP/2 200 OK\r\n",         "Content-Length: 1234\r\n",  "X-A:   v  \r\n",
      "X-A:w\r\n",                 "HTTP/1.0 299 Odd: reason\r\n", "Folded\r\n",
      "\r\n",
  };
  for (const char* line : lines) {
    std::string text = line;
    // Returning the full length tells libcurl that the line was taken; a smaller number would
    // abort the transfer.
    EXPECT_EQ(HttpClientResponse::on_header_line(text.data(), 1, text.size(), &response), text.size());
  }
  EXPECT_EQ(response.http_version, "HTTP/2");
  // The headers of the interim answer stay in the map, and of the two X-A lines the later one
  // wins.
  const std::map<std::string, std::string> expected = {
      {"X-Interim", "yes"},
      {"Content-Length", "1234"},
      {"X-A", "w"},
      {"HTTP/1.0 299 Odd", "reason"},
  };
  EXPECT_EQ(response.headers, expected);
  char data[] = "x";
  // Without a response to fill, both callbacks return 0 for one byte, which libcurl treats as a
  // write error.
  EXPECT_EQ(HttpClientResponse::on_header_line(data, 1, 1, nullptr), 0u);
  EXPECT_EQ(HttpClientResponse::on_body_data(data, 1, 1, nullptr), 0u);
}

// Progress is reported at most once per 0.25 s of the transfer's own clock,
// so a transfer of T seconds calls it at most T / 0.25 times; the fraction is
// the bytes moved over the bytes announced, or 0 when nothing is announced.
TEST_F(HttpClientTaskTest, ProgressIsThrottledAndReportsTheFraction) {
  struct Case {
    const char* name;
    bool chunked;
  } cases[] = {{"Content-Length", false}, {"chunked", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply slow = reply(200, std::string(8000, 'b'));
    slow.chunked = c.chunked;
    // 8000 bytes in pieces of 500 make 16 pieces with 15 pauses of 60 ms, so about three reports
    // fit in.
    slow.trickle_bytes = 500;
    slow.trickle_interval = 60ms;  // about 1 s in all
    server.route("/slow", slow);
    struct Call {
      double fraction;
      std::size_t received;
    };
    std::vector<Call> calls;  // written on the transfer's thread, read after completion
    Completion done;
    auto future = client->async_request(
        HttpClientRequest::GET(server.url("/slow")), nullptr,
        [&](std::shared_ptr<HttpClientResponse> r) { calls.push_back({r->info.progress, r->body_string().size()}); },
        done.callback());
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    // The completion may run just after the future is ready: wait for it, so
    // it never writes into the next round's collector.
    ASSERT_TRUE(wait_until([&] { return done.count > 0; }));
    auto response = future.get();
    ASSERT_TRUE(response->info.succeeded());
    ASSERT_EQ(response->body_string().size(), 8000u);
    ASSERT_FALSE(calls.empty()) << "a transfer of " << response->info.total_time_ms << " ms reported no progress";
    // Whole-number division gives the limit: a transfer of 960 ms may report at most 3 times.
    EXPECT_LE(static_cast<int64_t>(calls.size()), response->info.total_time_ms / 250);
    for (const Call& call : calls) {
      // The bytes are in the response before progress is reported, so 4000 of 8000 must read as
      // 0.5. A chunked answer announces no length and stays at 0.
      EXPECT_DOUBLE_EQ(call.fraction, c.chunked ? 0.0 : static_cast<double>(call.received) / 8000.0);
    }
  }
}

// The callbacks run outside the service's locks, so they may cancel their own
// request or start another. A deadlock there would also hang the teardown, so
// a request that does not end within a generous bound ends the test process.
TEST_F(HttpClientTaskTest, CallbacksMayCallBackIntoTheService) {
  HttpReply slow = reply(200, std::string(4000, 's'));
  slow.trickle_bytes = 400;
  slow.trickle_interval = 100ms;  // about 1 s in all, so that progress is reported
  server.route("/slow", slow);
  server.route("/other", reply(200, "other"));
  TempDir dir;
  // A local file has no network connection to wait for, so its callbacks are tried as well as
  // those of an HTTP transfer.
  const std::string local = "file://" + dir.write("slow.bin", std::string(4000, 's')).string();
  auto finish = [](auto& future, const char* what) {
    if (future.wait_for(30s) == std::future_status::ready) return;
    ADD_FAILURE() << what << " did not end: a callback deadlocked";
    // _Exit runs no destructors or exit handlers, so it can end the process while another thread
    // is stuck on a lock.
    std::_Exit(EXIT_FAILURE);
  };
  enum class Hook { Headers, Progress };
  enum class Act { CancelOwn, StartAnother };
  struct Case {
    const char* name;
    std::string url;
    Hook hook;
    Act act;
    Ending ending;
  } cases[] = {
      {"on_headers cancels", server.url("/slow"), Hook::Headers, Act::CancelOwn, Ending::Cancelled},
      {"on_headers starts another", server.url("/slow"), Hook::Headers, Act::StartAnother, Ending::Finished},
      {"on_progress cancels", server.url("/slow"), Hook::Progress, Act::CancelOwn, Ending::Cancelled},
      {"on_progress starts another", server.url("/slow"), Hook::Progress, Act::StartAnother, Ending::Finished},
      {"local file: on_headers cancels", local, Hook::Headers, Act::CancelOwn, Ending::Cancelled},
      {"local file: on_headers starts another", local, Hook::Headers, Act::StartAnother, Ending::Finished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = HttpClientRequest::GET(c.url);
    std::promise<HttpClient::Future> other;
    std::atomic<bool> acted{false};
    // The hook refers to the request weakly, so it does not itself keep alive the request it
    // belongs to.
    HttpClient::Callback hook = [&, weak = std::weak_ptr<HttpClientRequest>(request)](
                                    std::shared_ptr<HttpClientResponse>) {
      // Progress is reported several times in a transfer. Without this guard the later calls would
      // start more requests and set the promise twice, which throws.
      if (acted.exchange(true)) return;
      if (c.act == Act::CancelOwn) {
        if (auto own = weak.lock()) client->cancel(own);
      } else {
        // The new future is handed to the test thread instead of being waited for here, where
        // waiting would hold up the callback.
        other.set_value(client->async_request(HttpClientRequest::GET(server.url("/other"))));
      }
    };
    Completion done;
    auto future = c.hook == Hook::Headers ? client->async_request(request, hook, nullptr, done.callback())
                                          : client->async_request(request, nullptr, hook, done.callback());
    finish(future, "the request");
    // Guards against a pass in which the hook never ran.
    ASSERT_TRUE(acted);
    auto response = future.get();
    EXPECT_EQ(response->info.ending, c.ending);
    if (c.ending == Ending::Finished) {
      // Starting another request from a callback must not cost the first one any of its data.
      EXPECT_EQ(response->body_string(), std::string(4000, 's'));
    }
    // The callback writes into a local object, so it must have run before the round ends.
    ASSERT_TRUE(wait_until([&] { return done.count == 1; }));
    if (c.act == Act::StartAnother) {
      // The hook has run by now, so this does not block.
      auto started = other.get_future().get();
      finish(started, "the request started from the callback");
      EXPECT_EQ(started.get()->body_string(), "other");
    }
  }
}

// Finished handles serve the next transfer: each transfer below runs on the
// handle the one before it gave back, and none of an earlier transfer's
// method, headers, body, cap or trusted authority reaches a later one.
TEST_F(HttpClientTaskTest, ReusedHandlesKeepNothingOfTheLastTransfer) {
  server.route("/echo", reply(200, "0123456789"));
  TempDir dir;
  const auto certificates = TestCertificates::make(dir.path() / "tls", {"api.example.test"});
  LoopbackHttpServer::Options options;
  options.tls = true;
  options.cert_pem = certificates.server_cert_pem;
  options.key_pem = certificates.server_key_pem;
  LoopbackHttpServer tls(options);
  tls.route("/secure", reply(200, "secret"));
  service->add_resolve_override("api.example.test", tls.port(), "127.0.0.1");

  // The order of the cases matters: each one would show a leftover of an earlier one, such as a
  // DELETE method in the GET after it.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<HttpClientRequest>()> make;
    std::string ca_file;
    int curl_code;
    std::string body;
    // What the plain server saw; empty method: the transfer went elsewhere.
    std::string method;
    std::string sent_body;
    bool first_header;
  } cases[] = {
      {"PATCH with a header, a body and a 4-byte cap",
       [&] {
         const std::string text = "patch-body";
         auto r = HttpClientRequest::PATCH_BUFFER(server.url("/echo"), text.data(), text.size());
         r->headers["X-First"] = "one";
         // The ten-byte answer exceeds this cap, so the transfer ends with CURLE_FILESIZE_EXCEEDED
         // and no body. Later cases get the same answer whole, so the cap did not stay on the
         // handle.
         r->max_body_bytes = 4;
         return r;
       },
       "", CURLE_FILESIZE_EXCEEDED, "", "PATCH", "patch-body", true},
      {"plain GET",
       [&] {
         auto r = HttpClientRequest::GET(server.url("/echo"));
         r->use_gzip = false;
         return r;
       },
       "", CURLE_OK, "0123456789", "GET", "", false},
      {"DELETE", [&] { return HttpClientRequest::DELETE_METHOD(server.url("/echo")); }, "", CURLE_OK,
       "0123456789", "DELETE", "", false},
      {"GET after DELETE", [&] { return HttpClientRequest::GET(server.url("/echo")); }, "", CURLE_OK,
       "0123456789", "GET", "", false},
      {"TLS with the test authority",
       [&] { return HttpClientRequest::GET(tls.url("/secure", "api.example.test")); },
       certificates.ca_file.string(), CURLE_OK, "secret", "", "", false},
      {"TLS without it", [&] { return HttpClientRequest::GET(tls.url("/secure", "api.example.test")); },
       "", CURLE_PEER_FAILED_VERIFICATION, "", "", "", false},
  };
  CURL* first_handle = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service keeps this setting, so it is set for each case. The last case must fail on the
    // server that the one before it verified.
    service->set_ca_file(c.ca_file);
    const size_t seen = server.request_count();
    auto task = std::make_shared<HttpClientTask>(service, c.make());
    // Atomic because the completion callback writes it on another thread.
    std::atomic<CURL*> handle{nullptr};
    // The task still holds its curl handle while the completion callback runs, so the pointer is
    // read there.
    auto response = task->start([&](std::shared_ptr<HttpClientResponse>) { handle = task->easy; }).get();
    // The handle returns to the idle ones separately from the completion. Starting the next case
    // earlier could make a second handle, and nothing would be reused.
    ASSERT_TRUE(wait_until([&] { return service->idle_handle_count() == 1; }));
    if (!first_handle) first_handle = handle;
    // The same address in each round proves that the checks below are made on a reused handle.
    EXPECT_EQ(handle.load(), first_handle);
    EXPECT_EQ(response->info.curl_code, c.curl_code) << response->error_buffer;
    EXPECT_EQ(response->body_string(), c.body);
    // The TLS cases go to the other server, so there is no new request to look at here.
    if (c.method.empty()) continue;
    // Exactly one request more than before, so the last one recorded is this case's.
    ASSERT_EQ(server.request_count(), seen + 1);
    const RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.body, c.sent_body);
    EXPECT_EQ(sent.has_header("X-First"), c.first_header);
    if (!c.first_header) {
      // The later requests have no body, so a content type on them would be left over from the
      // PATCH.
      EXPECT_FALSE(sent.has_header("Content-Type"));
    }
    // DELETE sends a Content-Length of 0 on purpose, so the check is limited to GET, where a
    // length would be a leftover.
    if (c.method == "GET") {
      EXPECT_FALSE(sent.has_header("Content-Length"));
    }
  }
}
