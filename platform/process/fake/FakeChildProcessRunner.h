#pragma once
// A child process runner that starts nothing: it records each spec, hands
// the scripted output to the handler and returns the scripted outcome.
// Thread-safe.
#include <vector>

#include "platform/process/ChildProcess.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakeChildProcessRunner final : public ChildProcessRunner {
 public:
  void script(std::vector<std::string> output_pieces, ChildOutcome outcome);
  std::vector<ChildSpec> runs() const;

  ChildOutcome run(const ChildSpec& spec, const OutputPieceHandler& on_output) override;

 private:
  mutable Mutex mutex_;  // never held while calling the handler
  std::vector<std::string> output_ GUARDED_BY(mutex_);
  ChildOutcome outcome_ GUARDED_BY(mutex_){true, false, 0, 0};
  std::vector<ChildSpec> runs_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel::Platform
