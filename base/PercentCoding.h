#pragma once
// Percent escapes ("%2F") in URL texts.
//
// Plain functions; may be called from any thread.
#include <string>
#include <string_view>

namespace Vantrel {

enum class PercentMode {
  // A path: "+" is itself.
  Path,
  // A query name or value (form encoding): "+" is a blank.
  Query,
};

// `text` with each "%" followed by two hexadecimal digits (either case)
// replaced by that byte. A "%" without two digits after it stays as it is,
// and so does everything else but "+" in Query mode. The bytes are not
// checked to be UTF-8.
std::string percent_decode(std::string_view text, PercentMode mode);

// `text` as a URL path: letters, digits and -._~/!$&'()*+,;=:@ stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode_path(std::string_view text);

}  // namespace Vantrel
