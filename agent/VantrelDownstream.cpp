#include "agent/VantrelDownstream.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "agent/Engine.h"
#include "agent/GlobalMessageDispatch.h"
#include "agent/MessageDispatch.h"
#include "platform/env/Env.h"

namespace {

using Vantrel::MessageDispatch;

// Inits not yet matched by a shutdown.
std::atomic<std::uint64_t> g_start_count{0};
// The engine and the loop it borrows; the loop is declared first so that it
// goes after the engine (which stops it and joins its thread).
struct EngineRun {
  boost::asio::io_context loop;
  std::optional<Vantrel::Engine> engine;
};

// Made by the first init, destroyed by the last shutdown; only init and
// shutdown touch it, and those never run at the same time. A plain pointer,
// so that nothing runs at exit.
EngineRun* g_engine = nullptr;

unsigned long long failure(const std::string& text) {
  return MessageDispatch::instance().results().create(500, text)->id;
}

}  // namespace

extern "C" {

unsigned long long vantrel_downstream_init(const char* log_folder, const char* log_name,
                                           const char* system_config_path, const char* user_config_path) {
  try {
    if (!log_folder || !log_name) return failure("vantrel_downstream_init: log folder and name are required");
    Vantrel::set_up_engine_logging(Vantrel::Platform::Env::current(), log_folder, log_name, system_config_path,
                                   user_config_path);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  if (g_start_count.fetch_add(1) != 0) return 0;
  try {
    g_engine = new EngineRun();
    g_engine->engine.emplace(MessageDispatch::instance(), Vantrel::Platform::Env::current(), g_engine->loop,
                             Vantrel::Engine::Handlers::kSession);
    try {
      g_engine->engine->start_threads(1, [loop = &g_engine->loop] {
        auto guard = boost::asio::make_work_guard(*loop);
        loop->run();
      });
    } catch (const std::system_error&) {
      return failure("thread constructor failed");
    }
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  return 0;
}

unsigned long long vantrel_downstream_shutdown(void* /*unused*/) {
  std::uint64_t count = g_start_count.load();
  do {
    if (count == 0) return 0;
  } while (!g_start_count.compare_exchange_weak(count, count - 1));
  if (count != 1) return 0;
  delete g_engine;
  g_engine = nullptr;
  return 0;
}

void vantrel_downstream_dispatch(const char* request, vantrel_downstream_callback callback, void* context) {
  if (!request) return;
  // The router never throws: a failing operation is answered with a 500 record.
  Vantrel::GlobalMessageDispatch::async_evaluate(MessageDispatch::instance(), std::string(request),
                                                 [callback, context](unsigned long long id) {
                                                   if (callback) callback(id, context);
                                                 });
}

const char* vantrel_downstream_result_json(unsigned long long result_id) {
  auto record = MessageDispatch::instance().results().get(result_id);
  return record ? record->json.c_str() : "{}";
}

int vantrel_downstream_result_status(unsigned long long result_id) {
  auto record = MessageDispatch::instance().results().get(result_id);
  return record ? record->status : 0;
}

const char* vantrel_downstream_result_format_string(unsigned long long result_id) {
  auto record = MessageDispatch::instance().results().get(result_id);
  return record ? record->format_string.c_str() : "";
}

unsigned int vantrel_downstream_result_param_count(unsigned long long result_id) {
  auto record = MessageDispatch::instance().results().get(result_id);
  return record ? static_cast<unsigned int>(record->params.size()) : 0;
}

const char* vantrel_downstream_result_param(unsigned long long result_id, int index) {
  auto record = MessageDispatch::instance().results().get(result_id);
  const auto position = static_cast<unsigned int>(index);
  if (!record || position >= record->params.size()) return "";
  return record->params[position].c_str();
}

void vantrel_downstream_result_release(unsigned long long result_id) {
  MessageDispatch::instance().results().release(result_id);
}

}  // extern "C"
