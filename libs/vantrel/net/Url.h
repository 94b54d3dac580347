#pragma once
// URL text split into scheme, host, port, path and query, and a percent-encoder.
// The parser is deliberately simple: user-info is skipped, an IPv6 literal's
// brackets are taken off its host, and '#' has no meaning (a fragment stays
// inside the path or the query).
//
// Pure values and functions; safe to use from any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel::Net {

class Url {
 public:
  // Parses at once. Throws std::invalid_argument when the port text is not a
  // number and std::out_of_range when it does not fit a signed 32-bit int.
  explicit Url(const std::string& text);

  std::string url;     // the whole text as given
  std::string scheme;  // text before the first ':' when "://" follows it, lower case
  std::string host;    // authority after any user-info, up to the port's ':'
  std::string path;    // from the '/' ending the authority up to the query
  std::string query;   // from the first '?' to the end, '?' included
  uint16_t port = 0;   // low 16 bits of the port number; 0 when none

 private:
  void parse();
};

// Characters that UrlEncode always encodes besides controls and non-ASCII bytes.
inline constexpr std::string_view url_reserved_characters = " \"$%&+/:;<=>@[\\]^`{|}";

// Appends the percent-encoded form of `text` to `out` (which is not cleared).
// Letters, digits and ",-._~" always pass; other printable punctuation is
// encoded when listed in url_reserved_characters or in `also_encode`.
void UrlEncode(const std::string& text, const std::string& also_encode, std::string& out);

}  // namespace Vantrel::Net
