/*
 * Defines the single process-wide keep-alive flag, which starts out false.
 */
#include "agent/KeepAliveMode.h"

namespace Vantrel {

std::atomic<bool> keep_alive_mode{false};

}  // namespace Vantrel
