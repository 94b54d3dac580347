#pragma once
// Helpers shared by the HTTP tests: a recorder of completions and small
// builders of loopback replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackTcp.h"
#include "vantrel/net/HttpClient.h"
#include "vantrel/net/HttpClientResponse.h"
#include "vantrel/net/HttpService.h"

namespace VantrelTest {

// Counts completions of one request and remembers where they ran.
struct Completion {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::shared_ptr<Vantrel::Net::HttpClientResponse> response;
  std::thread::id thread;

  std::function<void(std::shared_ptr<Vantrel::Net::HttpClientResponse>)> callback() {
    return [this](std::shared_ptr<Vantrel::Net::HttpClientResponse> r) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        response = r;
        thread = std::this_thread::get_id();
      }
      ++count;
    };
  }
};

inline HttpReply reply(int status, std::string body = std::string()) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A port on 127.0.0.1 that refuses connections. It stays bound, never
// listened on, until the process ends: a port merely found free could be
// taken by another test process before the connection is tried.
inline uint16_t closed_port() {
  // A plain descriptor, left open on purpose: the process's end closes it.
  uint16_t port = 0;
  if (VantrelTest::bound_loopback_socket(port) < 0) {
    ADD_FAILURE() << "no port to hold";
    return 0;
  }
  return port;
}

// A loopback server, a running event loop, one service and one client on it.
// Derived fixtures add their routes in their own SetUp after calling this one.
class HttpClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_shared<Vantrel::Net::HttpService>(loop.io);
    service->init();
    client = Vantrel::Net::HttpClient::create(service);
  }
  void TearDown() override {
    client.reset();
    service->shutdown();
    service.reset();
  }

  EventLoop loop;
  LoopbackHttpServer server;
  std::shared_ptr<Vantrel::Net::HttpService> service;
  std::shared_ptr<Vantrel::Net::HttpClient> client;
};

}  // namespace VantrelTest
