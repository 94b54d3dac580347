#pragma once
// Texts from the application's one string table.
#include <QCoreApplication>
#include <QString>

namespace Vantrel {

// The text for `key` in the "Localizable" table, or the key itself when the
// table has none.
inline QString localized(const char* key) { return QCoreApplication::translate("Localizable", key); }

}  // namespace Vantrel
