#pragma once
// Which client paths the helper acts on. Pure functions, callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::Keldrin {

// Absolute, no NUL, no empty, "." or ".." component (one trailing "/" is allowed).
bool is_clean_absolute_path(std::string_view path);

// The path without one trailing "/" ("/" itself stays).
std::string strip_trailing_slash(std::string_view path);

// A client path split into the allowed root it lies below and the part below it.
struct RootedPath {
  std::string root;      // as configured, no trailing "/"
  std::string relative;  // non-empty, single "/" separators
};

// Places a clean absolute path strictly below one of `roots`; nullopt when the
// path is not clean, is a root itself, or lies below none of them.
std::optional<RootedPath> place_below_roots(std::string_view path, const std::vector<std::string>& roots);

// The characters after the last "." of the path's last component, lower-cased;
// empty when that component has no ".".
std::string last_component_extension(std::string_view path);

}  // namespace Vantrel::Keldrin
