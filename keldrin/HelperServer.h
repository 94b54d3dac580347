#pragma once
// The helper's listener: accepts connections on a listening Unix-domain
// socket, admits peers by PeerPolicy before reading anything, reads each
// connection's frames on a reader thread of its own, answers the progress
// query on that reader and hands every other operation to a bounded worker
// pool. Each request gets exactly one reply, carrying its request id;
// replies go out in the order operations finish.
//
// Bounds: at most max_connections open connections, of which
// connections_kept_for_root are open to root alone, and at most
// max_connections_per_user of any other uid (a connection beyond these is
// closed at once, before anything is read); a connection with no operation
// running that sends nothing for idle_timeout is closed; at most
// max_requests_per_connection operations waiting or running per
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
#include <thread>
#include <string_view>
#include <vector>

#include "keldrin/HelperDispatch.h"
#include "keldrin/PeerPolicy.h"
#include "base/Mutex.h"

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
  void submit(std::function<void()> job) EXCLUDES(jobs_mutex_);
  void work_loop() EXCLUDES(jobs_mutex_);
  void reap_finished_readers() EXCLUDES(readers_mutex_);
  // False (and a log line) when the caller already holds its share of the
  // connection places.
  bool place_left_for(const Caller& caller) REQUIRES(readers_mutex_);

  HelperEnvironment& env_;
  PeerPolicy policy_;
  int listen_fd_;
  int stop_pipe_[2] = {-1, -1};  // written once by stop(); wakes the acceptor and readers

  std::thread acceptor_;
  std::vector<std::thread> workers_;

  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    std::uint32_t uid = 0;  // the peer's, for its share of the places
  };
  Mutex readers_mutex_;  // taken before no other lock
  std::list<Reader> readers_ GUARDED_BY(readers_mutex_);

  Mutex jobs_mutex_;  // a leaf lock
  std::condition_variable jobs_ready_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(jobs_mutex_);
  bool stopping_ GUARDED_BY(jobs_mutex_) = false;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace Vantrel::Keldrin
