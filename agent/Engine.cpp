#include "agent/Engine.h"

#include <boost/asio/io_context.hpp>

#include <mutex>

#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "agent/SegmentCacheRegistry.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace Vantrel {
namespace {

std::once_flag g_logging_once;

}  // namespace

void set_up_engine_logging(const char* folder, const char* name, const char* system_config,
                           const char* user_config) {
  std::call_once(g_logging_once, [&] {
    Log::install_system([&] {
      if (system_config || user_config) {
        return std::make_shared<Log::System>(folder, name, system_config ? system_config : "",
                                             user_config ? user_config : "",
                                             [](const char* line) { LaunchUtils::crash_reporter_log(line); });
      }
      return std::make_shared<Log::System>(folder, name, "", "", Log::System::LineCallback());
    });
  });
}

Engine::Engine(boost::asio::io_context& loop, Handlers handlers)
    : loop_(loop), cache_registry_(SegmentCacheRegistry::from_settings()) {
  MessageDispatch& dispatch = MessageDispatch::instance();
  if (boost::asio::io_context* previous = dispatch.event_loop()) previous->stop();
  dispatch.set_event_loop(loop_);
  dispatch.set_cache_registry(cache_registry_);
  if (handlers == Handlers::kAll)
    register_named_handlers(dispatch);
  else
    register_session_handlers(dispatch);
}

Engine::~Engine() {
  loop_.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  MessageDispatch::instance().reset();
  // The caches go now, after the sessions that used them and while logging
  // still runs; a session a pending handler still holds keeps the registry.
  cache_registry_->clear();
}

void Engine::start_threads(int count, const std::function<void()>& body) {
  for (int i = 0; i < count; ++i) threads_.emplace_back(body);
}

}  // namespace Vantrel
