#include "agent/VantrelDownstream.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "agent/GlobalMessageDispatch.h"
#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/utility/osx/LaunchUtils.h"

namespace {

using Vantrel::MessageDispatch;

// Inits not yet matched by a shutdown.
std::atomic<std::uint64_t> g_start_count{0};
// The logging set-up runs once per process; a set-up that throws leaves it
// unset so that the next init tries again.
std::once_flag g_logging_once;
// Made by the first init, dropped by the last shutdown. Only init and
// shutdown touch them, and those never run at the same time.
std::shared_ptr<boost::asio::io_service> g_engine_loop;
std::shared_ptr<std::thread> g_engine_thread;

void set_up_logging(const char* folder, const char* name, const char* system_config, const char* user_config) {
  std::call_once(g_logging_once, [&] {
    Log::install_system([&] {
      if (system_config || user_config) {
        return std::make_shared<Log::System>(folder, name, system_config ? system_config : "",
                                             user_config ? user_config : "",
                                             [](const char* line) { Vantrel::LaunchUtils::crash_reporter_log(line); });
      }
      return std::make_shared<Log::System>(folder, name, "", "", Log::System::LineCallback());
    });
  });
}

unsigned long long failure(const std::string& text) {
  return MessageDispatch::instance().results().create(500, text)->id;
}

}  // namespace

extern "C" {

unsigned long long vantrel_downstream_init(const char* log_folder, const char* log_name,
                                           const char* system_config_path, const char* user_config_path) {
  try {
    if (!log_folder || !log_name) return failure("vantrel_downstream_init: log folder and name are required");
    set_up_logging(log_folder, log_name, system_config_path, user_config_path);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  if (g_start_count.fetch_add(1) != 0) return 0;
  try {
    MessageDispatch& dispatch = MessageDispatch::instance();
    g_engine_loop = std::make_shared<boost::asio::io_service>();
    if (std::shared_ptr<boost::asio::io_service> previous = dispatch.event_loop()) previous->stop();
    dispatch.set_event_loop(g_engine_loop);
    dispatch.register_handler("auth", Vantrel::auth_handler);
    dispatch.register_handler("fetch", Vantrel::fetch_handler);
    dispatch.register_handler("release", Vantrel::release_handler);
    std::shared_ptr<boost::asio::io_service> loop = g_engine_loop;
    try {
      g_engine_thread = std::make_shared<std::thread>([loop] {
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
  MessageDispatch::instance().reset();
  if (g_engine_loop) g_engine_loop->stop();
  if (g_engine_thread && g_engine_thread->joinable()) g_engine_thread->join();
  g_engine_thread.reset();
  g_engine_loop.reset();
  return 0;
}

void vantrel_downstream_dispatch(const char* request, vantrel_downstream_callback callback, void* context) {
  if (!request) return;
  // The router never throws: a failing operation is answered with a 500 record.
  Vantrel::GlobalMessageDispatch::async_evaluate(std::string(request), [callback, context](unsigned long long id) {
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
