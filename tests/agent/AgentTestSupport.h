#pragma once
// Small pieces shared by the engine tests: folders and settings kept inside a
// temporary folder, and a file-size limit that stands in for a full disk.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <utility>

#include "agent/EngineContext.h"
#include "agent/MessageDispatch.h"
#include "agent/NamedHandlers.h"
#include "agent/SegmentCacheRegistry.h"
#include "platform/env/Env.h"
#include "platform/env/fake/FakeEnv.h"

namespace VantrelTest {

// Points the application, log and settings folders of `env` into `dir`, so
// that sessions, caches and settings never touch this machine's own.
inline void sandbox_agent_folders(Vantrel::Platform::FakeEnv& env, const std::filesystem::path& dir) {
  Vantrel::Platform::FolderRoots roots;
  roots.user_application_support = (dir / "support").string();
  roots.user_logs = (dir / "logs").string();
  roots.local_application_support = (dir / "local-support").string();
  roots.local_logs = (dir / "local-logs").string();
  std::filesystem::create_directories(roots.user_application_support);
  std::filesystem::create_directories(roots.local_application_support);
  env.set_folder_roots(roots);
  env.set_defaults_location({dir.string(), "test.settings"});
}

// A segment cache registry on this machine's file system with the default
// limit, nothing persisted and the default download limits.
inline std::shared_ptr<Vantrel::SegmentCacheRegistry> host_segment_registry() {
  return std::make_shared<Vantrel::SegmentCacheRegistry>(
      Vantrel::Platform::Env::host().file_system(), Vantrel::SegmentCacheRegistry::kDefaultLimit,
      Vantrel::SegmentCacheRegistry::PersistLimit(), Vantrel::SegmentCacheRegistry::DownloadLimits());
}

// An engine's context as the Engine makes it, on `loop` with `registry` and
// `settings`, in the current environment and with the dispatcher's results.
inline std::shared_ptr<const Vantrel::EngineContext> engine_context(
    boost::asio::io_context& loop, std::shared_ptr<Vantrel::SegmentCacheRegistry> registry,
    Vantrel::AgentSettings settings = {}) {
  return std::make_shared<const Vantrel::EngineContext>(
      Vantrel::EngineContext{Vantrel::Platform::Env::current(), loop, std::move(settings),
                             Vantrel::MessageDispatch::instance().results(), std::move(registry)});
}

// Attaches such an engine to `dispatch` and registers every named handler in it.
inline void attach_engine(Vantrel::MessageDispatch& dispatch, boost::asio::io_context& loop,
                          std::shared_ptr<Vantrel::SegmentCacheRegistry> registry,
                          Vantrel::AgentSettings settings = {}) {
  auto engine = engine_context(loop, std::move(registry), std::move(settings));
  Vantrel::register_named_handlers(dispatch, engine);
  dispatch.attach(std::move(engine));
}

// While alive, files of this process cannot grow beyond `bytes`: tests run as
// root, so this is how a full disk looks. Writes past it fail instead of
// raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
      ::signal(SIGXFSZ, old_handler_);
      throw std::runtime_error("setrlimit failed");
    }
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace VantrelTest
