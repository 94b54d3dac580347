/*
 * Converts text between UTF-8, UTF-16LE and UTF-32LE bytes and in-memory UTF-16, and turns file
 * URLs into paths. Incoming bytes become code units through the decoders, and encode_one does the
 * reverse, one character at a time, for both CFStringGetBytes and to_utf8. URLs keep their text
 * unparsed; file_path takes it apart only when a path is asked for, following the chain of bases
 * if told to. Each create call hands its caller one reference, and a URL holds one on its base for
 * as long as it lives.
 */
#include "platform/cfstring/CFString.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "base/PercentCoding.h"
#include "base/Utf8.h"

namespace Vantrel::Platform {

namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends one code point (at most U+10FFFF) as UTF-16.
void append_utf16(std::u16string& out, char32_t c) {
  // Code points above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits
  // 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

std::optional<std::u16string> utf16_from_utf8(const uint8_t* bytes, size_t count) {
  const auto points = Vantrel::decode_utf8(std::string_view(reinterpret_cast<const char*>(bytes), count));
  if (!points) return std::nullopt;
  std::u16string out;
  // Only a lower bound, since a code point can take two units.
  out.reserve(points->size());
  for (char32_t c : *points) append_utf16(out, c);
  return out;
}

std::optional<std::u16string> decode_utf32le(const uint8_t* bytes, size_t count) {
  if (count % 4 != 0) return std::nullopt;
  std::u16string out;
  for (size_t i = 0; i < count; i += 4) {
    // Each byte is widened to an unsigned 32-bit value before shifting; as a plain int, a top byte
    // of 0x80 or more would reach the sign bit. The bytes 00 F6 01 00 give U+1F600.
    const char32_t c = static_cast<char32_t>(bytes[i]) | static_cast<char32_t>(bytes[i + 1]) << 8 |
                 static_cast<char32_t>(bytes[i + 2]) << 16 | static_cast<char32_t>(bytes[i + 3]) << 24;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    append_utf16(out, c);
  }
  return out;
}

// Bytes of one character starting at `units[i]` in `encoding`; 0 when it
// cannot be converted. `consumed` is 1 or 2 code units.
size_t encode_one(const std::u16string& units, size_t i, size_t end, CFStringEncoding encoding, uint8_t out[4],
                  size_t& consumed) {
  char32_t c = units[i];
  consumed = 1;
  if (is_high_surrogate(c)) {
    // The pair must lie wholly before `end`. A range that stops between its two halves makes the
    // high one unconvertible, even though the low one follows in the string.
    if (i + 1 >= end || !is_low_surrogate(units[i + 1])) return 0;
    c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
    consumed = 2;
  } else if (is_low_surrogate(c)) {
    return 0;
  }
  switch (encoding) {
    case CFStringEncoding::UTF8:
      // The lead byte tells the length and each later byte carries six bits. U+00E9 becomes C3 A9,
      // U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80.
      if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
      }
      if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
      }
      if (c < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
      }
      out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      return 4;
    case CFStringEncoding::UTF16LE:
      // Copies the original units rather than splitting `c` again, so a pair gives four bytes and
      // any other character two.
      for (size_t k = 0; k < consumed; ++k) {
        out[2 * k] = static_cast<uint8_t>(units[i + k] & 0xFF);
        out[2 * k + 1] = static_cast<uint8_t>(units[i + k] >> 8);
      }
      return 2 * consumed;
    case CFStringEncoding::UTF32LE:
      for (size_t k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>((c >> (8 * k)) & 0xFF);
      return 4;
  }
  return 0;
}

std::string to_utf8(CFStringRef string) {
  std::string out;
  const std::u16string& units = string->units();
  uint8_t bytes[4];
  // `consumed` is at least 1 even when nothing could be encoded, so the loop moves past an
  // unpaired surrogate.
  for (size_t i = 0; i < units.size();) {
    size_t consumed = 1;
    const size_t n = encode_one(units, i, units.size(), CFStringEncoding::UTF8, bytes, consumed);
    out.append(reinterpret_cast<const char*>(bytes), n);  // unpaired surrogates dropped
    i += consumed;
  }
  return out;
}

// A scheme is letters, digits, "+", "-", "." before the first ":", starting
// with a letter.
std::string scheme_of(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Digits and the three signs are accepted only after the first character, so "1a:b" has no
    // scheme and is treated as a path.
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return "";
  }
  return text.substr(0, colon);
}

// The decoded path of a URL, or nullopt when it names no file.
std::optional<std::string> file_path(const CFURL& url, bool resolve) {
  const std::string& text = url.text();
  const std::string scheme = scheme_of(text);
  std::string path;
  if (!scheme.empty()) {
    if (scheme != "file" || text.compare(0, 7, "file://") != 0) return std::nullopt;
    const size_t slash = text.find('/', 7);  // skip an authority such as "localhost"
    if (slash == std::string::npos) return std::nullopt;
    path = percent_decode(std::string_view(text).substr(slash), PercentMode::Path);
  } else {
    path = percent_decode(text, PercentMode::Path);
    // Only a relative path uses the base. Without one, or when not asked to resolve, the path is
    // returned still relative.
    if (resolve && url.base() && (path.empty() || path[0] != '/')) {
      const std::optional<std::string> base = file_path(*url.base(), true);
      if (!base) return std::nullopt;
      // The recursive call has already removed trailing slashes, except for the root, so "/tmp"
      // needs one added while "/" must not get a second. The base counts as a folder: "/tmp/x" and
      // "a" give "/tmp/x/a".
      const std::string dir = base->empty() || base->back() == '/' ? *base : *base + "/";
      path = dir + path;
    }
  }
  // A decoded zero byte would cut the name short at every system call.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void CFRetain(const CFType* object) {
  // Relaxed order is enough here: the caller already holds a reference, so the object cannot
  // disappear during the call.
  if (object) object->references_.fetch_add(1, std::memory_order_relaxed);
}

void CFRelease(const CFType* object) {
  // Acquire-release order makes what other threads did with the object visible before the last
  // holder deletes it. The virtual destructor then runs the derived class's cleanup.
  if (object->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFStringRef CFStringCreateWithBytes(const uint8_t* bytes, CFIndex count, CFStringEncoding encoding) {
  if (count < 0 || (count > 0 && !bytes)) return nullptr;
  std::optional<std::u16string> units;
  switch (encoding) {
    case CFStringEncoding::UTF8:
      units = utf16_from_utf8(bytes, static_cast<size_t>(count));
      break;
    case CFStringEncoding::UTF32LE:
      units = decode_utf32le(bytes, static_cast<size_t>(count));
      break;
    case CFStringEncoding::UTF16LE:
      if (count % 2 != 0) return nullptr;
      // The optional must hold a value even for zero bytes, or the check below would return null
      // instead of an empty string. Units are taken unchecked, so unpaired surrogates survive.
      units.emplace();
      for (CFIndex i = 0; i < count; i += 2) units->push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
      break;
  }
  if (!units) return nullptr;
  return new CFString(std::move(*units));
}

CFStringRef CFStringCreateWithCharacters(const char16_t* units, CFIndex count) {
  if (count < 0 || (count > 0 && !units)) return nullptr;
  return new CFString(std::u16string(units, static_cast<size_t>(count)));
}

CFIndex CFStringGetLength(CFStringRef string) { return static_cast<CFIndex>(string->units().size()); }

CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, uint8_t loss_byte,
                         bool /*external_representation*/, uint8_t* buffer, CFIndex max_bytes,
                         CFIndex* used_bytes) {
  const std::u16string& units = string->units();
  CFIndex converted = 0;
  CFIndex used = 0;
  // With a negative location or length the loop is skipped, and both the result and the byte count
  // are 0.
  if (range.location >= 0 && range.length >= 0 &&
      static_cast<size_t>(range.location + range.length) <= units.size()) {
    const size_t end = static_cast<size_t>(range.location + range.length);
    size_t i = static_cast<size_t>(range.location);
    uint8_t bytes[4];
    while (i < end) {
      size_t consumed = 1;
      size_t n = encode_one(units, i, end, encoding, bytes, consumed);
      if (n == 0) {
        // A nonzero loss byte stands in as a single byte for the one unit that failed, and
        // conversion goes on after it.
        if (loss_byte == 0) break;
        bytes[0] = loss_byte;
        n = 1;
      }
      if (buffer) {
        // A character is written whole or not at all. With room for 4 bytes, U+00E9 then U+20AC in
        // UTF-8 stores 2 bytes and reports one unit.
        if (used + static_cast<CFIndex>(n) > max_bytes) break;
        std::memcpy(buffer + used, bytes, n);
      }
      used += static_cast<CFIndex>(n);
      converted += static_cast<CFIndex>(consumed);
      i += consumed;
    }
  }
  if (used_bytes) *used_bytes = used;
  return converted;
}

CFURL::CFURL(std::string text, CFURLRef base) : text_(std::move(text)), base_(base) { CFRetain(base_); }

CFURL::~CFURL() {
  // CFRelease does not accept null, unlike CFRetain in the constructor. This may free the base,
  // and its own base in turn.
  if (base_) CFRelease(base_);
}

CFURLRef CFURLCreateWithFileSystemPath(CFStringRef path, bool is_directory, CFURLRef base) {
  if (!path) return nullptr;
  std::string text = to_utf8(path);
  if (is_directory && (text.empty() || text.back() != '/')) text += '/';
  // An absolute path needs no base, so `base` is not retained here.
  if (!text.empty() && text[0] == '/') return new CFURL("file://" + percent_encode_path(text), nullptr);
  return new CFURL(percent_encode_path(text), base);
}

CFURLRef CFURLCreateWithString(CFStringRef text, CFURLRef base) {
  if (!text) return nullptr;
  return new CFURL(to_utf8(text), base);
}

bool CFURLGetFileSystemRepresentation(CFURLRef url, bool resolve_against_base, uint8_t* buffer, CFIndex max_bytes) {
  if (!url || !buffer) return false;
  const std::optional<std::string> path = file_path(*url, resolve_against_base);
  if (!path || static_cast<CFIndex>(path->size()) + 1 > max_bytes) return false;
  // The extra byte is the terminator. file_path refuses paths with an embedded zero byte, so a C
  // reader sees the whole name.
  std::memcpy(buffer, path->c_str(), path->size() + 1);
  return true;
}

}  // namespace Vantrel::Platform
