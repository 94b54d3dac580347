// The marketplace's SDK objects: operations, installers, the updater's and the
// session's marketplace members, and the ISO 8601 date parser.
#include <cctype>
#include <cstdint>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel::Platform {

// Does nothing once finished or already cancelled. The flag is set before onCancel runs, so a
// callback that calls cancel() again returns at the guard. Cancelling does not mark the operation
// finished.
void VNTOperation::cancel() {
  if (finished_ || cancelled_) return;
  cancelled_ = true;
  if (onCancel) onCancel();
}

// The value is stored before observers are told, because delivery reads it back through
// valueForKey. As with every setter that notifies, a call off the main thread aborts the process.
void VNTOperation::setFractionCompleted(double v) {
  fraction_ = v;
  didChangeValueForKey("fractionCompleted");
}

void VNTOperation::setFinished(bool v) {
  finished_ = v;
  didChangeValueForKey("finished");
}

void VNTOperation::setError(std::optional<VNTError> v) {
  error_ = std::move(v);
  didChangeValueForKey("error");
}

// An unset error and an unknown key both give an empty std::any, so callers must test for a value
// before casting.
std::any VNTOperation::valueForKey(const std::string& key) const {
  if (key == "fractionCompleted") return fraction_;
  if (key == "finished") return finished_;
  if (key == "error" && error_) return *error_;
  return {};
}

void VNTInstaller::setInstalledVersionString(std::optional<std::string> v) {
  installedVersion_ = std::move(v);
  didChangeValueForKey("installedVersionString");
}

void VNTInstaller::setImage(QImage v) {
  image = std::move(v);
  didChangeValueForKey("image");
}

void VNTUserSession::setAd(std::optional<MKTAd> v) {
  ad = std::move(v);
  didChangeValueForKey("ad");
}

// At most one slot holds `op`; the others are cleared, and a phase without a slot here clears all
// four. No observer is told.
void VNTInstaller::setPhase(Phase phase, std::shared_ptr<VNTOperation> op) {
  download_ = phase == Phase::Download ? op : nullptr;
  verify_ = phase == Phase::Verify ? op : nullptr;
  extract_ = phase == Phase::Extract ? op : nullptr;
  install_ = phase == Phase::Install ? op : nullptr;
}

// Null means either that `actions` has expired or that an operation is already running.
std::shared_ptr<VNTOperation> VNTInstaller::downloadAndInstallLatestRevision() {
  auto a = actions.lock();
  if (!a || operationInProgress()) return nullptr;
  return a->downloadAndInstall(*this);
}

// `completion` is handed on to `actions` while that lives; otherwise it runs before this call
// returns, with an error.
void VNTInstaller::uninstallWithCompletionHandler(ErrorCompletion completion) {
  if (auto a = actions.lock()) {
    a->uninstall(*this, std::move(completion));
    return;
  }
  if (completion) completion(VNTError{VNTFrameworkErrorDomain, 1, "The platform SDK is shut down."});
}

std::any VNTInstaller::valueForKey(const std::string& key) const {
  if (key == "installedVersionString" && installedVersion_) return *installedVersion_;
  return {};
}

// Null entries are skipped, so positions in the result may not match those in `list`.
std::vector<std::string> installerIDs(const VNTInstallerList& list) {
  std::vector<std::string> ids;
  for (const auto& i : list)
    if (i) ids.push_back(i->ID);
  return ids;
}

// The counter goes up even when the marketplace is gone and nothing is refreshed.
void VNTUpdater::refreshFileMonitors() {
  ++fileMonitorRefreshes;
  if (auto m = marketplace.lock()) m->refreshFileMonitors(*this);
}

std::vector<MKTLicense> VNTUserSession::purchases() const {
  std::vector<MKTLicense> out;
  for (const auto& l : licenses_)
    if (l.subscription) out.push_back(l);
  return out;
}

void VNTUserSession::refreshLicenses(ErrorCompletion completion) {
  ++licenseRefreshes;
  if (auto m = marketplace.lock()) {
    m->refreshLicenses(*this, std::move(completion));
    return;
  }
  if (completion) completion(VNTError{VNTFrameworkErrorDomain, 1, "The platform SDK is shut down."});
}

namespace {

// Reads exactly `n` digits at `at`.
bool digits(const std::string& s, size_t& at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[at + i]);
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  at += n;
  out = v;
  return true;
}

bool take(const std::string& s, size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; the parser tests the month before calling this.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, putting the leap day last. 1970-01-01 becomes year 1969: era 4,
  // yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> dateWithISO8601String(const std::string& s) {
  size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, at, 4, year) || !take(s, at, '-') || !digits(s, at, 2, month) || !take(s, at, '-') ||
      !digits(s, at, 2, day) || !take(s, at, 'T') || !digits(s, at, 2, hour) || !take(s, at, ':') ||
      !digits(s, at, 2, minute) || !take(s, at, ':') || !digits(s, at, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    size_t count = 0;
    int64_t scale = 100'000'000;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      // Digits past the ninth are read but dropped: ".25" gives 200,000,000 + 50,000,000
      // nanoseconds. A bare point or more than 18 digits is refused below.
      if (count < 9) nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++count;
      ++at;
    }
    if (count == 0 || count > 18) return std::nullopt;
  }
  int offsetMinutes = 0;
  // The condition itself consumes the Z, leaving the offset at zero.
  if (take(s, at, 'Z')) {
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int sign = s[at] == '-' ? -1 : 1;
    ++at;
    int oh, om;
    if (!digits(s, at, 2, oh)) return std::nullopt;
    // The result is ignored because the colon is optional: "+0200" and "+02:00" both give 120
    // minutes.
    take(s, at, ':');
    if (!digits(s, at, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // Anything left after the zone refuses the whole string.
  if (at != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00.
  const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                          int64_t(offsetMinutes) * 60;
  using namespace std::chrono;
  // Only dates the clock can hold (about 1678 to 2262 with nanosecond ticks).
  constexpr int64_t kLimit = duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
  // Tested before the conversion to clock ticks, which could overflow; the second held back in
  // kLimit leaves room for the fraction.
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return system_clock::time_point(duration_cast<system_clock::duration>(std::chrono::seconds{seconds}) +
                                  duration_cast<system_clock::duration>(nanoseconds{nanos}));
}

}  // namespace Vantrel::Platform
