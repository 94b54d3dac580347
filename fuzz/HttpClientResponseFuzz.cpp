// Response header lines come straight from servers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vantrel/net/HttpClientResponse.h"

// Feeds the input line by line to the header callback, then whole to the body callback, on one
// shared response. It traps when a newline-ended line is not reported as fully consumed or the
// stored body differs in size from the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vantrel::Net::HttpClientResponse response;
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') {
      std::string line(text + start, i + 1 - start);
      if (Vantrel::Net::HttpClientResponse::on_header_line(line.data(), 1, line.size(), &response) !=
          line.size())
        __builtin_trap();
      start = i + 1;
    }
  }
  // The tail after the last newline may be empty; its return value is not checked.
  std::string rest(text + start, size - start);
  Vantrel::Net::HttpClientResponse::on_header_line(rest.data(), 1, rest.size(), &response);
  std::string body(text, size);
  Vantrel::Net::HttpClientResponse::on_body_data(body.data(), 1, body.size(), &response);
  if (response.body.size() != size) __builtin_trap();
  return 0;
}
