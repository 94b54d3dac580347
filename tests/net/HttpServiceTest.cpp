#include "vantrel/net/HttpService.h"

#include <sys/socket.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/net/HttpClient.h"

using namespace Vantrel::Net;
using namespace VantrelTest;
using namespace std::chrono_literals;

TEST(HttpServiceTest, ResolveOverridesKeepOneEntryAndRemoveByHostOrHostAndPort) {
  EventLoop loop(1);
  auto service = std::make_shared<HttpService>(loop.io);
  service->add_resolve_override("api.example.test", 443, "127.0.0.1");
  service->add_resolve_override("api.example.test", 443, "127.0.0.1");
  service->add_resolve_override("api.example.test", 80, "127.0.0.1");
  service->add_resolve_override("xapi.example.test", 80, "127.0.0.2");
  service->add_resolve_override("api.example.test.org", 80, "127.0.0.3");
  EXPECT_EQ(service->resolve_overrides().size(), 4u);
  service->remove_resolve_override("api.example.test:80");
  EXPECT_EQ(service->resolve_overrides(),
            (std::set<std::string>{"api.example.test.org:80:127.0.0.3",
                                   "api.example.test:443:127.0.0.1", "xapi.example.test:80:127.0.0.2"}));
  service->remove_resolve_override("api.example.test");
  EXPECT_EQ(service->resolve_overrides(),
            (std::set<std::string>{"api.example.test.org:80:127.0.0.3", "xapi.example.test:80:127.0.0.2"}));
  service->clear_resolve_overrides();
  EXPECT_TRUE(service->resolve_overrides().empty());
}

TEST(HttpServiceTest, SnapshotsMoveCountsOnce) {
  EventLoop loop(1);
  auto service = std::make_shared<HttpService>(loop.io);
  service->upload_bytes += 5;
  service->download_bytes += 7;
  service->snapshot_byte_counts();
  EXPECT_EQ(service->last_upload_bytes, 5u);
  EXPECT_EQ(service->last_download_bytes, 7u);
  service->snapshot_byte_counts();
  EXPECT_EQ(service->last_upload_bytes, 0u);
  EXPECT_EQ(service->last_download_bytes, 0u);
}

TEST(HttpServiceTest, ServicesInitialiseConcurrentlyAndOnlyOnce) {
  EventLoop loop(2);
  LoopbackHttpServer server;
  server.route("/ok", reply(200, "fine"));
  auto a = std::make_shared<HttpService>(loop.io);
  auto b = std::make_shared<HttpService>(loop.io);
  std::thread ta([&] { a->init(); });
  std::thread tb([&] { b->init(); });
  ta.join();
  tb.join();
  a->init();
  for (auto& service : {a, b}) {
    auto response = HttpClient::create(service)->async_request(HttpClientRequest::GET(server.url("/ok"))).get();
    EXPECT_EQ(response->body_string(), "fine");
  }
  a->shutdown();
  b->shutdown();
}

TEST(HttpServiceTest, OpenSocketRefusesOtherPurposesAndFamilies) {
  EventLoop loop(1);
  auto service = std::make_shared<HttpService>(loop.io);
  curl_sockaddr inet{};
  inet.family = AF_INET;
  curl_sockaddr local{};
  local.family = AF_UNIX;
  EXPECT_EQ(service->open_socket(CURLSOCKTYPE_ACCEPT, &inet), CURL_SOCKET_BAD);
  EXPECT_EQ(service->open_socket(CURLSOCKTYPE_IPCXN, &local), CURL_SOCKET_BAD);
  EXPECT_EQ(service->socket_count(), 0u);
  const curl_socket_t fd = service->open_socket(CURLSOCKTYPE_IPCXN, &inet);
  ASSERT_NE(fd, CURL_SOCKET_BAD);
  EXPECT_EQ(service->socket_count(), 1u);
  EXPECT_EQ(service->close_socket(fd), 0);
  EXPECT_EQ(service->socket_count(), 0u);
  EXPECT_EQ(HttpService::open_socket_callback(nullptr, CURLSOCKTYPE_IPCXN, &inet), CURL_SOCKET_BAD);
}

// Owners let go while a transfer runs: it still completes, and the service
// goes away once libcurl holds nothing more.
TEST(HttpServiceTest, DroppedOwnersLetTheTransferFinish) {
  LoopbackHttpServer server;
  HttpReply slow = reply(200, std::string(4000, 's'));
  slow.trickle_bytes = 1000;
  slow.trickle_interval = 20ms;
  server.route("/slow", slow);
  EventLoop loop;
  std::weak_ptr<HttpService> weak;
  Completion done;
  std::shared_ptr<HttpClientTask> task;
  {
    auto service = std::make_shared<HttpService>(loop.io);
    service->init();
    weak = service;
    task = std::make_shared<HttpClientTask>(service, HttpClientRequest::GET(server.url("/slow")));
    task->start(done.callback());
  }
  ASSERT_TRUE(wait_until([&] { return done.count == 1; }));
  {
    std::lock_guard<std::mutex> lock(done.mutex);
    EXPECT_EQ(done.response->info.status, 200);
    EXPECT_EQ(done.response->body_string().size(), 4000u);
  }
  EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
}

// A body that streams in over many reads takes its connection out of the
// event loop between waits; small answers on the same connection keep it in.
// Each ending, including a body cut short mid-stream, must still be seen, and
// the kept-alive connection reused throughout.
TEST(HttpServiceTest, StreamedAndSmallBodiesShareAKeptAliveConnection) {
  LoopbackHttpServer server;
  std::string big(256 * 1024, 'b');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('0' + i % 10);
  HttpReply streamed = reply(200, big);
  streamed.trickle_bytes = 16 * 1024;
  streamed.trickle_interval = 1ms;
  server.route("/streamed", streamed);
  server.route("/small", reply(200, "tiny"));
  HttpReply cut = reply(200, big);
  cut.trickle_bytes = 8 * 1024;
  cut.trickle_interval = 1ms;
  cut.close_after_body_bytes = 40 * 1024;
  server.route("/cut", cut);
  EventLoop loop;
  auto service = std::make_shared<HttpService>(loop.io);
  service->init();
  auto client = HttpClient::create(service);
  const std::string tiny = "tiny";
  const std::string cut_part = big.substr(0, 40 * 1024);
  struct Case {
    const char* path;
    CURLcode code;
    const std::string& body;
  };
  const Case cases[] = {
      {"/streamed", CURLE_OK, big}, {"/small", CURLE_OK, tiny},   {"/streamed", CURLE_OK, big},
      {"/streamed", CURLE_OK, big}, {"/small", CURLE_OK, tiny},   {"/cut", CURLE_PARTIAL_FILE, cut_part},
      {"/streamed", CURLE_OK, big}, {"/small", CURLE_OK, tiny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = client->async_request(HttpClientRequest::GET(server.url(c.path))).get();
    // A failed transfer reports no status.
    EXPECT_EQ(response->info.status, c.code == CURLE_OK ? 200 : 0);
    EXPECT_EQ(response->info.curl_code, c.code) << response->info.error_text;
    EXPECT_TRUE(response->body_string() == c.body) << response->body_string().size() << " of " << c.body.size();
  }
  // One connection up to the cut, one after it.
  EXPECT_EQ(server.connections_accepted(), 2u);
  EXPECT_LE(service->socket_count(), 1u);
  service->shutdown();
  EXPECT_EQ(service->socket_count(), 0u);
}

// Each transfer is started by the previous one's completion, so that every
// completion runs in the handler that saw its transfer finish and the next
// transfer's first run follows in that same handler. Headers still come
// before completion, every ending is reported once, and a transfer that
// fails at once (nothing listens) does not stall the chain.
TEST(HttpServiceTest, CompletionsThatStartTheNextTransferKeepTheChainGoing) {
  LoopbackHttpServer server;
  HttpReply streamed = reply(200, std::string(200 * 1024, 'c'));
  streamed.trickle_bytes = 32 * 1024;
  streamed.trickle_interval = 1ms;
  server.route("/streamed", streamed);
  server.route("/small", reply(200, "tiny"));
  EventLoop loop;
  auto service = std::make_shared<HttpService>(loop.io);
  service->init();
  const std::vector<std::string> urls = {server.url("/small"), server.url("/streamed"),
                                         "http://127.0.0.1:" + std::to_string(closed_port()) + "/refused",
                                         server.url("/small")};
  constexpr int kTransfers = 24;
  std::mutex mutex;
  std::vector<std::string> outcomes;  // "status:size" per transfer, in order
  int headers_after_complete = 0;
  std::promise<void> all_done;
  std::function<void(int)> launch = [&](int index) {
    const std::string url = urls[static_cast<size_t>(index) % urls.size()];
    auto task = std::make_shared<HttpClientTask>(service, HttpClientRequest::GET(url));
    auto completed = std::make_shared<std::atomic<bool>>(false);
    task->start(
        [&, completed](std::shared_ptr<HttpClientResponse>) {
          if (*completed) {
            std::lock_guard<std::mutex> lock(mutex);
            ++headers_after_complete;
          }
        },
        nullptr,
        [&, index, task, completed](std::shared_ptr<HttpClientResponse> response) {
          *completed = true;
          {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes.push_back(std::to_string(response->info.status) + ":" +
                               std::to_string(response->body_string().size()));
          }
          if (index + 1 < kTransfers) {
            launch(index + 1);
          } else {
            all_done.set_value();
          }
        });
  };
  launch(0);
  ASSERT_EQ(all_done.get_future().wait_for(30s), std::future_status::ready) << "the chain stalled";
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(outcomes.size(), static_cast<size_t>(kTransfers));
  for (int i = 0; i < kTransfers; ++i) {
    SCOPED_TRACE(i);
    const std::string expected[] = {"200:4", "200:204800", "0:0", "200:4"};
    EXPECT_EQ(outcomes[static_cast<size_t>(i)], expected[i % 4]);
  }
  EXPECT_EQ(headers_after_complete, 0);
  service->shutdown();
}

TEST(HttpServiceTest, KeepAliveTransfersLeaveNoDescriptorBehind) {
  LoopbackHttpServer server;
  server.route("/small", reply(200, std::string(100, 'k')));
  EventLoop loop;
  {
    // Process-wide set-up (libcurl's, the TLS library's) opens files once.
    auto warm = std::make_shared<HttpService>(loop.io);
    warm->init();
    HttpClient::create(warm)->async_request(HttpClientRequest::GET(server.url("/small"))).get();
    warm->shutdown();
  }
  // The warm-up connection's server side closes on its own schedule.
  ASSERT_TRUE(wait_until([&] { return server.open_connections() == 0; }));
  const size_t before = open_descriptor_count();
  {
    auto service = std::make_shared<HttpService>(loop.io);
    service->init();
    auto client = HttpClient::create(service);
    for (int i = 0; i < 1000; ++i) {
      auto response = client->async_request(HttpClientRequest::GET(server.url("/small"))).get();
      ASSERT_EQ(response->info.status, 200);
    }
    EXPECT_LE(server.connections_accepted(), 2u);
    EXPECT_LE(service->socket_count(), 1u);
    service->shutdown();
    EXPECT_EQ(service->socket_count(), 0u);
  }
  // At most as many as before: descriptors of the warm-up may still have been closing then.
  EXPECT_TRUE(wait_until([&] { return open_descriptor_count() <= before; }, 2s))
      << before << " " << open_descriptor_count() << " " << server.open_connections() << open_descriptor_list();
}

// A connection left idle in libcurl's cache stays watched; its server closing
// it meanwhile wakes the watch for nothing, and libcurl later drops it when it
// finds it dead: transfers go on, and no descriptor is left behind.
TEST(HttpServiceTest, IdleConnectionsClosedByTheirServerLeaveNothingBehind) {
  LoopbackHttpServer kept;
  kept.route("/small", reply(200, std::string(100, 'k')));
  LoopbackHttpServer other;
  other.route("/small", reply(200, std::string(100, 'o')));
  EventLoop loop;
  {
    auto warm = std::make_shared<HttpService>(loop.io);
    warm->init();
    HttpClient::create(warm)->async_request(HttpClientRequest::GET(other.url("/small"))).get();
    warm->shutdown();
  }
  ASSERT_TRUE(wait_until([&] { return other.open_connections() == 0; }));
  const size_t before = open_descriptor_count();
  {
    auto service = std::make_shared<HttpService>(loop.io);
    service->init();
    auto client = HttpClient::create(service);
    const std::string kept_url = kept.url("/small");
    ASSERT_EQ(client->async_request(HttpClientRequest::GET(kept_url)).get()->info.status, 200);
    ASSERT_EQ(client->async_request(HttpClientRequest::GET(other.url("/small"))).get()->info.status, 200);
    EXPECT_EQ(service->socket_count(), 2u);
    kept.stop();  // closes the idle connection under libcurl's feet
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(client->async_request(HttpClientRequest::GET(other.url("/small"))).get()->info.status, 200);
    }
    // The dead connection is found and dropped; the new attempt is refused.
    auto refused = client->async_request(HttpClientRequest::GET(kept_url)).get();
    EXPECT_EQ(refused->info.status, 0);
    EXPECT_NE(refused->info.curl_code, CURLE_OK);
    EXPECT_EQ(other.connections_accepted(), 2u);  // the warm-up's and ours, kept alive throughout
    EXPECT_LE(service->socket_count(), 1u);
    service->shutdown();
    EXPECT_EQ(service->socket_count(), 0u);
  }
  EXPECT_TRUE(wait_until([&] { return open_descriptor_count() <= before; }, 2s))
      << before << " " << open_descriptor_count() << open_descriptor_list();
}

// libcurl stops its timer ("never") when its last transfer ends, often with a
// wait still pending; its later times (here the low-speed check) must still
// be kept once that stale wait's time has gone by.
TEST(HttpServiceTest, LibcurlTimesAreKeptAfterItStoppedItsTimer) {
  LoopbackHttpServer server;
  server.route("/ok", reply(200, "fine"));
  HttpReply stalled;
  stalled.body = std::string(1000, 's');  // announced, never sent
  stalled.stall = HttpReply::Stall::AfterHeaders;
  server.route("/stalled", stalled);
  EventLoop loop;
  auto service = std::make_shared<HttpService>(loop.io);
  service->init();
  auto client = HttpClient::create(service);
  auto slow = [&](const char* path) {
    auto request = HttpClientRequest::GET(server.url(path));
    request->low_speed_limit = 100;
    request->low_speed_time = 1;
    request->timeout_ms = 8000;  // the task's own limit, far later than libcurl's check
    return request;
  };
  ASSERT_EQ(client->async_request(slow("/ok")).get()->info.status, 200);
  std::this_thread::sleep_for(1500ms);  // past the wait left pending when libcurl said "never"
  const auto response = client->async_request(slow("/stalled")).get();
  EXPECT_EQ(response->info.ending, HttpTransferInfo::Ending::Finished);
  EXPECT_EQ(response->info.curl_code, CURLE_OPERATION_TIMEDOUT);
  service->shutdown();
}
