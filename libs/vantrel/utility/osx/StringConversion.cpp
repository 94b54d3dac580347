/*
 * Converts text between CFString, UTF-8 and wide strings, turns file URLs into paths, and shifts
 * times between the 1904 and 1970 epochs. Reading a CFString takes a measuring pass and a copying
 * pass, while wide text goes through a temporary CFString on its way to UTF-8. Failure shows as an
 * exception, a null or an empty string, depending on the function.
 */
#include "vantrel/utility/osx/StringConversion.h"

#include <stdexcept>
#include <vector>

#include "base/Utf8.h"

namespace Vantrel {
namespace {

using namespace Vantrel::Platform;

constexpr int64_t kHFSToUnixOffset = 2082844800;

}  // namespace

std::string CFStringToUTF8(CFStringRef string) {
  const CFIndex length = CFStringGetLength(string);
  if (length == 0) return std::string();
  const CFRange all{0, length};
  CFIndex count = 0;
  // With a null buffer this call only measures: count receives the bytes needed. A precomposed "é"
  // gives measured 1 (UTF-16 units) but count 2 (bytes), so the buffer is sized from count.
  const CFIndex measured = CFStringGetBytes(string, all, CFStringEncoding::UTF8, 0, false, nullptr, 0, &count);
  if (measured == 0 || count == 0) throw std::runtime_error("Unexpected error detemining the length of a CFString");
  std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1, 0);
  if (CFStringGetBytes(string, all, CFStringEncoding::UTF8, 0, false, bytes.data(), count, nullptr) == 0)
    throw std::runtime_error("Unexpected error utf-8 encoding a CFString.");
  return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(count));
}

std::string CFStringToUTF8NoThrow(CFStringRef string) {
  try {
    return CFStringToUTF8(string);
  } catch (const std::runtime_error&) {
    return std::string();
  }
}

CFStringRef UTF8ToCFString(const std::string& text) {
  return CFStringCreateWithBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<CFIndex>(text.size()),
                                 CFStringEncoding::UTF8);
}

std::wstring UTF8ToWide(const std::string& text) {
  const auto points = decode_utf8(text);
  if (!points) throw std::range_error("wstring_convert: from_bytes error");
  // One wchar_t per decoded code point: U+1F600 takes four bytes in text and one element here.
  return std::wstring(points->begin(), points->end());
}

std::string WideToUTF8(const std::wstring& text) {
  if (text.empty()) return std::string();
  static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 code units");
  std::vector<uint8_t> units;
  units.reserve(text.size() * 4);
  for (wchar_t w : text) {
    const auto c = static_cast<uint32_t>(w);
    // Lowest byte first, to match UTF32LE whatever the machine's byte order: U+20AC becomes AC 20
    // 00 00.
    for (int k = 0; k < 4; ++k) units.push_back(static_cast<uint8_t>((c >> (8 * k)) & 0xFF));
  }
  CFStringRef string =
      CFStringCreateWithBytes(units.data(), static_cast<CFIndex>(units.size()), CFStringEncoding::UTF32LE);
  if (!string) throw std::runtime_error("Could not convert a wide string into a narrow string.");
  // Four UTF-8 bytes per code unit is always enough.
  std::vector<uint8_t> bytes(text.size() * 4 + 1, 0);
  std::string result;
  CFIndex used = 0;
  const CFIndex length = CFStringGetLength(string);
  // The return value counts UTF-16 units, as length does. Anything short of length leaves result
  // empty instead of partly filled.
  if (CFStringGetBytes(string, CFRange{0, length}, CFStringEncoding::UTF8, 0, false, bytes.data(),
                       static_cast<CFIndex>(bytes.size() - 1), &used) == length)
    result.assign(reinterpret_cast<const char*>(bytes.data()));
  CFRelease(string);
  return result;
}

std::string CFURLToPath(CFURLRef url) {
  uint8_t buffer[1024];
  // The size passed includes the terminating NUL, which the constructor below needs to find the
  // end.
  if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer));
}

// 2082844800 gives 0; earlier HFS times give negative results.
int64_t HFSToUnixTime(int64_t hfs_seconds) { return hfs_seconds - kHFSToUnixOffset; }

int64_t UnixToHFSTime(int64_t unix_seconds) { return unix_seconds + kHFSToUnixOffset; }

}  // namespace Vantrel
