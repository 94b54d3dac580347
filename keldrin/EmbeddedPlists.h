#pragma once
// The helper's information and launchd property lists (XML), kept in the
// executable's sections .keldrin_info_plist and .keldrin_launchd_plist.
#include <string_view>

namespace Vantrel::Keldrin {

std::string_view embedded_info_plist();
std::string_view embedded_launchd_plist();

}  // namespace Vantrel::Keldrin
