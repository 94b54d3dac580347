#pragma once
// A stand-in for the session that owns platform clients: a real HTTP service
// on the test's event loop, a settable client id and a recorded queue.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "vantrel/net/HttpService.h"
#include "vantrel/net/PlatformClientOwner.h"

namespace VantrelTest {

class PlatformTestOwner : public Vantrel::PlatformClientOwner {
 public:
  PlatformTestOwner(boost::asio::io_context& io, std::string id)
      : service_(std::make_shared<Vantrel::Net::HttpService>(io)), id_(std::move(id)) {
    service_->init();
  }
  // The service stays up while a client's HTTP client holds it, so a client
  // that outlives its owner could still send.

  std::string client_id() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
  }
  std::shared_ptr<Vantrel::Net::HttpService> http_service() const override { return service_; }
  void push_notification(std::string text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(std::move(text));
  }

  std::vector<std::string> notifications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::size_t notification_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.size();
  }

 private:
  const std::shared_ptr<Vantrel::Net::HttpService> service_;
  mutable std::mutex mutex_;
  std::string id_;
  std::vector<std::string> texts_;
};

}  // namespace VantrelTest
