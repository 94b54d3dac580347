/*
 * Replays a scripted run: the spec is recorded and the script copied under the lock, then the
 * handler is called unlocked, so it may itself call script() or runs().
 */
#include "platform/process/fake/FakeChildProcessRunner.h"

namespace Vantrel::Platform {

void FakeChildProcessRunner::script(std::vector<std::string> output_pieces, ChildOutcome outcome) {
  MutexLock lock(mutex_);
  output_ = std::move(output_pieces);
  outcome_ = outcome;
}

std::vector<ChildSpec> FakeChildProcessRunner::runs() const {
  MutexLock lock(mutex_);
  return runs_;
}

// The script is not used up: later runs replay it until script() replaces it.
ChildOutcome FakeChildProcessRunner::run(const ChildSpec& spec, const OutputPieceHandler& on_output) {
  std::vector<std::string> output;
  ChildOutcome outcome;
  {
    MutexLock lock(mutex_);
    runs_.push_back(spec);
    output = output_;
    outcome = outcome_;
  }
  if (on_output) {
    for (const auto& piece : output) on_output(piece);
  }
  return outcome;
}

}  // namespace Vantrel::Platform
