#pragma once
// Conversions between the system's strings and URLs, UTF-8 std::string and
// wide std::wstring (UTF-32 code units), and between HFS and Unix times.
//
// All functions are pure and may be called from any thread.
#include <cstdint>
#include <string>

#include "platform/cfstring/CFString.h"

namespace Vantrel {

using Vantrel::Platform::CFStringRef;
using Vantrel::Platform::CFURLRef;

// UTF-8 bytes of `string`; "" for an empty string. Throws std::runtime_error
// when it cannot be converted (for example an unpaired surrogate at its start).
std::string CFStringToUTF8(CFStringRef string);

// As CFStringToUTF8, with "" in place of its errors.
std::string CFStringToUTF8NoThrow(CFStringRef string);

// A new string (the caller releases it); null when `text` is not valid UTF-8.
CFStringRef UTF8ToCFString(const std::string& text);

// Throws std::range_error "wstring_convert: from_bytes error" on invalid UTF-8.
std::wstring UTF8ToWide(const std::string& text);

// Throws std::runtime_error when `text` holds code units that are not
// characters; "" when the UTF-8 copy fails.
std::string WideToUTF8(const std::wstring& text);

// The file-system path of `url` (resolved against its base); "" when the URL
// names no file or the path needs more than 1,023 bytes.
std::string CFURLToPath(CFURLRef url);

// Seconds since 1904-01-01 to seconds since 1970-01-01, and back.
int64_t HFSToUnixTime(int64_t hfs_seconds);
int64_t UnixToHFSTime(int64_t unix_seconds);

}  // namespace Vantrel
