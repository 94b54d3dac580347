/*
 * Converts messages to and from the big-endian wire format. encode_frame checks each rule while it
 * appends entries and throws on a breach, whereas decode_payload reports bad input through empty
 * optionals, since its bytes come from a peer. Both sides depend on the same type tags, and Reader
 * keeps the decoder within the payload. The typed getters then read the decoded dictionary.
 */
#include "keldrin/HelperMessage.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "keldrin/HelperProtocol.h"

namespace Vantrel::Keldrin {
namespace {

// Each tag is the alternative's index in HelperValue plus one; encode_frame computes it that way,
// so reordering the variant changes the wire format.
enum Type : unsigned char { kString = 1, kInt64 = 2, kBool = 3, kDouble = 4 };

// Writes the lowest `bytes` bytes of the value, highest first: 258 in 2 bytes becomes 0x01 0x02.
// Higher bits are lost, so callers check ranges first.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// A cursor over the payload; every read checks the remaining length.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool number(std::uint64_t& value, std::size_t count) {
    // at_ never exceeds the size, so the subtraction cannot wrap, while at_ + count could for a
    // huge count.
    if (bytes_.size() - at_ < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // The cast stops a byte of 0x80 or more from being sign-extended over the bytes already
      // gathered.
      value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    }
    at_ += count;
    return true;
  }
  bool text(std::string& value, std::size_t count) {
    if (bytes_.size() - at_ < count) return false;
    value.assign(bytes_.substr(at_, count));
    at_ += count;
    // A NUL makes the read fail even though the cursor has moved on; the decoder gives up at that
    // point.
    return value.find('\0') == std::string::npos;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  // A view, so the payload must outlive the reader.
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Returns a copy; an absent key and a value of another type both give nullopt.
template <typename T>
std::optional<T> get(const HelperDictionary& values, const char* key) {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&found->second)) return *value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get_string(const HelperDictionary& values, const char* key) {
  return get<std::string>(values, key);
}
std::optional<std::int64_t> get_int64(const HelperDictionary& values, const char* key) {
  return get<std::int64_t>(values, key);
}
std::optional<bool> get_bool(const HelperDictionary& values, const char* key) {
  return get<bool>(values, key);
}
std::optional<double> get_double(const HelperDictionary& values, const char* key) {
  return get<double>(values, key);
}

std::string encode_frame(const HelperMessage& message) {
  // The count field has 16 bits, so 65535 keys are the most it can hold.
  if (message.values.size() > std::numeric_limits<std::uint16_t>::max()) {
    throw std::invalid_argument("too many keys");
  }
  std::string payload;
  put(payload, message.request_id, 8);
  put(payload, message.values.size(), 2);
  for (const auto& [key, value] : message.values) {
    if (key.size() > std::numeric_limits<std::uint16_t>::max() || key.find('\0') != std::string::npos) {
      throw std::invalid_argument("bad key");
    }
    // An int64 has index 1 and is written as tag 2.
    put(payload, value.index() + 1, 1);
    put(payload, key.size(), 2);
    payload += key;
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (text->find('\0') != std::string::npos || text->size() > kMaxFrameBytes) {
        throw std::invalid_argument("bad string value");
      }
      put(payload, text->size(), 4);
      payload += *text;
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      put(payload, static_cast<std::uint64_t>(*number), 8);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      put(payload, *flag ? 1 : 0, 1);
    } else {
      put(payload, std::bit_cast<std::uint64_t>(std::get<double>(value)), 8);
    }
  }
  // The limit covers the payload alone; the 4 prefix bytes come on top.
  if (payload.size() > kMaxFrameBytes) throw std::invalid_argument("message too large");
  std::string frame;
  put(frame, payload.size(), 4);
  return frame + payload;
}

DecodedPayload decode_payload(std::string_view payload) {
  DecodedPayload decoded;
  if (payload.size() > kMaxFrameBytes) return decoded;
  Reader reader(payload);
  std::uint64_t id = 0;
  if (!reader.number(id, 8)) return decoded;
  // Set before the rest is read, so that a malformed request can still be answered under its id.
  decoded.request_id = id;
  std::uint64_t count = 0;
  if (!reader.number(count, 2)) return decoded;
  // Filled locally and moved out only at the end, so a failure midway exposes no partial
  // dictionary.
  HelperDictionary values;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t type = 0;
    std::uint64_t key_length = 0;
    std::string key;
    if (!reader.number(type, 1) || !reader.number(key_length, 2) || !reader.text(key, key_length)) {
      return decoded;
    }
    HelperValue value;
    std::uint64_t raw = 0;
    switch (type) {
      case kString: {
        std::string text;
        if (!reader.number(raw, 4) || !reader.text(text, raw)) return decoded;
        value = std::move(text);
        break;
      }
      case kInt64:
        if (!reader.number(raw, 8)) return decoded;
        value = static_cast<std::int64_t>(raw);
        break;
      case kBool:
        // Only 0 and 1 are booleans; any other byte spoils the whole payload.
        if (!reader.number(raw, 1) || raw > 1) return decoded;
        value = raw == 1;
        break;
      case kDouble:
        if (!reader.number(raw, 8)) return decoded;
        value = std::bit_cast<double>(raw);
        break;
      default:
        return decoded;
    }
    if (!values.emplace(std::move(key), std::move(value)).second) return decoded;  // duplicate key
  }
  // Bytes left over after the last entry make the payload malformed.
  if (!reader.done()) return decoded;
  decoded.values = std::move(values);
  return decoded;
}

// Prefix 00 00 01 02 gives 258. The result is not checked against kMaxFrameBytes; the caller must
// do that before waiting for that many bytes.
std::uint32_t frame_length(const unsigned char prefix[4]) {
  return (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
         (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
}

}  // namespace Vantrel::Keldrin
