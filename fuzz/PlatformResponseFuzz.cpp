// Long-poll answers come from the network: taking the acknowledgement out of
// any body must neither throw nor crash, and what it takes must go into the
// next poll's URL as one query value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vantrel/net/PlatformNotificationsClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto id = Vantrel::PlatformNotificationsClient::notify_id_from_body(body);
  if (id) {
    const std::string base = Vantrel::PlatformNotificationsClient::build_base_url("vantrel.example", *id);
    const std::string url = Vantrel::PlatformNotificationsClient::build_url(base, *id);
    // Neither value may end the query or add a parameter.
    if (url.find('#') != std::string::npos || url.find('?') != url.rfind('?') ||
        url.find('&', url.find("&ack=") + 1) != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
