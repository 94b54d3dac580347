// The SDK stand-in's date parser reads purchase records' texts: any input is
// refused or gives a date that, written back in the same form, reads the same.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/sdk/Licenses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto date = Vantrel::Platform::dateWithISO8601String(text);
  if (!date) return 0;
  using namespace std::chrono;
  const auto whole = floor<seconds>(*date);
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) std::abort();
  char again[64];
  std::snprintf(again, sizeof again, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  const auto reread = Vantrel::Platform::dateWithISO8601String(again);
  if (!reread || *reread != whole) std::abort();
  return 0;
}
