#pragma once
// The helper's listener: accepts connections on a listening Unix-domain
// socket, admits peers by PeerPolicy before reading anything, serves each
// connection on a thread of its own, answers the progress query on that
// thread and hands every other operation to a bounded worker pool. Each
// request gets exactly one reply, carrying its request id; replies go out in
// the order operations finish.
//
// Replies are queued on their connection and written by the connection's
// thread without blocking, so no worker ever waits on a peer's socket. A peer
// that stops reading costs only itself: while its queued replies pass
// kMaxQueuedReplyBytes its further requests are not read, and once a reply to
// it could not be sent for kSendTimeout the connection is shut down, its
// replies dropped (also those still to come) and one line logged.
//
// Work is shared out per calling uid: each uid's operations wait in a queue
// of its own and idle workers take from the uids in turn. A uid runs at most
// its share, max(workers, 2) - 1 operations at once (workers - 1; one, with a
// single worker), and one short operation more while its whole share runs
// long ones (below): at most max(workers, 2) at once. So one account's
// operations leave a thread for the others, except while it runs a share of
// long operations and a short one beside them, which take every thread.
//
// Short operations never wait behind long ones (runs_long: installs,
// uninstalls, the receipt tool). The pool has max(workers, 2) threads and at
// most one fewer long operations run at once, of all uids together, so a
// thread is always left that runs no long operation; with workers = 1 that
// is a second thread. A uid's short operations are taken before its long
// ones, and a uid whose share is all long operations may still run one short
// operation beside them, so its own short requests do not wait behind them
// either.
//
// Bounds: at most max_connections open connections, of which
// connections_kept_for_root are open to root alone, and at most
// max_connections_per_user of any other uid (a connection beyond these is
// closed at once, before anything is read); a connection with no operation
// running and no reply waiting that sends nothing for idle_timeout is
// closed; at most max_requests_per_connection operations waiting or running
// per connection (more are answered -1 at once), frames of at most
// kMaxFrameBytes (a bigger one closes the connection). A connection holds
// its place, and its descriptors, until its last operation has ended, also
// after its peer hung up: so one uid's connections, its waiting and running
// work and the descriptors they hold stay within these bounds whether its
// connections stay open or not. Operations of a peer that hung up (or whose
// connection ended) that have not started are dropped, with one log line;
// started ones finish.
//
// Threads and locks: the owner's thread (start, stop), the acceptor, one
// thread per connection and the workers. readers_mutex_, jobs_mutex_ and each
// connection's reply lock are leaves: none is held while another is taken,
// nor while an operation or a reply's after_reply runs.
//
// start() and stop() are called by the owner's thread; stop() is also run by
// the destructor. stop() drops the operations that have not started (one log
// line), waits for the running ones and for their replies to be written, or
// dropped once one could not be sent for kSendTimeout. A running command ends
// by the child time limit; a running copy, recursive delete or bundle removal
// (Uninstall) has no time bound, so neither has stop().
// An operation's end is counted on every path, also when it or its reply
// throws.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "keldrin/HelperDispatch.h"
#include "keldrin/PeerPolicy.h"
#include "base/Mutex.h"

namespace Vantrel::Keldrin {

// Replies queued on one connection beyond which its requests are not read.
inline constexpr std::size_t kMaxQueuedReplyBytes = 16 * 1024;
// How long a reply may wait for its peer to read before the connection ends.
inline constexpr std::chrono::seconds kSendTimeout{5};

class HelperServer {
 public:
  // Carries out one operation (run_operation; tests may put their own).
  using OperationRunner =
      std::function<HelperReply(HelperEnvironment&, HelperOperation, const HelperDictionary&, const Caller&)>;

  // Takes ownership of `listen_fd`. `env` must outlive the server.
  HelperServer(int listen_fd, HelperEnvironment& env, OperationRunner run = run_operation);
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  void start();
  void stop();

 private:
  struct Connection;

  void accept_loop();
  void serve(const std::shared_ptr<Connection>& connection);
  // False when the connection must be closed (no request id could be read).
  bool handle_frame(const std::shared_ptr<Connection>& connection, std::string_view payload);
  // Logs the reply and queues it on the connection; never blocks on the peer.
  void send_reply(Connection& connection, std::uint64_t id, HelperOperation* operation, HelperReply reply);
  struct Job {
    std::uint32_t uid = 0;
    std::shared_ptr<Connection> connection;  // whose operation it is
    bool long_running = false;               // runs_long
    std::function<void()> run;
  };
  // False when the server is stopping: the job is not queued.
  bool submit(Job job) EXCLUDES(jobs_mutex_);
  void work_loop() EXCLUDES(jobs_mutex_);
  // The next job a worker may run, taking the uids in turn; empty when every
  // uid with work waiting already runs its share (and a short one beside a
  // share of long ones), or waits only with long jobs while the long ones
  // run theirs.
  std::optional<Job> take_job() REQUIRES(jobs_mutex_);
  // Takes the jobs that have not started out of the queues: those of
  // `connection`, or all of them when it is null. Each stops counting on its
  // connection once it is destroyed outside the lock.
  std::vector<Job> take_waiting(const Connection* connection) EXCLUDES(jobs_mutex_);
  static void drop_jobs(std::vector<Job> jobs);
  void reap_finished_readers() EXCLUDES(readers_mutex_);
  // False (and a log line) when the caller already holds its share of the
  // connection places.
  bool place_left_for(const Caller& caller) REQUIRES(readers_mutex_);

  HelperEnvironment& env_;
  OperationRunner run_;
  const std::size_t threads_;  // of the pool: max(workers, 2)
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
  Mutex readers_mutex_;  // a leaf lock
  std::list<Reader> readers_ GUARDED_BY(readers_mutex_);

  struct AccountJobs {
    std::deque<Job> short_waiting;
    std::deque<Job> long_waiting;
    std::size_t running = 0;
    std::size_t long_running = 0;  // of `running`
    bool waits() const { return !short_waiting.empty() || !long_waiting.empty(); }
  };
  Mutex jobs_mutex_;  // a leaf lock
  std::condition_variable jobs_ready_;
  std::map<std::uint32_t, AccountJobs> accounts_ GUARDED_BY(jobs_mutex_);  // uids with work waiting or running
  std::deque<std::uint32_t> turns_ GUARDED_BY(jobs_mutex_);  // uids with work waiting, the next first
  std::size_t long_running_ GUARDED_BY(jobs_mutex_) = 0;
  bool stopping_ GUARDED_BY(jobs_mutex_) = false;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace Vantrel::Keldrin
