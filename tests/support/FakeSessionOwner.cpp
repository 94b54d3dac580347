/*
 * Listens on the request port, records each decoded message under the mutex, and asks the current
 * script what to answer. Unless the reply is silent, it is posted to one of several
 * single-threaded loops, directly or behind a timer, and send_reply encodes it and sends it to the
 * answer port under the request's message id. The loops must exist before the port delivers
 * anything and must outlast it, which fixes the order of steps in the constructor and destructor.
 * Waiting tests are woken through changed_.
 */
#include "tests/support/FakeSessionOwner.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <thread>

namespace VantrelTest {

namespace asio = boost::asio;
using Vantrel::Platform::MessagePortSendResult;

namespace {

const char* const kRequestPort = "com.vantrel.port.vantrel2";
const char* const kAnswerPort = "com.vantrel.port.brisvane";

// The result is a reference, so the fallback is a static string that outlives the call.
const std::string& member_text(const std::optional<PropertyList>& dictionary, const char* key) {
  static const std::string empty;
  if (!dictionary) return empty;
  const PropertyList* value = dictionary->find(key);
  return value ? value->text() : empty;
}

const PropertyList& member(const std::optional<PropertyList>& dictionary, const char* key) {
  static const PropertyList empty = PropertyList::dictionary();
  if (!dictionary) return empty;
  const PropertyList* value = dictionary->find(key);
  return value ? *value : empty;
}

}  // namespace

std::string OwnerRequest::selector() const { return member_text(dictionary, "SEL"); }
std::string OwnerRequest::url() const { return member_text(dictionary, "url"); }
const PropertyList& OwnerRequest::params() const { return member(dictionary, "params"); }
const PropertyList& OwnerRequest::headers() const { return member(dictionary, "headers"); }

// One loop per thread, replies handed out in turn: threads sharing one loop
// would spend more time waking each other than answering.
struct FakeSessionOwner::Impl {
  struct Loop {
    asio::io_context io{1};
    // Keeps run() from returning while no reply is queued; without it the thread would end at
    // once.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
  };
  // Held by pointer so that a Loop stays at its address when the vector grows; its thread already
  // uses its io_context.
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<std::size_t> next{0};

  // Round robin: with two loops, successive calls give loops 0, 1, 0. Relaxed order is enough
  // because the counter publishes no other data.
  asio::io_context& next_loop() { return loops[next.fetch_add(1, std::memory_order_relaxed) % loops.size()]->io; }
};

FakeSessionOwner::FakeSessionOwner(std::shared_ptr<Vantrel::Platform::MessagePorts> ports, int threads)
    : ports_(std::move(ports)), impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < std::max(1, threads); ++i) {
    auto loop = std::make_unique<Impl::Loop>();
    loop->thread = std::thread([io = &loop->io] { io->run(); });
    impl_->loops.push_back(std::move(loop));
  }
  // Created after all loops are running, because on_message may need one as soon as the port
  // exists.
  port_ = ports_->create_local(kRequestPort, [this](int32_t id, const std::string& data) { on_message(id, data); });
}

FakeSessionOwner::~FakeSessionOwner() {
  port_.reset();
  for (auto& loop : impl_->loops) {
    loop->work.reset();
    // Replies still waiting for a timer or a turn are dropped, not sent.
    loop->io.stop();
  }
  // Joined only after every loop was told to stop, so they wind down together. A send already
  // under way is waited for.
  for (auto& loop : impl_->loops) loop->thread.join();
}

void FakeSessionOwner::set_reply(OwnerReply reply) {
  set_script([reply](const OwnerRequest&) { return reply; });
}

void FakeSessionOwner::set_script(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void FakeSessionOwner::on_message(int32_t message_id, const std::string& data) {
  OwnerRequest request{message_id, Vantrel::Platform::decode_archive(data)};
  Script script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    // Copied so that the script runs without the lock and may itself call set_script or
    // requests().
    script = script_;
  }
  changed_.notify_all();
  const OwnerReply reply = script ? script(request) : OwnerReply{};
  if (reply.silent) return;
  asio::io_context& io = impl_->next_loop();
  if (reply.delay.count() <= 0) {
    asio::post(io, [this, message_id, reply] { send_reply(message_id, reply); });
    return;
  }
  // The handler holds the timer; destroying it earlier would cancel the wait and lose the reply.
  auto timer = std::make_shared<asio::steady_timer>(io, reply.delay);
  timer->async_wait([this, timer, message_id, reply](const boost::system::error_code& ec) {
    if (!ec) send_reply(message_id, reply);
  });
}

MessagePortSendResult FakeSessionOwner::send_reply(int32_t message_id, const OwnerReply& reply) {
  std::string data;
  if (reply.garbage) {
    data = "not an archive";
  } else {
    PropertyList dictionary = PropertyList::dictionary();
    if (reply.status) dictionary.set("status", *reply.status);
    if (reply.session_id) dictionary.set("os_session_id", *reply.session_id);
    if (reply.body) dictionary.set("body", *reply.body);
    data = Vantrel::Platform::encode_archive(dictionary);
  }
  MessagePortSendResult result = MessagePortSendResult::kSuccess;
  // With copies at 0 nothing is sent and the result stays kSuccess.
  for (int i = 0; i < reply.copies; ++i) {
    result = ports_->send(kAnswerPort, message_id, data, std::chrono::seconds(30), std::chrono::seconds(30));
    // Taken after the send, which may block for long, so other callers are not held up.
    std::lock_guard<std::mutex> lock(mutex_);
    ++replies_sent_;
  }
  changed_.notify_all();
  return result;
}

std::vector<OwnerRequest> FakeSessionOwner::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t FakeSessionOwner::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::size_t FakeSessionOwner::replies_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_sent_;
}

bool FakeSessionOwner::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Requests recorded before this call count too, since the predicate is checked before waiting.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace VantrelTest
