#pragma once
// Texts from the application's one string table.
#include <QCoreApplication>
#include <QString>

#include <string>

namespace Vantrel {

// The text for `key` in the "Localizable" table, or the key itself when the
// table has none.
inline QString localized(const char* key) { return QCoreApplication::translate("Localizable", key); }

// `format` with its first "%@" replaced by `value`; `value` is not searched.
inline std::string replacingFirst(std::string format, const std::string& value) {
  if (const auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
  return format;
}

// The text for `format` from the table, its "%@" filled with `value`.
inline std::string localizedFormat(const char* format, const std::string& value) {
  return replacingFirst(localized(format).toStdString(), value);
}

}  // namespace Vantrel
