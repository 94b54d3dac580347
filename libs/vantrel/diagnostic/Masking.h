#pragma once
// Hiding secrets before a text reaches a log file or a dump: the string value of
// every JSON member named "password", "token" or "short_lived_token" is
// replaced by
// "************" (in quotes). The whole string value is hidden, whatever it
// holds (white space, escaped quotes); a value that runs to the end of the text
// without its closing quote is hidden up to the end. JSON held inside JSON
// strings (quotes escaped, at any depth) is masked the same way. Member names,
// colons and every other byte stay as they are.
//
// All functions are pure and may be called from any thread.
#include <string>
#include <string_view>

namespace Log {

// The text with every secret value masked. Returns the input unchanged (one
// copy) when it holds nothing to mask.
std::string mask_secrets(std::string_view text);

// Cheap pre-check: false means mask_secrets would return the text unchanged.
// A true answer may still find nothing to mask.
bool may_contain_secrets(std::string_view text);

}  // namespace Log
