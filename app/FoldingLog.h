#pragma once
// The toolkit's messages (Qt's own, and what its picture decoders print) in
// the application's log, repeats folded. A decoder on a loader thread may
// print a line for every chunk of a hostile picture, so a message seen lately
// is counted rather than written again: it is written when it first comes,
// and its count as one line ("… (repeated N more times)") when a message not
// seen lately comes, once a minute while it goes on, or at flush. What is
// held is bounded: the last few distinct messages, each clipped.
//
// FoldingLog: every method may be called from any thread. The sink runs on
// the calling thread, never under the log's lock.
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Mutex.h"

namespace Vantrel {

class FoldingLog {
 public:
  // One line to write, at the message's type.
  using Sink = std::function<void(QtMsgType type, const std::string& line)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Distinct messages held, the bytes of each one's text kept (a longer one
  // is cut there, and told by its length), and how long a count may wait
  // while its message goes on.
  static constexpr size_t kRecent = 8;
  static constexpr size_t kMostBytes = 1024;
  static constexpr std::chrono::seconds kCountEvery{60};

  explicit FoldingLog(Sink sink, Clock clock = std::chrono::steady_clock::now);
  FoldingLog(const FoldingLog&) = delete;
  FoldingLog& operator=(const FoldingLog&) = delete;

  // `text` written, or counted when it is one of the last distinct messages
  // (of the same type); a new one first writes the counts held.
  void post(QtMsgType type, const std::string& text) EXCLUDES(mutex_);
  // Writes the counts held.
  void flush() EXCLUDES(mutex_);

 private:
  struct Recent {
    QtMsgType type;
    std::string text;
    uint64_t repeats = 0;  // since its last line
    std::chrono::steady_clock::time_point written;
  };
  using Lines = std::vector<std::pair<QtMsgType, std::string>>;
  static void takeCount(Recent& recent, std::chrono::steady_clock::time_point now, Lines& lines);
  void write(const Lines& lines) EXCLUDES(mutex_);

  const Sink sink_;
  const Clock clock_;
  Mutex mutex_;                                    // a leaf: the sink runs after it is let go
  std::vector<Recent> recent_ GUARDED_BY(mutex_);  // the least lately seen first
};

// Makes a process-wide FoldingLog the toolkit's message handler, writing into
// the application's log (to standard error while none is installed). A fatal
// message also goes to standard error, and the log is shut down, written
// through, before the toolkit ends the process. Main thread, once logging is
// started.
void logToolkitMessages();
// Writes the counts held and gives the toolkit its own handler back. Main
// thread, before logging shuts down; a message on its way meanwhile still
// finds the folding log, which is never destroyed.
void stopLoggingToolkitMessages();

}  // namespace Vantrel
