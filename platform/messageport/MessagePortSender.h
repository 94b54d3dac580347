#pragma once
// Sends messages to one named port from a thread of its own, in the order they
// were posted, so that a caller whose thread must not wait (the main loop)
// never waits for a receiver that is slow, stopped or gone. post() only
// queues. The queue is bounded by a number of messages and of bytes; a
// message that does not fit, or whose send fails or runs out of time, is
// dropped and reported to `dropped`, never retried.
//
// Thread safety: post() may be called from any thread. `dropped` runs on the
// sender's thread (or on the posting thread for a message that does not fit)
// and must not call back into this object. Destroying the sender drops what is
// still queued (each told to `dropped`) and waits for the send under way,
// which its timeouts bound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/messageport/MessagePort.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class MessagePortSender {
 public:
  // (message id, why: kSendTimeout for a message the full queue could not
  // take or that was still queued at destruction, else what send() gave)
  using Dropped = std::function<void(int32_t message_id, MessagePortSendResult result)>;

  struct Limits {
    std::size_t messages = 256;
    // Room for a few of the largest messages; one message always fits an empty queue.
    std::size_t bytes = 4 * MessagePorts::kMaxMessageBytes;
  };

  // Sends to the port `name` of `ports`, each message with `send_timeout` and
  // `receive_timeout` (see MessagePorts::send).
  MessagePortSender(std::shared_ptr<MessagePorts> ports, std::string name, std::chrono::milliseconds send_timeout,
                    std::chrono::milliseconds receive_timeout, Dropped dropped, Limits limits);
  MessagePortSender(std::shared_ptr<MessagePorts> ports, std::string name, std::chrono::milliseconds send_timeout,
                    std::chrono::milliseconds receive_timeout, Dropped dropped)
      : MessagePortSender(std::move(ports), std::move(name), send_timeout, receive_timeout, std::move(dropped),
                          Limits{}) {}
  ~MessagePortSender();
  MessagePortSender(const MessagePortSender&) = delete;
  MessagePortSender& operator=(const MessagePortSender&) = delete;

  // Queues one message; false (and `dropped` told) when the queue is full.
  bool post(int32_t message_id, std::string data);

 private:
  struct Message {
    int32_t id;
    std::string data;
  };
  void run();

  const std::shared_ptr<MessagePorts> ports_;
  const std::string name_;
  const std::chrono::milliseconds send_timeout_;
  const std::chrono::milliseconds receive_timeout_;
  const Dropped dropped_;
  const Limits limits_;

  Mutex mutex_;  // a leaf lock: never held while sending or calling `dropped`
  std::condition_variable changed_;  // with mutex_: a message queued, or stopping
  std::deque<Message> queue_ GUARDED_BY(mutex_);
  std::size_t queued_bytes_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: starts once everything above is set up
};

}  // namespace Vantrel::Platform
