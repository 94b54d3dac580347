#pragma once
// One running application per user: the first instance holds a lock in each
// of the user's runtime folders (0700, ours) and listens on a socket beside
// each; a later one finds a lock held, hands its URL to the first over the
// socket beside it and ends. Only peers of our own user id are heard; a
// message is one line of at most 8 KiB. The running one answers each URL
// with one line, "OK" or "REFUSED <why>", before it closes; a sender that
// reads no answer (an instance from before answers were given) takes the URL
// as handed over.
//
// Main thread only; the handler runs on the main thread. claim() and
// sendToRunningInstance() need no toolkit: a start that only hands its URL
// over never opens the display.
#include <functional>
#include <memory>
#include <string>

namespace Vantrel::Platform {

enum class ListenOutcome { Listening, AlreadyRunning, Failed };

struct ListenResult {
  ListenOutcome outcome = ListenOutcome::Listening;
  std::string reason{};  // why, when Failed
};

enum class HandOverOutcome { Taken, Refused, NotHanded };

struct HandOverResult {
  HandOverOutcome outcome = HandOverOutcome::NotHanded;
  std::string refusal{};  // the running instance's reason, when Refused
};

// Hears a handed URL; answers why it is refused, or empty when it is taken.
using HandedURLHandler = std::function<std::string(const std::string& url)>;

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Takes the locks, all or none. AlreadyRunning only when another instance
  // holds one; an unusable folder is Failed, with the reason. Once taken,
  // later calls answer Listening again.
  virtual ListenResult claim() = 0;
  // Claims (unless done) and, once that gave Listening, hears the URLs of
  // later starts; the handler's answer goes back to the sender.
  // REQUIRES: the application object exists.
  virtual ListenResult listen(HandedURLHandler onURL) = 0;
  // Sends `url` to the listening instance (beside the lock claim() found
  // held, else the first that answers) and reads its answer; NotHanded when
  // none answers or the URL is longer than the listener takes.
  virtual HandOverResult sendToRunningInstance(const std::string& url) = 0;
};

}  // namespace Vantrel::Platform
