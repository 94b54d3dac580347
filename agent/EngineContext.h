#pragma once
// What the engine's parts share, made once by the Engine when it starts and
// handed to the dispatcher, the named handlers and every session: the
// environment, the event loop, the settings read at start, the result
// registry and the segment cache registry. Immutable once made; the loop and
// the registries are not owned and outlive every holder (the Engine's owner
// keeps the loop, the dispatcher the results).
#include <chrono>
#include <functional>
#include <memory>

#include "agent/AgentSettings.h"

namespace boost::asio {
class io_context;
}

namespace Vantrel {

namespace Platform {
class Env;
}
class ResultRegistry;
class SegmentCacheRegistry;

struct EngineContext {
  Platform::Env& env;
  boost::asio::io_context& loop;
  const AgentSettings settings;
  ResultRegistry& results;
  const std::shared_ptr<SegmentCacheRegistry> cache_registry;
  // The idle timeout of each new session, read when it is made (outside
  // keep-alive mode).
  const std::function<std::chrono::seconds()> session_timeout = &AgentSettings::read_session_timeout;
};

}  // namespace Vantrel
