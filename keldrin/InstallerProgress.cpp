/*
 * Keeps the latest progress fraction of running operations, grouped by id, and turns pieces of
 * installer output into such fractions. A caller gets a token from begin, passes it to store and
 * end, and readers ask by id alone. One mutex guards the map and both counters. The parsing
 * functions touch no shared state, so they need no lock.
 */
#include "keldrin/InstallerProgress.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace Vantrel::Keldrin {

std::uint64_t InstallerProgress::begin(const std::string& id) {
  MutexLock lock(mutex_);
  std::uint64_t token = next_token_++;
  // A new run takes a store number too, so it counts as the latest at once: fraction then gives
  // 0.0 even if an older run of the same id stood at 0.8.
  runs_[id].push_back(Run{token, 0.0, next_store_++});
  return token;
}

void InstallerProgress::store(const std::string& id, std::uint64_t token, double fraction) {
  MutexLock lock(mutex_);
  auto found = runs_.find(id);
  // A store after the id's last run has ended is ignored and must not recreate the entry.
  if (found == runs_.end()) return;
  for (auto& run : found->second) {
    if (run.token == token) {
      run.fraction = fraction;
      run.stored_at = next_store_++;
    }
  }
}

void InstallerProgress::end(const std::string& id, std::uint64_t token) {
  MutexLock lock(mutex_);
  auto found = runs_.find(id);
  if (found == runs_.end()) return;
  auto& runs = found->second;
  runs.erase(std::remove_if(runs.begin(), runs.end(), [&](const Run& run) { return run.token == token; }),
             runs.end());
  // Dropping the empty entry makes fraction answer nullopt again once the last run ends.
  if (runs.empty()) runs_.erase(found);
}

std::optional<double> InstallerProgress::fraction(const std::string& id) const {
  MutexLock lock(mutex_);
  auto found = runs_.find(id);
  if (found == runs_.end() || found->second.empty()) return std::nullopt;
  const Run* latest = &found->second.front();
  for (const auto& run : found->second) {
    // Store numbers grow under the lock and are not reused, so the highest marks the newest
    // report, not the largest fraction.
    if (run.stored_at > latest->stored_at) latest = &run;
  }
  return latest->fraction;
}

namespace {

// A percentage 0..100 at the start of `text` after optional blanks, not
// followed by a letter or digit-like continuation.
std::optional<double> percentage(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::size_t start = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  std::size_t whole_digits = at - start;
  std::size_t fraction_digits = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      ++at;
      ++fraction_digits;
    }
  }
  if (whole_digits + fraction_digits == 0) return std::nullopt;
  // Refuses "50abc" and "1.2.3", but "50%" or "50 " passes.
  if (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '.')) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + at, value, std::chars_format::fixed);
  // The digits may still overflow a double or exceed 100; both give nullopt.
  if (ec != std::errc() || end != text.data() + at || !std::isfinite(value) || value < 0 || value > 100) {
    return std::nullopt;
  }
  // Single precision, as the installer reports it.
  return static_cast<double>(static_cast<float>(value) / 100.0f);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<double> parse_progress_piece(std::string_view piece) {
  if (starts_with(piece, "installer:%")) return percentage(piece.substr(11));
  if (starts_with(piece, "pmstatus:")) {
    std::string_view rest = piece.substr(9);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // In "pmstatus:pkg:40:text" the number lies between the next two colons, giving 0.4; without
    // the second colon the piece is refused.
    rest = rest.substr(colon + 1);
    auto next = rest.find(':');
    if (next == std::string_view::npos) return std::nullopt;
    return percentage(rest.substr(0, next));
  }
  if (starts_with(piece, "status: ")) {
    auto colon = piece.find(": ", 8);
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view state = piece.substr(colon + 2);
    // The state must match exactly, so line ends and blanks go first.
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r' || state.back() == ' ')) {
      state.remove_suffix(1);
    }
    if (state == "half-installed") return 0.25;
    if (state == "unpacked") return 0.5;
    if (state == "half-configured") return 0.75;
    if (state == "installed") return 1.0;
  }
  return std::nullopt;
}

}  // namespace Vantrel::Keldrin
