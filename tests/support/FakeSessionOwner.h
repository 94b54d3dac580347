#pragma once
// A scriptable stand-in for the session owner that the REST bridge talks to:
// it listens on the request port "com.vantrel.port.vantrel2", records every
// request, and answers on the bridge's port "com.vantrel.port.brisvane" as
// the script says (after a delay, with any status, cookie and body, twice,
// with garbage, or not at all).
//
// Thread safety: all methods may be called from any thread. The script runs
// on the port's thread; replies are sent from the owner's own threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/messageport/MessagePort.h"
#include "platform/plist/PropertyListArchive.h"

namespace VantrelTest {

using Vantrel::Platform::PropertyList;

struct OwnerReply {
  std::chrono::milliseconds delay{0};
  bool silent = false;   // send nothing
  bool garbage = false;  // send bytes that are no archive
  int copies = 1;        // send the reply this many times
  // Each member is left out of the reply dictionary when nullopt.
  std::optional<PropertyList> status = PropertyList::integer(200);
  std::optional<PropertyList> session_id;
  std::optional<PropertyList> body = PropertyList::dictionary();
};

struct OwnerRequest {
  int32_t message_id = 0;
  std::optional<PropertyList> dictionary;  // nullopt when it did not decode

  // The request dictionary's members; empty when absent.
  std::string selector() const;
  std::string url() const;
  const PropertyList& params() const;
  const PropertyList& headers() const;
};

class FakeSessionOwner {
 public:
  using Script = std::function<OwnerReply(const OwnerRequest&)>;

  // Listens on the request port of `ports`; listening() tells whether it could.
  explicit FakeSessionOwner(std::shared_ptr<Vantrel::Platform::MessagePorts> ports, int threads = 2);
  ~FakeSessionOwner();
  FakeSessionOwner(const FakeSessionOwner&) = delete;
  FakeSessionOwner& operator=(const FakeSessionOwner&) = delete;

  bool listening() const { return port_ != nullptr; }

  // Every request gets this reply (default: 200, no cookie, body {}).
  void set_reply(OwnerReply reply);
  void set_script(Script script);

  // Sends `reply` for `message_id` now, from the calling thread; the result
  // of the last send.
  Vantrel::Platform::MessagePortSendResult send_reply(int32_t message_id, const OwnerReply& reply);

  std::vector<OwnerRequest> requests() const;
  std::size_t request_count() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Replies sent so far (each copy counts).
  std::size_t replies_sent() const;

 private:
  struct Impl;
  void on_message(int32_t message_id, const std::string& data);

  std::shared_ptr<Vantrel::Platform::MessagePorts> ports_;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;  // guards the fields below; a leaf lock
  mutable std::condition_variable changed_;
  Script script_;
  std::vector<OwnerRequest> requests_;
  std::size_t replies_sent_ = 0;
  // Last: goes first, so no message arrives while the rest is destroyed.
  std::unique_ptr<Vantrel::Platform::LocalMessagePort> port_;
};

}  // namespace VantrelTest
