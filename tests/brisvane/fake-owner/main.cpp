// brisvane-fake-owner: stands in for the menu-bar application's session so
// that the REST bridge can be run and tried by hand. It holds the
// application's single-instance lock (so the bridge does not try to start
// it), answers every forwarded request as the options say and prints one
// line per request. Ends on Ctrl-C or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>


#include "brisvane/JsonConversion.h"
#include "base/JsonText.h"
#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "platform/env/Env.h"
#include "platform/messageport/MessagePort.h"
#include "tests/support/FakeSessionOwner.h"

namespace {

const char* const kUsage =
    "usage: brisvane-fake-owner [--delay-ms N] [--status N] [--cookie ID | --clear-cookie]\n"
    "                           [--body JSON] [--silent] [--garbage] [--twice] [--no-app-lock]\n"
    "       brisvane-fake-owner --help\n";

}  // namespace

int main(int argc, char** argv) {
  using VantrelTest::OwnerReply;
  using VantrelTest::PropertyList;
  OwnerReply reply;
  bool app_lock = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--delay-ms") {
      reply.delay = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (arg == "--status") {
      reply.status = PropertyList::integer(std::atoi(value().c_str()));
    } else if (arg == "--cookie") {
      reply.session_id = PropertyList::string(value());
    } else if (arg == "--clear-cookie") {
      reply.session_id = PropertyList::null();
    } else if (arg == "--body") {
      std::optional<Json::Value> body = Vantrel::parse_json(value(), Vantrel::JsonParseMode::Relaxed);
      if (!body) {
        std::cerr << "--body is not JSON\n";
        return 2;
      }
      reply.body = Vantrel::json_to_property_list(*body);
    } else if (arg == "--silent") {
      reply.silent = true;
    } else if (arg == "--garbage") {
      reply.garbage = true;
    } else if (arg == "--twice") {
      reply.copies = 2;
    } else if (arg == "--no-app-lock") {
      app_lock = false;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<Vantrel::Platform::SingleInstanceLock> lock;
  if (app_lock) {
    std::string error;
    lock = Vantrel::Platform::acquire_single_instance_lock("com.Vantrel.Vantrel2", "", &error);
    if (!lock) std::cerr << "application lock not taken: " << error << "\n";
  }
  VantrelTest::FakeSessionOwner owner(Vantrel::Platform::Env::host().message_ports());
  if (!owner.listening()) {
    std::cerr << "cannot listen on com.vantrel.port.vantrel2\n";
    return 1;
  }
  owner.set_script([reply](const VantrelTest::OwnerRequest& request) {
    std::string params = "{}";
    if (auto json = Vantrel::property_list_to_json(request.params())) params = Vantrel::compact_json_utf8(*json);
    std::printf("%d %s %s %s\n", request.message_id, request.selector().c_str(), request.url().c_str(), params.c_str());
    std::fflush(stdout);
    return reply;
  });
  std::printf("listening on com.vantrel.port.vantrel2\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  return 0;
}
