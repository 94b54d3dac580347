// Idle-sleep holds as logind inhibitor locks: Inhibit("idle", who, why,
// "block") hands back a file descriptor, and the lock lasts until every copy
// of it is closed.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <map>

#include "platform/power/linux/LogindSleepInhibitor.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {
namespace {

class LogindSleepInhibitor : public SleepInhibitor {
 public:
  ~LogindSleepInhibitor() override {
    for (const auto& [id, fd] : holds_) ::close(fd);
  }

  uint32_t acquire(const std::optional<std::string>& reason) override {
    const int fd = take_lock(reason ? reason->c_str() : "");
    if (fd < 0) return 0;
    MutexLock lock(mutex_);
    uint32_t id = ++last_id_;
    if (id == 0) id = ++last_id_;  // 0 means refused
    holds_[id] = fd;
    return id;
  }

  void release(uint32_t id) override {
    int fd = -1;
    {
      MutexLock lock(mutex_);
      auto it = holds_.find(id);
      if (it == holds_.end()) return;
      fd = it->second;
      holds_.erase(it);
    }
    ::close(fd);
  }

 private:
  // Our own copy of the lock's descriptor, or -1.
  static int take_lock(const char* why) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return -1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int own = -1;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle", "Vantrel", why,
                           "block") >= 0) {
      int fd = -1;
      // The reply owns its descriptor: keep a duplicate.
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return own;
  }

  Mutex mutex_;  // a leaf
  uint32_t last_id_ GUARDED_BY(mutex_) = 0;
  std::map<uint32_t, int> holds_ GUARDED_BY(mutex_);
};

}  // namespace

std::shared_ptr<SleepInhibitor> make_logind_sleep_inhibitor() { return std::make_shared<LogindSleepInhibitor>(); }

}  // namespace Vantrel::Platform
