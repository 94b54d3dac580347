// keldrin: the privileged helper. Serves its socket (handed over by systemd,
// or made at --socket PATH) until SIGTERM, SIGINT or SIGHUP.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "keldrin/EmbeddedPlists.h"
#include "keldrin/HelperConfig.h"
#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"
#include "keldrin/HelperServer.h"
#include "platform/env/Env.h"
#include "platform/launch/LaunchJob.h"
#include "platform/syslog/SystemLog.h"

namespace {

constexpr const char* kUsage =
    "usage: keldrin [--socket PATH] [--config PATH] [--allow-unowned-config]\n"
    "               [--print-info-plist | --print-launchd-plist]\n"
    "  --socket PATH            make and serve PATH (mode 0660, the helper's group)\n"
    "                           instead of the socket handed over by systemd\n"
    "  --config PATH            configuration file (default /etc/keldrin/keldrin.conf)\n"
    "  --allow-unowned-config   accept a configuration not owned by root (tests only)\n"
    "  --print-info-plist       print the information property list kept in the program\n"
    "  --print-launchd-plist    print the launchd property list kept in the program\n"
    "  -h, --help               print this help and exit\n";

// Reports a start-up failure on stderr and in the log, and returns 1 so that main can return the
// result directly. The text goes through "%s" because it may hold a path, whose percent signs must
// not be read as format directives.
int fail(const std::string& text) {
  std::cerr << "keldrin: " << text << "\n";
  Vantrel::Keldrin::helperLog(Vantrel::Keldrin::HelperLogLevel::kNotice, "%s", text.c_str());
  return 1;
}

// The socket systemd handed over, or -1.
int checked_in_socket(Vantrel::Platform::Env& platform) {
  // A check-in that fails or brings no sockets gives -1, which main treats as a fatal error.
  auto reply = platform.launch_job()->check_in("CheckIn");
  if (!reply || reply->error != 0 || !reply->sockets) return -1;
  int chosen = -1;
  for (const auto& [name, fds] : *reply->sockets) {
    for (int fd : fds) {
      // Keeps the first descriptor listed under the service name, or under the only name there is,
      // and closes the rest. One name with descriptors 5 and 6 keeps 5 and closes 6; two names
      // that both differ from the service name leave nothing chosen, and the result is -1.
      if (chosen < 0 && (name == Vantrel::Keldrin::kHelperServiceName || reply->sockets->size() == 1)) {
        chosen = fd;
      } else {
        Vantrel::Platform::close_descriptor(fd);
      }
    }
  }
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Vantrel::Keldrin;
  std::string socket_path;
  std::string config_path = kDefaultConfigPath;
  bool config_given = false;
  bool allow_unowned = false;
  // The print and help options act as soon as they are reached, so arguments after them are not
  // examined and no configuration is loaded.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--print-info-plist") {
      std::cout << embedded_info_plist();
      return 0;
    } else if (arg == "--print-launchd-plist") {
      std::cout << embedded_launchd_plist();
      return 0;
    } else if (arg == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (arg == "--config" && i + 1 < argc) {
      config_path = argv[++i];
      config_given = true;
    } else if (arg == "--allow-unowned-config") {
      allow_unowned = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << kUsage << "keldrin: bad argument: " << arg << "\n";
      return 2;
    }
  }

  Vantrel::Platform::system_log_open("keldrin");
  // Both flags are inverted options: the second is true unless --allow-unowned-config was given,
  // the third is true only while the path is still the default.
  ConfigResult loaded = load_helper_config(config_path, !allow_unowned, !config_given);
  if (!loaded.config) return fail(loaded.error);

  // Signals are taken by sigwait below; every thread started later inherits
  // the mask, and children get a clean one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // This has to come before the server starts its threads, or one of them could take the signal
  // instead of sigwait. A blocked signal stays pending, so a SIGTERM that arrives during the
  // remaining setup is not lost and ends the wait below as soon as it is reached.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Vantrel::Platform::Env& platform = Vantrel::Platform::Env::host();
  HelperEnvironment env(platform);
  // The group lookup below and the server both work from env, so the loaded configuration must be
  // in place first.
  env.config = *loaded.config;

  int listen_fd = -1;
  if (socket_path.empty()) {
    listen_fd = checked_in_socket(platform);
    if (listen_fd < 0) return fail("Failed to create service.");
  } else {
    auto made = Vantrel::Platform::listen_unix_socket(socket_path, 128);
    if (made.fd < 0) return fail("Failed to create service. " + socket_path + ": " + Vantrel::Platform::error_text(made.error));
    listen_fd = made.fd;
    auto group = env.users->group_id(env.config.group);
    // A uid of -1 leaves the owner unchanged. When the group is unknown, chown is skipped and the
    // socket keeps the group it was created with; when chown fails, the mode is not changed
    // either.
    if ((group && ::chown(socket_path.c_str(), static_cast<uid_t>(-1), *group) != 0) ||
        ::chmod(socket_path.c_str(), 0660) != 0) {
      Vantrel::Platform::close_descriptor(listen_fd);
      return fail("Failed to create service. " + socket_path + ": " + std::strerror(errno));
    }
  }

  helperLog(HelperLogLevel::kNotice, "Configuring connection event handler for helper");
  {
    // The inner block destroys the server before the socket file is unlinked, while env, declared
    // outside, outlives it.
    HelperServer server(listen_fd, env);
    server.start();
    int signal_number = 0;
    // The main thread sleeps here until one of the three blocked signals arrives; which one it was
    // makes no difference.
    sigwait(&stop_signals, &signal_number);
    server.stop();
  }
  // Only a socket made for --socket is unlinked; one handed over by systemd is left in place.
  if (!socket_path.empty()) ::unlink(socket_path.c_str());
  return 0;
}
