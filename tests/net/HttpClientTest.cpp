/*
 * Each test sends GET requests through the fixture's client to its local server and checks how
 * they end. A request reports its end twice, through the returned future and through a completion
 * callback, and the tests pin down the order of the two and that cancelling neither loses nor
 * repeats a callback. Callbacks may run on another thread, so the tests wait on a completion count
 * before they read results.
 */
#include "vantrel/net/HttpClient.h"

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/support/WaitUntil.h"

using namespace Vantrel::Net;
using namespace VantrelTest;
using Ending = HttpTransferInfo::Ending;
using namespace std::chrono_literals;

namespace {

class HttpClientTest : public HttpClientFixture {
 protected:
  void SetUp() override {
    HttpClientFixture::SetUp();
    server.route("/ok", reply(200, "fine"));
    HttpReply silent = reply(200, "never");
    // Requests to this route stay pending, which gives the cancellation test something to cancel.
    silent.stall = HttpReply::Stall::AfterAccept;
    server.route("/silent", silent);
  }
};

}  // namespace

TEST_F(HttpClientTest, CompletionLeavesTheRegistryBeforeTheCallback) {
  // Starts at 99 so that the expected 0 can only have been stored by the callback.
  std::atomic<size_t> active_in_callback{99};
  std::atomic<bool> future_ready_in_callback{false};
  std::shared_future<std::shared_ptr<HttpClientResponse>> future;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  Completion done;
  future = client
               ->async_request(HttpClientRequest::GET(server.url("/ok")),
                               [&](std::shared_ptr<HttpClientResponse> r) {
                                 // Holds the callback until the assignment to future is finished;
                                 // otherwise it could read future while the test thread is still
                                 // writing it.
                                 go_future.wait();
                                 active_in_callback = client->active_count();
                                 future_ready_in_callback = future.wait_for(0s) == std::future_status::ready;
                                 // Counted last, so both observations are already stored once the
                                 // test sees a count of 1.
                                 done.callback()(r);
                               })
               .share();
  go.set_value();
  ASSERT_TRUE(wait_until([&] { return done.count == 1; }));
  EXPECT_EQ(active_in_callback, 0u);
  EXPECT_TRUE(future_ready_in_callback);
  client->cancel(HttpClientRequest::GET(server.url("/ok")));  // unknown: nothing
}

TEST_F(HttpClientTest, CancelAfterCompletionDoesNothing) {
  auto request = HttpClientRequest::GET(server.url("/ok"));
  Completion done;
  client->async_request(request, done.callback()).get();
  // The future becomes ready before the callback runs, so returning from get() does not prove that
  // the callback was counted.
  ASSERT_TRUE(wait_until([&] { return done.count == 1; }));
  client->cancel(request);
  ASSERT_TRUE(loop.drain());  // a wrong second completion would be posted by now
  EXPECT_EQ(done.count, 1);
}

TEST_F(HttpClientTest, CancelAllAndDestructionCompleteEveryRequestOnce) {
  // Destruction has to be the second pass, because it leaves client null.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "cancel_all");
    Completion done[3];
    for (auto& d : done) client->async_request(HttpClientRequest::GET(server.url("/silent")), d.callback());
    ASSERT_TRUE(wait_until([&] { return server.open_connections() >= 3; }));
    if (destroy) {
      client.reset();
    } else {
      client->cancel_all();
      EXPECT_EQ(client->active_count(), 0u);
    }
    ASSERT_TRUE(wait_until([&] { return done[0].count + done[1].count + done[2].count == 3; }));
    for (auto& d : done) {
      std::lock_guard<std::mutex> lock(d.mutex);
      EXPECT_EQ(d.response->info.ending, Ending::Cancelled);
      EXPECT_EQ(d.response->info.status, 0);
      EXPECT_EQ(d.response->info.curl_code, 0);
      EXPECT_FALSE(d.response->info.succeeded());
    }
  }
}

TEST_F(HttpClientTest, EmptyCompletionCallbackStillCompletesTheFuture) {
  auto future = client->async_request(HttpClientRequest::GET(server.url("/ok")), nullptr);
  EXPECT_EQ(future.get()->body_string(), "fine");
  // The port is not a number, so the request cannot start, yet its future must still be fulfilled
  // or get() would block.
  auto bad = client->async_request(HttpClientRequest::GET("http://h:port/"), nullptr, nullptr, nullptr);
  EXPECT_EQ(bad.get()->info.ending, Ending::StartFailed);
}
