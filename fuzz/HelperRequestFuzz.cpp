// The helper's request decoder on arbitrary payloads: it never crashes, a
// decoded request survives encoding and decoding again unchanged, and the
// dispatcher's name lookup, path placement and progress parsing accept
// whatever texts come out of it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keldrin/HelperDispatch.h"
#include "keldrin/InstallerProgress.h"
#include "keldrin/PathPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Vantrel::Keldrin;
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  DecodedPayload decoded = decode_payload(payload);
  if (!decoded.values) return 0;
  if (!decoded.request_id) std::abort();

  std::string frame = encode_frame(HelperMessage{*decoded.request_id, *decoded.values});
  DecodedPayload again = decode_payload(std::string_view(frame).substr(4));
  if (!again.values || *again.request_id != *decoded.request_id ||
      encode_frame(HelperMessage{*again.request_id, *again.values}) != frame) {
    std::abort();
  }

  (void)requested_operation(*decoded.values);
  for (const auto& [key, value] : *decoded.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (auto placed = place_below_roots(*text, {"/opt", "/usr/lib/vst3"})) {
        if (placed->relative.empty() || !is_clean_absolute_path("/" + placed->relative)) std::abort();
      }
      if (auto fraction = parse_progress_piece(*text)) {
        if (!(*fraction >= 0.0 && *fraction <= 1.0)) std::abort();
      }
    }
  }
  return 0;
}
