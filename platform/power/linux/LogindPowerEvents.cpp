// Power notices from systemd-logind: PrepareForSleep(true) before a sleep,
// PrepareForSleep(false) after the wake. A "delay" inhibitor lock, taken at
// start and again after every wake, holds the sleep back until the agent has
// allowed it (or logind's InhibitDelayMaxSec runs out).
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <atomic>
#include <thread>

#include "platform/power/linux/LogindPowerEvents.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {
namespace {

const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";

// One thread serves the bus and calls the handler. allow_power_change() may come from inside the
// handler or from another thread, so mutex_ covers the lock descriptor and the arguments. The bus,
// the handler and the stop descriptor go without it: they are set before the thread starts and
// cleared after it is joined.
class LogindPowerEvents : public PowerEvents {
 public:
  ~LogindPowerEvents() override { stop(); }

  // Returns true even when the bus, the match or the eventfd is unavailable; no thread runs then,
  // so the handler is not called. stop() comes first so that a second start() replaces the earlier
  // registration.
  bool start(Handler handler) override {
    stop();
    handler_ = std::move(handler);
    if (sd_bus_open_system(&bus_) < 0) {
      bus_ = nullptr;  // no system bus: no notices
      return true;
    }
    if (sd_bus_match_signal(bus_, &slot_, kService, kPath, kManager, "PrepareForSleep",
                            &LogindPowerEvents::on_prepare_for_sleep, this) < 0) {
      close_bus();
      return true;
    }
    // Done before the thread starts, because an sd-bus connection must not be used by two threads
    // at once.
    take_inhibitor();
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
      close_bus();
      return true;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  // The eventfd wakes serve() out of poll(), and only after the join are the descriptor, the bus
  // and the handler it uses taken away. Call it from a thread other than the handler's, since it
  // waits for that one to end.
  void stop() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (stop_fd_ >= 0) {
      ::close(stop_fd_);
      stop_fd_ = -1;
    }
    close_bus();
    release_inhibitor();
    handler_ = nullptr;
  }

  void allow_power_change(intptr_t argument) override {
    MutexLock lock(mutex_);
    // Only the latest sleep can be allowed: after notices 4 and 5, allowing 4 leaves the lock
    // held. 0 means that nothing is pending.
    if (argument == 0 || argument != pending_argument_) return;
    pending_argument_ = 0;
    if (inhibitor_fd_ >= 0) {
      ::close(inhibitor_fd_);  // closing the lock lets the sleep go ahead
      inhibitor_fd_ = -1;
    }
  }

 private:
  static int on_prepare_for_sleep(sd_bus_message* message, void* context, sd_bus_error*) {
    auto* self = static_cast<LogindPowerEvents*>(context);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping) {
      intptr_t argument;
      {
        MutexLock lock(self->mutex_);
        argument = ++self->last_argument_;
        self->pending_argument_ = argument;
      }
      // mutex_ is free again here, so the handler may allow the sleep before it returns.
      self->handler_(PowerMessage::SystemWillSleep, argument);
    } else {
      // Left to serve(), which makes the blocking Inhibit call once sd_bus_process() has returned,
      // not from within its callback.
      self->retake_inhibitor_ = true;
      self->handler_(PowerMessage::SystemWillPowerOn, 0);
    }
    return 0;
  }

  void serve() {
    for (;;) {
      int r;
      // Drained before polling: messages already read into the connection's own queue would not
      // make its descriptor readable.
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) return;  // bus gone: no more notices
      if (retake_inhibitor_) {
        retake_inhibitor_ = false;
        take_inhibitor();
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                       {stop_fd_, POLLIN, 0}};
      int timeout_ms = -1;
      uint64_t deadline = UINT64_MAX;  // absolute, CLOCK_MONOTONIC
      if (sd_bus_get_timeout(bus_, &deadline) >= 0 && deadline != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
        const uint64_t wait_us = deadline > now_us ? deadline - now_us : 0;
        // Rounded up, so 1500 us left waits 2 ms and poll() does not wake just short of the
        // deadline. The cap of one minute keeps the value within int; the next round works out
        // what remains.
        timeout_ms = static_cast<int>(std::min<uint64_t>((wait_us + 999) / 1000, 60000));
      }
      if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
    }
  }

  void take_inhibitor() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, kService, kPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                           "Ostrevan", "Pausing transfers before sleep", "delay") >= 0) {
      int fd = -1;
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
        // The reply closes its descriptor when it is unreferenced below, so the lock must live on
        // in a duplicate. The minimum of 3 keeps that clear of the standard streams.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        MutexLock lock(mutex_);
        if (inhibitor_fd_ >= 0) ::close(inhibitor_fd_);
        inhibitor_fd_ = own;
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }

  void release_inhibitor() {
    MutexLock lock(mutex_);
    pending_argument_ = 0;
    if (inhibitor_fd_ >= 0) {
      ::close(inhibitor_fd_);
      inhibitor_fd_ = -1;
    }
  }

  void close_bus() {
    // Both unref calls return null, so a repeated close_bus() does nothing.
    slot_ = sd_bus_slot_unref(slot_);
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  }

  Handler handler_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  int stop_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> retake_inhibitor_{false};

  Mutex mutex_;  // a leaf lock
  int inhibitor_fd_ GUARDED_BY(mutex_) = -1;
  intptr_t pending_argument_ GUARDED_BY(mutex_) = 0;
  intptr_t last_argument_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

std::unique_ptr<PowerEvents> make_logind_power_events() { return std::make_unique<LogindPowerEvents>(); }

}  // namespace Vantrel::Platform
