// The request dictionary of an HTTP request from a web page or tool. The
// input is cut at 0xFF bytes into path, query, body and header lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisvane/RequestDictionary.h"
#include "brisvane/RouteTable.h"
#include "base/PercentCoding.h"

// Builds one POST request from the input and turns it into a request dictionary under three
// routes. Each dictionary must hold "params" and "headers" as dictionaries, keep every query name,
// and come back equal from archiving and decoding; anything else aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts(4);
  std::size_t part = 0;
  for (char c : text) {
    // The bound keeps the index within the four parts: after three cuts, further 0xFF bytes stay
    // in the header text. The cast matters where char is signed, since 0xFF would then compare as
    // -1.
    if (static_cast<unsigned char>(c) == 0xFF && part < 3) {
      ++part;
      continue;
    }
    parts[part] += c;
  }
  Vantrel::HttpRequest request;
  request.method = "POST";
  request.path = Vantrel::percent_decode(parts[0], Vantrel::PercentMode::Path);
  request.query = Vantrel::parse_query(parts[1]);
  request.body = parts[2];
  request.url = "http://127.0.0.1:6427" + parts[0] + "?" + parts[1];
  std::size_t start = 0;
  while (start < parts[3].size()) {
    std::size_t end = parts[3].find('\n', start);
    if (end == std::string::npos) end = parts[3].size();
    const std::string line = parts[3].substr(start, end - start);
    const std::size_t colon = line.find(':');
    // A line without a colon becomes a name with an empty value, because substr(0, npos) takes it
    // whole. "a: b" keeps the blank before "b".
    request.headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1));
    start = end + 1;
  }

  // These names cover a path without an id, one ending in an id and one with an id in the middle.
  for (const char* name : {"getV1Projects:", "putV1Projects_:", "getV1Projects_Checkpoints:"}) {
    const Vantrel::Route route = Vantrel::route_for_selector_name(name);
    const Vantrel::Platform::PropertyList dictionary = Vantrel::request_dictionary(request, route.path_regex);
    const Vantrel::Platform::PropertyList* params = dictionary.find("params");
    const Vantrel::Platform::PropertyList* headers = dictionary.find("headers");
    if (!params || !params->is_dictionary() || !headers || !headers->is_dictionary()) std::abort();
    // Query names are always there (a later source only replaces values).
    for (const auto& [key, value] : request.query) {
      if (!params->find(key)) std::abort();
    }
    const std::optional<Vantrel::Platform::PropertyList> again =
        Vantrel::Platform::decode_archive(Vantrel::Platform::encode_archive(dictionary));
    if (!again || !(*again == dictionary)) std::abort();
  }
  return 0;
}
