/*
 * Builds one immutable context and shares it between the dispatcher and the handlers registered
 * with it; worker threads are added later, on request. Teardown relies on that order: no thread
 * may still be running when the dispatcher and then the caches are emptied. Logging set-up is
 * separate, process-wide state that no Engine owns.
 */
#include "agent/Engine.h"

#include <boost/asio/io_context.hpp>

#include <cassert>
#include <mutex>
#include <optional>

#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "agent/SegmentCacheRegistry.h"
#include "platform/env/Env.h"
#include "platform/machine/MachineFacts.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace Vantrel {
namespace {

std::once_flag g_logging_once;

}  // namespace

void set_up_engine_logging(Platform::Env& env, const char* folder, const char* name, const char* system_config,
                           const char* user_config) {
  // Once one call has succeeded, later calls return without looking at their arguments.
  std::call_once(g_logging_once, [&] {
    Log::install_system([&] {
      Log::SystemOptions options;
      const std::optional<bool> traced = env.machine_facts().being_traced();
      assert(traced.has_value() && "the own process information could not be read");
      // With asserts compiled out, an unreadable trace state counts as not traced, so echo stays
      // off.
      options.echo = traced.value_or(false);
      // One file is enough: a null `system_config` beside a given `user_config` is passed as "".
      if (system_config || user_config) {
        return std::make_shared<Log::System>(
            folder, name, system_config ? system_config : "", user_config ? user_config : "",
            [](const char* line) { LaunchUtils::crash_reporter_log(line); }, std::move(options));
      }
      return std::make_shared<Log::System>(folder, name, "", "", Log::System::LineCallback(), std::move(options));
    });
  });
}

namespace {

std::shared_ptr<const EngineContext> make_context(MessageDispatch& dispatch, Platform::Env& env,
                                                  boost::asio::io_context& loop) {
  AgentSettings settings = AgentSettings::read();
  // Must precede the next statement, which moves `settings` into the context.
  std::shared_ptr<SegmentCacheRegistry> registry = SegmentCacheRegistry::from_settings(settings, env.file_system());
  return std::make_shared<const EngineContext>(
      EngineContext{env, loop, std::move(settings), dispatch.results(), std::move(registry)});
}

}  // namespace

Engine::Engine(MessageDispatch& dispatch, Platform::Env& env, boost::asio::io_context& loop, Handlers handlers)
    : dispatch_(dispatch), context_(make_context(dispatch, env, loop)) {
  // The context already exists here, so a throw while making it leaves the previous loop running.
  if (boost::asio::io_context* previous = dispatch_.event_loop()) previous->stop();
  dispatch_.attach(context_);
  if (handlers == Handlers::kAll)
    register_named_handlers(dispatch_, context_);
  else
    register_session_handlers(dispatch_, context_);
}

Engine::~Engine() {
  // Before the joins, which would otherwise wait forever on bodies still running the loop.
  context_->loop.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  dispatch_.reset();
  // The caches go now, after the sessions that used them and while logging
  // still runs; a session a pending handler still holds keeps the registry.
  context_->cache_registry->clear();
}

void Engine::start_threads(int count, const std::function<void()>& body) {
  // Each thread gets its own copy of `body`. Calls add up: counts 2 and 3 leave five threads to
  // join, while zero or less starts none.
  for (int i = 0; i < count; ++i) threads_.emplace_back(body);
}

}  // namespace Vantrel
