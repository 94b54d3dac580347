#pragma once
// The helper's wire format: a typed dictionary with a 64-bit request id,
// framed by a 4-byte big-endian payload length.
//
//   frame   = length:u32 payload                 (length <= kMaxFrameBytes)
//   payload = request_id:u64 count:u16 entry*count
//   entry   = type:u8 key_length:u16 key value
//   value   = string: length:u32 bytes | int64: 8 bytes | bool: 1 byte (0 or 1)
//           | double: 8 bytes (IEEE 754)
// All integers are big-endian. Keys and strings must not hold NUL; a key
// appears at most once. Pure functions: callable from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Vantrel::Keldrin {

using HelperValue = std::variant<std::string, std::int64_t, bool, double>;
using HelperDictionary = std::map<std::string, HelperValue>;

struct HelperMessage {
  std::uint64_t request_id = 0;
  HelperDictionary values;
};

// A value of another type than asked for counts as missing.
std::optional<std::string> get_string(const HelperDictionary& values, const char* key);
std::optional<std::int64_t> get_int64(const HelperDictionary& values, const char* key);
std::optional<bool> get_bool(const HelperDictionary& values, const char* key);
std::optional<double> get_double(const HelperDictionary& values, const char* key);

// The whole frame, length prefix included. Throws std::invalid_argument when
// the message breaks a rule above (NUL in a text, too big, too many keys).
std::string encode_frame(const HelperMessage& message);

// Outcome of decoding one payload.
struct DecodedPayload {
  // Set when at least the request id could be read, even if the rest is bad.
  std::optional<std::uint64_t> request_id;
  // Set only when the whole payload is well-formed.
  std::optional<HelperDictionary> values;
};

// Decodes a payload (the bytes after the length prefix). Never throws.
DecodedPayload decode_payload(std::string_view payload);

// Reads the payload length from a 4-byte prefix.
std::uint32_t frame_length(const unsigned char prefix[4]);

}  // namespace Vantrel::Keldrin
