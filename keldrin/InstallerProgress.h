#pragma once
// The installer progress table: fraction completed per caller-chosen progress
// identifier, one record per running installation. Two installations under
// the same identifier keep their own records; a query sees the fraction most
// recently stored by any running one, and the identifier disappears only when
// the last of them ends.
//
// All methods may be called from any thread; each takes the one mutex for a
// single map operation.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Mutex.h"

namespace Vantrel::Keldrin {

class InstallerProgress {
 public:
  // Starts a record at 0 for `id` and returns its token.
  std::uint64_t begin(const std::string& id);
  void store(const std::string& id, std::uint64_t token, double fraction);
  void end(const std::string& id, std::uint64_t token);
  std::optional<double> fraction(const std::string& id) const;

 private:
  struct Run {
    std::uint64_t token;
    double fraction;
    std::uint64_t stored_at;  // order of the last store, across all runs
  };
  mutable Mutex mutex_;  // a leaf lock
  std::map<std::string, std::vector<Run>> runs_ GUARDED_BY(mutex_);
  std::uint64_t next_token_ GUARDED_BY(mutex_) = 1;
  std::uint64_t next_store_ GUARDED_BY(mutex_) = 1;
};

// The fraction (0..1) a piece of installer output announces, or nullopt.
// Understood: "installer:%N" (the system installer's verbose progress),
// "pmstatus:PACKAGE:N:TEXT" (apt's status lines) and "status: PACKAGE: STATE"
// (dpkg's status lines: half-installed 0.25, unpacked 0.5, half-configured
// 0.75, installed 1). N is a plain decimal number (digits, an optional
// fraction) from 0 to 100, optionally after blanks; signs, exponents, hex,
// inf and nan are not numbers here.
std::optional<double> parse_progress_piece(std::string_view piece);

}  // namespace Vantrel::Keldrin
