/*
 * Turns a byte count into text by trying the units from TB down to B, then choosing the decimals
 * by unit and fraction.
 */
#include "app/ByteCountFormatter.h"

#include <cmath>
#include <cstdio>

namespace Vantrel {

std::string sizeFormatWithInt(int64_t count) {
  static constexpr const char* kUnits[] = {"TB", "GB", "MB", "KB", "B"};
  int unit = 4;
  double b = static_cast<double>(count);
  for (int i = 0; i < 5; ++i) {
    const double v = static_cast<double>(count) / std::pow(1000.0, 4 - i);
    // Exactly 1 fails, so 1000 gives "1000 B"; above 1024 TB nothing matches and the count stays
    // in bytes.
    if (v > 1 && v <= 1024) {
      unit = i;
      b = v;
      break;
    }
  }
  char text[64];
  // Zero and negative counts end here as "0 B".
  if (b < 1) {
    std::snprintf(text, sizeof text, "0 %s", kUnits[unit]);
    return text;
  }
  const double f = b - std::floor(b);
  const char* format = "%.f %s";
  if (unit <= 1 && f > 0.0099) {
    const double tenths = 10 * f;
    const double e = tenths - std::floor(tenths);
    // 1.25 GB keeps two decimals, while 1.5 GB, with nothing after the tenths, gets one.
    format = (e >= 0.95 || e <= 0.05) ? "%.1f %s" : "%.2f %s";
  } else if (unit <= 2 && f > 0.099) {
    format = "%.1f %s";
  }
  std::snprintf(text, sizeof text, format, b, kUnits[unit]);
  return text;
}

}  // namespace Vantrel
