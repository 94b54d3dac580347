// URL text from servers and callers: parsing may throw only the documented
// exceptions, and the request factories never throw for any URL text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vantrel/net/HttpClientRequest.h"
#include "vantrel/net/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Vantrel::Net::Url url(text);
    if (url.host.size() > text.size() || url.path.size() > text.size()) __builtin_trap();
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  auto request = Vantrel::Net::HttpClientRequest::GET(text);
  if (request->url.url != text) __builtin_trap();
  std::string encoded;
  Vantrel::Net::UrlEncode(text, "?#", encoded);
  for (char c : encoded) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) __builtin_trap();
  }
  return 0;
}
