#pragma once
// System sleep and wake notices. A source delivers each notice to one
// handler; notices that announce a sleep carry an argument that must be handed
// back to allow_power_change() before the system goes on (or the system's own
// grace time runs out). The source never decides anything itself.
//
// Thread safety: start() and stop() from one owning thread; the handler runs
// on a thread of the source's choosing, one notice at a time;
// allow_power_change() may be called from any thread.
#include <cstdint>
#include <functional>
#include <memory>

namespace Vantrel::Platform {

enum class PowerMessage {
  CanSystemSleep,      // the system asks whether it may idle-sleep; needs an allow
  SystemWillSleep,     // the system will sleep; needs an allow
  SystemWillNotSleep,  // a sleep announced before was called off
  SystemWillPowerOn,   // the system has started to wake
  SystemHasPoweredOn,  // the wake is complete
};

class PowerEvents {
 public:
  using Handler = std::function<void(PowerMessage message, intptr_t argument)>;

  virtual ~PowerEvents() = default;

  // Registers for notices. Returns false when the registration failed (then
  // nothing is registered). A host without power notices starts fine and
  // delivers nothing.
  virtual bool start(Handler handler) = 0;

  // Deregisters. After it returns the handler is not called again, and
  // sleeps still waiting for an allow are released. Safe when not started.
  virtual void stop() = 0;

  // Lets the sleep announced with `argument` go ahead; unknown or repeated
  // arguments are ignored.
  virtual void allow_power_change(intptr_t argument) = 0;
};

}  // namespace Vantrel::Platform
