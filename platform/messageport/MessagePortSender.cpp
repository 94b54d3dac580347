/*
 * Hands messages from posting threads to one worker through a queue guarded by mutex_. post() adds
 * under the lock and wakes run(), which takes one message, releases the lock and only then sends,
 * so posting goes on during a slow send. Destruction sets stopping_, wakes the worker and joins
 * it.
 */
#include "platform/messageport/MessagePortSender.h"

#include <optional>
#include <utility>

namespace Vantrel::Platform {

MessagePortSender::MessagePortSender(std::shared_ptr<MessagePorts> ports, std::string name,
                                     std::chrono::milliseconds send_timeout,
                                     std::chrono::milliseconds receive_timeout, Dropped dropped, Limits limits)
    : ports_(std::move(ports)),
      name_(std::move(name)),
      send_timeout_(send_timeout),
      receive_timeout_(receive_timeout),
      dropped_(std::move(dropped)),
      limits_(limits),
      thread_([this] { run(); }) {}

MessagePortSender::~MessagePortSender() {
  {
    // Set under the mutex: otherwise the worker could see it false, miss the wake-up before it
    // waits, and leave join() hanging.
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool MessagePortSender::post(int32_t message_id, std::string data) {
  {
    MutexLock lock(mutex_);
    // A message being sent has left the queue and no longer counts. At the default 64 MiB, 60 MiB
    // queued leaves room for 4 MiB more, not 5.
    const bool fits =
        queue_.empty() || (queue_.size() < limits_.messages && queued_bytes_ + data.size() <= limits_.bytes);
    if (fits && !stopping_) {
      queued_bytes_ += data.size();
      queue_.push_back(Message{message_id, std::move(data)});
      changed_.notify_one();
      return true;
    }
  }
  if (dropped_) dropped_(message_id, MessagePortSendResult::kSendTimeout);
  return false;
}

void MessagePortSender::run() {
  for (;;) {
    std::optional<Message> message;
    std::deque<Message> left;  // still queued when we stop: never sent
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) changed_.wait(lock.native());
      // Checked before the queue, so stopping wins over waiting messages; the swap lets them be
      // reported after the lock is released.
      if (stopping_) {
        left.swap(queue_);
        queued_bytes_ = 0;
      } else {
        message = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= message->data.size();
      }
    }
    if (!message) {
      if (dropped_) {
        for (const Message& m : left) dropped_(m.id, MessagePortSendResult::kSendTimeout);
      }
      return;
    }
    const MessagePortSendResult result =
        ports_->send(name_, message->id, message->data, send_timeout_, receive_timeout_);
    if (result != MessagePortSendResult::kSuccess && dropped_) dropped_(message->id, result);
  }
}

}  // namespace Vantrel::Platform
