#pragma once
// One running application per user: the first instance listens on a socket in
// the user's runtime folder (0700, ours); a second one hands its URL to the
// first over that socket and ends. Only peers of our own user id are heard; a
// message is one line of at most 8 KiB.
//
// Main thread only; the handler runs on the main thread.
#include <functional>
#include <memory>
#include <string>

namespace Vantrel::Platform {

enum class ListenOutcome { Listening, AlreadyRunning, Failed };

struct ListenResult {
  ListenOutcome outcome = ListenOutcome::Listening;
  std::string reason{};  // why, when Failed
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Becomes the listening instance. AlreadyRunning only when another instance
  // holds the lock; an unusable folder is Failed, with the reason.
  virtual ListenResult listen(std::function<void(const std::string& url)> onURL) = 0;
  // Sends `url` to the listening instance; false when none answers or the URL
  // is longer than the listener takes.
  virtual bool sendToRunningInstance(const std::string& url) = 0;
};

}  // namespace Vantrel::Platform
