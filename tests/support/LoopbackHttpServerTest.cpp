/*
 * Checks the loopback server byte for byte over plain TCP sockets: reply framing, keep-alive,
 * request recording, stalls and shutdown. A typical test sets up routes, connects a RawClient to
 * the server's port, sends a handwritten request and compares the answer with a literal, then
 * looks at what the server recorded. Reading to the end of the stream returns only once the
 * connection ends, so such a test either asks for "Connection: close" or calls stop(). The last
 * test inspects a child process through /proc and so needs Linux.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/support/SpawnedProcess.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A blocking client that sends exact bytes and reads exact bytes back.
class RawClient {
 public:
  // The connect overload without an error_code throws on failure, which ends the test at once.
  explicit RawClient(uint16_t port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Everything until the server closes.
  std::string read_all() {
    // Bytes that an earlier read_until took in beyond its delimiter come first. A moved-from
    // string has no specified content, hence the clear().
    std::string out = std::move(pending_);
    pending_.clear();
    std::vector<char> buf(1 << 20);
    // End of stream arrives as an error code and ends the loop. Any other error does too, so a
    // reset connection also yields the bytes received so far instead of throwing.
    boost::system::error_code ec;
    while (!ec) out.append(buf.data(), socket_.read_some(asio::buffer(buf), ec));
    return out;
  }
  // Up to and including the next occurrence of `delim`.
  std::string read_until(const std::string& delim) {
    // asio may read past the delimiter; n counts only up to its end. If a head and "ok" arrive
    // together, the head is returned and "ok" stays in pending_ for the next read.
    const auto n = asio::read_until(socket_, asio::dynamic_buffer(pending_), delim);
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }
  std::string read_exactly(std::size_t n) {
    // Only the shortfall is read from the socket: with 1 byte pending and 2 wanted, 1 more. The
    // test also keeps the unsigned subtraction from wrapping when enough is pending.
    if (pending_.size() < n)
      asio::read(socket_, asio::dynamic_buffer(pending_), asio::transfer_exactly(n - pending_.size()));
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }

 private:
  // Must be declared before socket_, which is built on it and has to be destroyed first.
  asio::io_context ioc_;
  tcp::socket socket_;
  std::string pending_;
};

// A reply with `body`; `adjust` sets the other fields.
template <class Adjust>
HttpReply reply(std::string body, Adjust adjust) {
  HttpReply r;
  r.body = std::move(body);
  adjust(r);
  return r;
}
HttpReply reply(std::string body) {
  return reply(std::move(body), [](HttpReply&) {});
}

// "Connection: close" makes the server end the connection after its reply, which is what lets
// read_all() return.
std::string get(const std::string& method, const std::string& target) {
  return method + " " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
}

TEST(LoopbackHttpServerTest, RepliesWithExactBytes) {
  LoopbackHttpServer server;
  server.route("/fixed", reply("hello", [](HttpReply& r) { r.headers = {{"X-A", "1"}}; }));
  // Seven bytes in pieces of three become chunks of 3, 3 and 1, followed by the zero chunk.
  server.route("/chunked", reply("abcdefg", [](HttpReply& r) {
                  r.chunked = true;
                  r.trickle_bytes = 3;
                }));
  server.route("/computed", [](const RecordedRequest& r) {
    return reply(r.target, [](HttpReply& out) {
      out.status = 201;
      out.reason = "Made";
    });
  });
  server.route("/raw", reply("", [](HttpReply& r) {
                  r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
                }));
  // The head still announces all 10 bytes; only 4 follow before the close.
  server.route("/cut", reply("0123456789", [](HttpReply& r) { r.close_after_body_bytes = 4; }));
  server.route("/empty", reply("", [](HttpReply& r) { r.status = 204; }));

  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  // HEAD keeps the Content-Length of 5 but gets no body, and 204 carries no length at all. The
  // malformed request never asks for a close, yet the server must close for read_all() to return.
  const Case cases[] = {
      {"fixed", get("GET", "/fixed"),
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"},
      {"head", get("HEAD", "/fixed"),
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
      {"chunked", get("GET", "/chunked"),
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n3\r\ndef\r\n1\r\ng\r\n0\r\n\r\n"},
      {"computed", get("GET", "/computed?x=1"),
       "HTTP/1.1 201 Made\r\nContent-Length: 13\r\nConnection: close\r\n\r\n/computed?x=1"},
      {"raw", get("GET", "/raw"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
      {"cut", get("GET", "/cut"),
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123"},
      {"no content", get("GET", "/empty"), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
      {"unrouted", get("GET", "/nothing"),
       "HTTP/1.1 404 Not Found\r\nContent-Length: 21\r\nConnection: close\r\n\r\nno route for /nothing"},
      {"malformed", "GARBAGE\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send(c.request);
    EXPECT_EQ(client.read_all(), c.expected);
  }
}

TEST(LoopbackHttpServerTest, KeepsConnectionAliveAndRecordsRequests) {
  LoopbackHttpServer server;
  server.route("/up", reply("ok"));
  RawClient client(server.port());

  client.send("PUT /up?a=b HTTP/1.1\r\nHost: t\r\nX-Second: 2\r\nx-first: 1\r\n"
              "Content-Length: 5\r\n\r\nhello");
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  // The connection stays open, so the body is read by its length; read_all() would block here.
  EXPECT_EQ(client.read_exactly(2), "ok");

  // Same connection: chunked upload behind an Expect: the body goes only after 100.
  client.send("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
              "Expect: 100-continue\r\n\r\n");
  // The interim reply must arrive before any body byte is sent. A server that waited for the body
  // first would leave both sides blocked.
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  // The chunk extension and the trailer must be consumed without reaching the body: 4 plus 5 bytes
  // give "wikipedia".
  client.send("4;ext=1\r\nwiki\r\n5\r\npedia\r\n0\r\nTrailer: x\r\n\r\n");
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(client.read_exactly(2), "ok");

  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(server.open_connections(), 1u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/up?a=b");
  EXPECT_EQ(requests[0].path, "/up");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  const HeaderList expected_headers = {
      {"Host", "t"}, {"X-Second", "2"}, {"x-first", "1"}, {"Content-Length", "5"}};
  EXPECT_EQ(requests[0].headers, expected_headers);
  // Lookup ignores case, while the stored list above keeps "x-first" as it was sent.
  EXPECT_EQ(requests[0].header("X-FIRST"), "1");
  EXPECT_FALSE(requests[0].has_header("Expect"));
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "wikipedia");
  EXPECT_EQ(server.request_count("/up"), 2u);
}

TEST(LoopbackHttpServerTest, StopEndsStalledConnectionsWithoutHanging) {
  struct Case {
    const char* name;
    HttpReply::Stall stall;
    std::string expected;
  };
  // Even the AfterAccept stall reads and records the request; it only withholds the whole reply.
  const Case cases[] = {
      {"after accept", HttpReply::Stall::AfterAccept, ""},
      {"after headers", HttpReply::Stall::AfterHeaders,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    server.route("/stall", reply("body", [&](HttpReply& r) { r.stall = c.stall; }));
    RawClient client(server.port());
    client.send("GET /stall HTTP/1.1\r\nHost: t\r\n\r\n");
    // Without this wait, the silence checked below could just mean that the request had not been
    // read yet.
    ASSERT_TRUE(server.wait_for_requests(1, 30s));
    auto reader = std::async(std::launch::async, [&] { return client.read_all(); });
    // A timeout is the passing result: the reader is still blocked, so the server is holding the
    // connection open.
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    auto stopping = std::async(std::launch::async, [&] { server.stop(); });
    ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(reader.get(), c.expected);
    EXPECT_EQ(server.open_connections(), 0u);
  }
}

TEST(LoopbackHttpServerTest, StallOnAcceptHoldsNewConnectionsSilent) {
  LoopbackHttpServer server;
  server.route("/", reply("x"));
  // Set before the client connects, because it affects only connections accepted afterwards.
  server.set_stall_on_accept(true);
  RawClient client(server.port());
  client.send(get("GET", "/"));
  // The kernel completes a connect before the server accepts it, so the count has to be polled.
  ASSERT_TRUE(wait_until([&] { return server.open_connections() == 1; }));
  EXPECT_FALSE(server.wait_for_requests(1, 50ms));
  server.stop();
  EXPECT_EQ(client.read_all(), "");
}

TEST(LoopbackHttpServerTest, ServesLargeBodiesWhole) {
  std::string body(16 << 20, '\0');
  // Stamps each 4096-byte block with the low 8 bits of its index, so lost or swapped blocks show
  // up. The stamps repeat after 256 blocks, or 1 MiB.
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
  LoopbackHttpServer server;
  server.route("/big", reply(body));
  RawClient client(server.port());
  client.send(get("GET", "/big"));
  const std::string head = client.read_until("\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 16777216\r\n"), std::string::npos);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 16 MiB strings.
  EXPECT_TRUE(client.read_all() == body);
}

}  // namespace
}  // namespace VantrelTest

namespace VantrelTest {
namespace {

// A process started while the server runs (curl, the agent binary) must not
// inherit the server's sockets: holding the listener it would keep the port
// accepting into a backlog nobody serves, and holding a connection it would
// keep that connection from ending when the server closes it.
TEST(LoopbackHttpServerTest, StartedProcessesInheritNoSocket) {
  LoopbackHttpServer server;
  server.route("/ok", HttpReply{});
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
  asio::io_context ioc;
  tcp::socket client(ioc);
  client.connect(endpoint);
  asio::write(client, asio::buffer(std::string("GET /ok HTTP/1.1\r\nHost: t\r\n\r\n")));
  std::string head;
  // Having the reply head proves that the server's side of the connection exists before the child
  // is started.
  asio::read_until(client, asio::dynamic_buffer(head), "\r\n\r\n");

  SpawnedProcess child({"sleep", "30"}, SpawnedProcess::Options().on_path());
  ASSERT_TRUE(child.started());
  server.stop();

  // The child holds none of the server's sockets, the listener included; our
  // own client socket it may. (Probing the port would not tell: another
  // process may take it once it is free.)
  const std::string proc = "/proc/" + std::to_string(child.pid());
  const auto comm = [&] {
    std::ifstream in(proc + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  // Until exec, a forked child still holds copies of close-on-exec descriptors, so its list means
  // something only once its name has changed to "sleep".
  ASSERT_TRUE(wait_until([&] { return comm() == "sleep"; }, std::chrono::seconds(10))) << "never ran sleep";
  struct stat client_status {};
  ASSERT_EQ(::fstat(client.native_handle(), &client_status), 0);
  // The links in /proc/PID/fd show a socket as "socket:[inode]", with the same inode number that
  // fstat reports.
  const std::string ours = "socket:[" + std::to_string(client_status.st_ino) + "]";
  std::vector<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    // A descriptor may vanish between listing and reading its link; the error code lets the loop
    // skip it instead of throwing.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:", 0) == 0 && target != ours) sockets.push_back(target);
  }
  EXPECT_TRUE(sockets.empty()) << sockets.size() << " sockets, first " << sockets.front();

  // A bounded read of our own: a connection kept open by the child would
  // block here, and asio's blocking read would wait past the timeout.
  const timeval limit{30, 0};
  ASSERT_EQ(setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  char byte;
  // recv gives 0 only at end of stream, -1 on timeout and 1 if a byte arrives. The reply's body
  // was empty, so no byte is due before the end.
  EXPECT_EQ(::recv(client.native_handle(), &byte, 1, 0), 0) << "no end of stream";
}

}  // namespace
}  // namespace VantrelTest
