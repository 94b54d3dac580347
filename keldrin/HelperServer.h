#pragma once
// The helper's listener: accepts connections on a listening Unix-domain
// socket, admits peers by PeerPolicy before reading anything, reads each
// connection's frames on a reader thread of its own, answers the progress
// query on that reader and hands every other operation to a bounded worker
// pool. Each request gets exactly one reply, carrying its request id;
// replies go out in the order operations finish.
//
// Bounds: at most max_connections open connections (more are closed at once),
// at most max_requests_per_connection operations waiting or running per
// connection (more are answered -1 at once), frames of at most kMaxFrameBytes
// (a bigger one closes the connection), and a send time-out so that a client
// that stops reading cannot hold a worker.
//
// start() and stop() are called by the owner's thread; stop() is also run by
// the destructor. stop() waits for running operations (each bounded by the
// child time limit).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <string_view>
#include <vector>

#include "keldrin/HelperDispatch.h"
#include "keldrin/PeerPolicy.h"

namespace Vantrel::Keldrin {

class HelperServer {
 public:
  // Takes ownership of `listen_fd`. `env` must outlive the server.
  HelperServer(int listen_fd, HelperEnvironment& env);
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  void start();
  void stop();

 private:
  struct Connection;

  void accept_loop();
  void read_loop(const std::shared_ptr<Connection>& connection);
  // False when the connection must be closed (no request id could be read).
  bool handle_frame(const std::shared_ptr<Connection>& connection, std::string_view payload);
  void send_reply(Connection& connection, std::uint64_t id, HelperOperation* operation, const HelperReply& reply);
  void submit(std::function<void()> job);
  void work_loop();
  void reap_finished_readers();

  HelperEnvironment& env_;
  PeerPolicy policy_;
  int listen_fd_;
  int stop_pipe_[2] = {-1, -1};  // written once by stop(); wakes the acceptor and readers

  std::thread acceptor_;
  std::vector<std::thread> workers_;

  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex readers_mutex_;  // guards readers_; taken before no other lock
  std::list<Reader> readers_;

  std::mutex jobs_mutex_;  // guards jobs_ and stopping_; a leaf lock
  std::condition_variable jobs_ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace Vantrel::Keldrin
