#pragma once
// A small stand-in for the system's reference-counted UTF-16 strings and file
// URLs, with the few calls the string conversions need. Objects are created
// with a reference count of one; the creator releases them with CFRelease.
//
// Objects are immutable; retain and release may be called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Vantrel::Platform {

class CFType {
 public:
  CFType() = default;
  virtual ~CFType() = default;
  CFType(const CFType&) = delete;
  CFType& operator=(const CFType&) = delete;

 private:
  friend void CFRetain(const CFType* object);
  friend void CFRelease(const CFType* object);
  mutable std::atomic<long> references_{1};
};

void CFRetain(const CFType* object);
// REQUIRES: `object` is not null and holds a reference of the caller.
void CFRelease(const CFType* object);

class CFString;
class CFURL;
using CFStringRef = const CFString*;
using CFURLRef = const CFURL*;
using CFIndex = long;

enum class CFStringEncoding { UTF8, UTF16LE, UTF32LE };

struct CFRange {
  CFIndex location;
  CFIndex length;
};

// UTF-16 text. Unpaired surrogates can be held (as the system's strings can)
// but cannot be converted to UTF-8.
class CFString : public CFType {
 public:
  explicit CFString(std::u16string units) : units_(std::move(units)) {}
  const std::u16string& units() const { return units_; }

 private:
  std::u16string units_;
};

// A new string from bytes in `encoding`; null when the bytes are not valid in
// it (bad UTF-8, code points above U+10FFFF or surrogates in UTF-32).
CFStringRef CFStringCreateWithBytes(const uint8_t* bytes, CFIndex count, CFStringEncoding encoding);
// A new string holding these UTF-16 code units as they are.
CFStringRef CFStringCreateWithCharacters(const char16_t* units, CFIndex count);
// Length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef string);
// Converts the code units in `range` to `encoding`. Stops before the first
// unit that cannot be converted (lossByte 0) or whose bytes would not fit
// `max_bytes` (only when `buffer` is not null; with a null buffer nothing is
// written and only the count is measured). Returns the number of code units
// converted and stores the byte count in `*used_bytes` when it is not null.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, uint8_t loss_byte,
                         bool external_representation, uint8_t* buffer, CFIndex max_bytes,
                         CFIndex* used_bytes);

// A URL: a text and an optional base it is relative to.
class CFURL : public CFType {
 public:
  CFURL(std::string text, CFURLRef base);
  ~CFURL() override;
  const std::string& text() const { return text_; }
  CFURLRef base() const { return base_; }

 private:
  std::string text_;
  CFURLRef base_;  // retained
};

// A file URL for a POSIX path (relative paths are relative to `base`, when
// given). Null when `path` is null.
CFURLRef CFURLCreateWithFileSystemPath(CFStringRef path, bool is_directory, CFURLRef base = nullptr);
// A URL from its text ("file:///tmp/a%20b", "https://host/x", "sub/file").
CFURLRef CFURLCreateWithString(CFStringRef text, CFURLRef base = nullptr);
// The URL's path as the file system spells it (percent escapes decoded),
// resolved against the base when asked, NUL-terminated in `buffer`. False
// when the URL names no file (another scheme) or the result with its NUL
// does not fit `max_bytes`.
bool CFURLGetFileSystemRepresentation(CFURLRef url, bool resolve_against_base, uint8_t* buffer, CFIndex max_bytes);

}  // namespace Vantrel::Platform
