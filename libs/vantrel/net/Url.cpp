#include "vantrel/net/Url.h"

#include <string>

#include "base/Hex.h"

namespace Vantrel::Net {

Url::Url(const std::string& text) : url(text) { parse(); }

void Url::parse() {
  if (url.empty()) return;
  const size_t q = url.find('?');
  const size_t query_start = q == std::string::npos ? url.size() : q;

  size_t authority = 0;
  const size_t colon = url.find(':');
  // "://" must be followed by at least one character to count as a scheme.
  if (colon != std::string::npos && url.size() - colon >= 4 && url.compare(colon, 3, "://") == 0) {
    scheme = url.substr(0, colon);
    // Scheme names are case-insensitive; the lower-case form is canonical.
    for (char& c : scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    authority = colon + 3;
  }

  size_t d = url.find('/', authority);
  const bool has_slash = d != std::string::npos && d < query_start;
  if (!has_slash) d = query_start;
  if (d < authority) d = authority;  // a '?' inside the scheme's "://" run

  std::string auth = url.substr(authority, d - authority);
  // User-info ("user:password@") is no part of the host or the port.
  const size_t at = auth.rfind('@');
  if (at != std::string::npos) auth.erase(0, at + 1);
  size_t port_colon = std::string::npos;
  if (!auth.empty() && auth[0] == '[' && auth.find(']') != std::string::npos) {
    // An IPv6 literal: the host is inside the brackets, a port follows them.
    const size_t close = auth.find(']');
    host = auth.substr(1, close - 1);
    if (close + 1 < auth.size() && auth[close + 1] == ':') port_colon = close + 1;
  } else {
    port_colon = auth.find(':');
    host = auth.substr(0, port_colon);
  }
  if (port_colon != std::string::npos) {
    const int number = std::stoi(auth.substr(port_colon + 1));
    port = static_cast<uint16_t>(static_cast<unsigned>(number) & 0xFFFFu);
  }
  if (has_slash) path = url.substr(d, query_start - d);
  if (q != std::string::npos) query = url.substr(q);
}

namespace {

bool passes_always(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ',' ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

void hex_byte(unsigned char c, std::string& out) {
  out.push_back('%');
  out.push_back(hex_digit(c >> 4, HexCase::Lower));
  out.push_back(hex_digit(c, HexCase::Lower));
}

}  // namespace

void UrlEncode(const std::string& text, const std::string& also_encode, std::string& out) {
  out.reserve(out.size() + text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (passes_always(c)) {
      out.push_back(ch);
    } else if (c <= 0x20 || c >= 0x7F || url_reserved_characters.find(ch) != std::string_view::npos ||
               also_encode.find(ch) != std::string::npos) {
      hex_byte(c, out);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace Vantrel::Net
