// Completion races, looped: every transfer completes exactly once whatever
// reaches it first (the transfer's end, its timeout, a cancel, cancel_all).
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

// Adds two routes to the shared fixture: /ok answers in one go, /two takes a few milliseconds,
// long enough for a cancel or a timeout to land in the middle.
class HttpClientRaceTest : public HttpClientFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the routes below need its server.
    HttpClientFixture::SetUp();
    server.route("/ok", reply(200, "fine"));
    HttpReply two = reply(200, "0123456789");
    // Ten bytes in pieces of five make two pieces with one pause of 2 ms between them.
    two.trickle_bytes = 5;
    two.trickle_interval = 2ms;
    server.route("/two", two);
  }
};

// Waits until each transfer has completed at least once, then checks that none did so twice and
// hands each outcome to the check. The completions are held by pointer because the callbacks refer
// to them while the vector grows.
void expect_once(std::vector<std::unique_ptr<Completion>>& done,
                 const std::function<void(const HttpTransferInfo&)>& check) {
  ASSERT_TRUE(wait_until([&] {
    for (auto& d : done)
      if (d->count == 0) return false;
    return true;
  }, 20s));
  std::this_thread::sleep_for(20ms);  // a second completion would have been posted by now
  for (auto& d : done) {
    ASSERT_EQ(d->count, 1);
    // The response is written on another thread, so it is read under the completion's lock.
    std::lock_guard<std::mutex> lock(d->mutex);
    check(d->response->info);
  }
}

}  // namespace

TEST_F(HttpClientRaceTest, CancelAgainstNaturalFinish) {
  std::vector<std::unique_ptr<Completion>> done;
  for (int i = 0; i < 1500; ++i) {
    done.push_back(std::make_unique<Completion>());
    auto request = HttpClientRequest::GET(server.url("/ok"));
    client->async_request(request, done.back()->callback());
    if (i % 3 == 0) std::this_thread::yield();
    // The pauses spread the cancel over the life of a transfer: i = 1 waits 1 microsecond, i = 396
    // waits 396, and i = 401 starts again at 1. The other rounds cancel at once or after a yield.
    if (i % 5 == 1) std::this_thread::sleep_for(std::chrono::microseconds(i % 400));
    client->cancel(request);
  }
  expect_once(done, [](const HttpTransferInfo& info) {
    if (info.ending == Ending::Cancelled) {
      // A cancelled transfer carries no curl error, so its ending is what tells it from a success.
      EXPECT_EQ(info.curl_code, 0);
    } else {
      EXPECT_EQ(info.ending, Ending::Finished);
      EXPECT_EQ(info.status, 200);
    }
  });
}

TEST_F(HttpClientRaceTest, TimeoutEqualToTransferTime) {
  std::vector<std::unique_ptr<Completion>> done;
  for (int i = 0; i < 600; ++i) {
    done.push_back(std::make_unique<Completion>());
    auto request = HttpClientRequest::GET(server.url("/two"));
    // The limits run through 1, 2, 3 and 4 ms, on both sides of the 2 ms pause in /two, so that
    // timeout and natural end compete.
    request->timeout_ms = 1 + i % 4;
    client->async_request(request, done.back()->callback());
  }
  expect_once(done, [](const HttpTransferInfo& info) {
    if (info.ending == Ending::TimedOut) {
      EXPECT_EQ(info.curl_code, CURLE_OPERATION_TIMEDOUT);
      // A timeout reports status 0 even when the status line had already arrived.
      EXPECT_EQ(info.status, 0);
    } else {
      EXPECT_EQ(info.ending, Ending::Finished);
      EXPECT_EQ(info.status, 200);
    }
  });
}

TEST_F(HttpClientRaceTest, CancelAllAgainstCompletions) {
  std::vector<std::unique_ptr<Completion>> done;
  for (int round = 0; round < 150; ++round) {
    for (int i = 0; i < 8; ++i) {
      done.push_back(std::make_unique<Completion>());
      // Odd i asks for /ok and even i for /two, so each cancel_all meets quick and slow transfers
      // together.
      client->async_request(HttpClientRequest::GET(server.url(i % 2 ? "/ok" : "/two")),
                            done.back()->callback());
    }
    // Even rounds cancel at once. Odd rounds wait 0 to 1200 microseconds: round 1 waits 200, round
    // 7 waits 0 and round 13 waits 1200.
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
    client->cancel_all();
  }
  expect_once(done, [](const HttpTransferInfo& info) {
    EXPECT_TRUE(info.ending == Ending::Cancelled || info.ending == Ending::Finished);
  });
  // Once all have completed, the client must have dropped them from its active set too.
  EXPECT_EQ(client->active_count(), 0u);
}

TEST_F(HttpClientRaceTest, CancelAllFromAnotherThreadAgainstStarts) {
  std::vector<std::unique_ptr<Completion>> done;
  // All completions exist before the second thread starts, so the starting loop below does little
  // besides starting transfers.
  for (int i = 0; i < 1000; ++i) done.push_back(std::make_unique<Completion>());
  std::atomic<bool> starting{true};
  std::thread canceller([&] {
    while (starting) client->cancel_all();
  });
  for (auto& d : done) client->async_request(HttpClientRequest::GET(server.url("/ok")), d->callback());
  // The flag must be cleared before the join, or the cancelling thread would never leave its loop.
  starting = false;
  canceller.join();
  // Catches transfers that were started after the other thread's last pass.
  client->cancel_all();
  expect_once(done, [](const HttpTransferInfo& info) {
    EXPECT_TRUE(info.ending == Ending::Cancelled || info.ending == Ending::Finished);
  });
  EXPECT_EQ(client->active_count(), 0u);
}

// A transfer waits for its on_headers step; a cancel or a timeout may reach
// it in that gap, before or after the step resumes it. Each ends once, with
// on_headers at most once and before on_complete, and a finished one whole.
TEST_F(HttpClientRaceTest, CancelAndTimeoutAgainstTheHeadersStep) {
  // The callbacks keep a reference to their round, so each round lives behind a pointer and stays
  // in place while the vector grows.
  struct Round {
    Completion done;
    std::atomic<int> headers{0};
    std::atomic<bool> headers_after_completion{false};
  };
  std::vector<std::unique_ptr<Round>> rounds;
  for (int i = 0; i < 600; ++i) {
    rounds.push_back(std::make_unique<Round>());
    Round& round = *rounds.back();
    auto request = HttpClientRequest::GET(server.url("/two"));
    // Odd i gives limits of 2 or 4 ms; even i has no timeout.
    if (i % 2) request->timeout_ms = 1 + i % 4;
    client->async_request(
        request,
        [&round](std::shared_ptr<HttpClientResponse>) {
          ++round.headers;
          if (round.done.count > 0) round.headers_after_completion = true;
        },
        nullptr, round.done.callback());
    // As i stays below 600, the pause is i microseconds. An odd multiple of three, such as i = 3,
    // has both a timeout and a cancel.
    if (i % 3 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(i % 700));
      client->cancel(request);
    }
  }
  ASSERT_TRUE(wait_until([&] {
    for (auto& r : rounds)
      if (r->done.count == 0) return false;
    return true;
  }, 20s));
  for (auto& r : rounds) {
    EXPECT_EQ(r->done.count, 1);
    EXPECT_LE(r->headers, 1);
    EXPECT_FALSE(r->headers_after_completion);
    std::lock_guard<std::mutex> lock(r->done.mutex);
    const HttpTransferInfo& info = r->done.response->info;
    if (info.ending == Ending::Finished) {
      // A finished transfer must have run its headers step and kept both pieces of five bytes, so
      // data that arrived around the pause is not lost.
      EXPECT_EQ(r->headers, 1);
      EXPECT_EQ(r->done.response->body_string(), "0123456789");
    } else {
      EXPECT_TRUE(info.ending == Ending::Cancelled || info.ending == Ending::TimedOut);
    }
  }
}
