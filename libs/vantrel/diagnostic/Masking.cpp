// A hand-written scanner: a regular expression here costs more than the rest
// of a log call together and recurses once per character on long values.
#include "vantrel/diagnostic/Masking.h"

#include <cstring>

namespace Log {
namespace {

constexpr std::string_view kMask = "\"************\"";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Backslashes directly before text[pos].
size_t backslashes_before(std::string_view text, size_t pos) {
  size_t n = 0;
  while (n < pos && text[pos - 1 - n] == '\\') ++n;
  return n;
}

// How many of the backslashes directly before text[pos] escape it. JSON held
// in a JSON string escapes its quotes with one backslash, JSON held in that
// with three, then seven; the backslashes before those stand for backslashes
// of the held text, two (four, eight) for each. So the escaping ones are the
// trailing one bits of the count: 2 gives 0, 5 gives 1, 3 gives 3.
size_t escapes_before(std::string_view text, size_t pos) {
  const size_t run = backslashes_before(text, pos);
  return run & ~(run + 1);
}

// Whether text[pos] is a quote with exactly `escapes` backslashes before it.
bool quote_at(std::string_view text, size_t pos, size_t escapes) {
  return pos < text.size() && text[pos] == '"' && backslashes_before(text, pos) == escapes;
}

// `pos` is at a double quote. When it opens a member named "password",
// "token" or "short_lived_token" followed by a colon and a string value, returns true with
// `value_begin` at the value's opening quote and `value_end` just past its
// closing quote (or at the end of the text when the quote is missing).
// A member of JSON held inside a JSON string is found the same way, with its
// quotes escaped; its value ends at the next quote escaped as its opening one.
bool secret_value_at(std::string_view text, size_t pos, size_t& value_begin, size_t& value_end) {
  static constexpr std::string_view kNames[] = {"password", "token", "short_lived_token"};
  const size_t escapes = escapes_before(text, pos);
  size_t p = std::string_view::npos;
  for (std::string_view name : kNames) {
    if (text.compare(pos + 1, name.size(), name) == 0 && quote_at(text, pos + 1 + name.size() + escapes, escapes)) {
      p = pos + 1 + name.size() + escapes + 1;
      break;
    }
  }
  if (p == std::string_view::npos) return false;
  while (p < text.size() && is_space(text[p])) ++p;
  if (p >= text.size() || text[p] != ':') return false;
  ++p;
  while (p < text.size() && is_space(text[p])) ++p;
  if (!quote_at(text, p + escapes, escapes)) return false;
  p += escapes;
  value_begin = p;
  ++p;
  while (p < text.size()) {
    if (text[p] == '"' && escapes_before(text, p) == escapes) {
      value_end = p + 1;
      return true;
    }
    ++p;
  }
  value_end = text.size();
  return true;
}

}  // namespace

bool may_contain_secrets(std::string_view text) {
  // Every name ends in "password" or "token" and a quote that must follow
  // its last letter; look for
  // that pair with memchr-driven scans rather than a substring search per byte.
  const char* data = text.data();
  const size_t size = text.size();
  const char* p = data;
  while (size > 0 && (p = static_cast<const char*>(std::memchr(p, '"', size - (p - data)))) != nullptr) {
    // The quote may be escaped (JSON held in a string).
    const size_t at = p - data - backslashes_before(text, p - data);
    if (at >= 8 && std::memcmp(data + at - 8, "password", 8) == 0) return true;
    if (at >= 5 && std::memcmp(data + at - 5, "token", 5) == 0) return true;
    ++p;
    if (p >= data + size) break;
  }
  return false;
}

std::string mask_secrets(std::string_view text) {
  if (!may_contain_secrets(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text[0, copied) is already in `out`
  size_t pos = 0;
  while ((pos = text.find('"', pos)) != std::string_view::npos) {
    size_t value_begin = 0;
    size_t value_end = 0;
    if (secret_value_at(text, pos, value_begin, value_end)) {
      const size_t escapes = backslashes_before(text, value_begin);
      out.append(text.substr(copied, value_begin - copied));
      // An empty value hides nothing and stays as it is.
      if (value_end == value_begin + 2 + escapes && text[value_end - 1] == '"') {
        out.append(text.substr(value_begin, value_end - value_begin));
      } else {
        // The closing quote escaped like the opening one, so held JSON stays JSON.
        out.append(kMask.substr(0, kMask.size() - 1)).append(escapes, '\\').append("\"");
      }
      copied = value_end;
      // A closing quote may also open the next member's name.
      pos = text[value_end - 1] == '"' && value_end - 1 > value_begin ? value_end - 1 : value_end;
    } else {
      ++pos;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace Log
