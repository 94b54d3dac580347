// stop() racing busy connections: it must return promptly, close everything,
// and leave no handler touching a connection afterwards.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Sends keep-alive requests until the server goes away.
void hammer(uint16_t port, const std::atomic<bool>& done) {
  asio::io_context ioc;
  while (!done) {
    tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;  // listener closed
    std::string in;
    for (int i = 0; i < 20 && !ec; ++i) {
      const std::string request =
          (i % 2 ? "GET /trickle HTTP/1.1\r\n" : "POST /echo HTTP/1.1\r\n") +
          std::string("Host: t\r\nContent-Length: 3\r\n\r\nabc");
      asio::write(socket, asio::buffer(request), ec);
      if (!ec) asio::read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", ec);
      in.clear();  // the rest of the body is left to the next read; only load matters
    }
  }
}

TEST(LoopbackHttpServerRaceTest, StopWhileConnectionsAreBusy) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    LoopbackHttpServer::Options options;
    options.threads = 4;
    LoopbackHttpServer server(options);
    server.route("/echo", [](const RecordedRequest& r) {
      HttpReply reply;
      reply.body = r.body;
      return reply;
    });
    HttpReply trickle;
    trickle.body = std::string(64, 't');
    trickle.trickle_bytes = 8;
    trickle.trickle_interval = std::chrono::milliseconds(1);
    server.route("/trickle", trickle);
    HttpReply stall;
    stall.stall = HttpReply::Stall::AfterHeaders;
    server.route("/stall", stall);

    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) clients.emplace_back(hammer, server.port(), std::cref(done));
    asio::io_context ioc;
    tcp::socket stalled(ioc);
    stalled.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    asio::write(stalled, asio::buffer(std::string("GET /stall HTTP/1.1\r\nHost: t\r\n\r\n")));
    ASSERT_TRUE(wait_until([&] { return server.request_count() >= 5; }));
    server.stop();
    EXPECT_EQ(server.open_connections(), 0u);
    done = true;
    for (auto& t : clients) t.join();
    // Still answers queries after stop.
    EXPECT_GE(server.requests().size(), 5u);
  }
}

}  // namespace
}  // namespace VantrelTest
