#pragma once
// The engine's start and stop, owned by one object. An Engine reads the
// settings, makes the segment cache registry from them and hands its context
// (the environment, the event loop its owner runs, the settings, the
// dispatcher's results and the cache registry) to the dispatcher and the
// named handlers it registers, once; the threads it is asked to start run on
// that loop.
// Destroying it stops the loop, joins those threads, resets the dispatcher
// (sessions, handlers, waiting collectors) and empties the cache registry, in
// that order.
//
// The loop is borrowed: its owner creates it before the Engine and destroys
// it after, so that it outlives every session and thread that uses it.
//
// Not thread-safe: one Engine at a time, made and destroyed by one thread
// (the program's main thread, or whoever calls the engine's C entry points).
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "agent/EngineContext.h"

namespace boost::asio {
class io_context;
}

namespace Vantrel {

class MessageDispatch;
class SegmentCacheRegistry;

// Logging for the engine, set up once per process: a Log::System on `folder`
// / `name` with the two configuration files (either may be null), installed
// when none is; with a configuration file its lines also go to the crash
// reporter, and while `env` says a debugger is attached to standard output.
// A set-up that throws leaves it unset so that the next call tries again.
// REQUIRES: `folder` and `name` are not null.
void set_up_engine_logging(Platform::Env& env, const char* folder, const char* name, const char* system_config,
                           const char* user_config);

class Engine {
 public:
  // Which named handlers to register: the session handlers ("auth", "fetch",
  // "release"), or those and "set_prefs".
  enum class Handlers { kSession, kAll };

  // A loop installed earlier in `dispatch` is stopped. REQUIRES: `dispatch`,
  // `env` and `loop` outlive the Engine.
  Engine(MessageDispatch& dispatch, Platform::Env& env, boost::asio::io_context& loop, Handlers handlers);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs `body` on `count` new threads; they are joined when the Engine goes.
  // `body` must return once the loop is stopped and must not throw.
  void start_threads(int count, const std::function<void()>& body);

  boost::asio::io_context& loop() const { return context_->loop; }
  MessageDispatch& dispatch() const { return dispatch_; }
  const EngineContext& context() const { return *context_; }

 private:
  MessageDispatch& dispatch_;
  const std::shared_ptr<const EngineContext> context_;
  std::vector<std::thread> threads_;
};

}  // namespace Vantrel
