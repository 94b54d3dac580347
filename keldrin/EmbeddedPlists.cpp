/*
 * Builds two XML property lists at compile time from string literals and exposes each as a
 * string_view. Macros supply the shared header and the client entries, so each list becomes one
 * constant array in its own section of the executable. The accessors return views of those same
 * arrays, so the text read at run time is the text stored in the section.
 */
#include "keldrin/EmbeddedPlists.h"

// Build settings (keldrin/CMakeLists.txt): the signing certificate's common
// name, the companion installer tool's identifier and the copyright line.
#ifndef KELDRIN_SIGNING_CN
#define KELDRIN_SIGNING_CN "Vantrel Application Signing"
#endif
#ifndef KELDRIN_COMPANION_ID
#define KELDRIN_COMPANION_ID "com.vantrel.InstallerHelper"
#endif
#ifndef KELDRIN_COPYRIGHT
#define KELDRIN_COPYRIGHT "Copyright Vantrel. All rights reserved."
#endif

// Works by joining adjacent literals, so `identifier` must be a string literal, not a variable.
// The text enters the XML unescaped: a certificate name holding & or < would make the list
// malformed.
#define KELDRIN_CLIENT(identifier) \
  "\t\t<string>identifier " identifier " and certificate leaf[subject.CN] = \"" KELDRIN_SIGNING_CN "\"</string>\n"

namespace {

#define KELDRIN_PLIST_HEAD                                                                   \
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                                             \
  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "                                  \
  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"                                    \
  "<plist version=\"1.0\">\n"

// `used` makes the compiler emit the array even if nothing refers to it.
__attribute__((section(".keldrin_info_plist"), used)) const char kInfoPlist[] =
    KELDRIN_PLIST_HEAD
    "<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>Keldrin</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>9.0</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>Keldrin</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>14</string>\n"
    "\t<key>NSHumanReadableCopyright</key>\n\t<string>" KELDRIN_COPYRIGHT "</string>\n"
    "\t<key>SMAuthorizedClients</key>\n"
    "\t<array>\n"
    KELDRIN_CLIENT(KELDRIN_COMPANION_ID)
    KELDRIN_CLIENT("com.Vantrel.Vantrel2")
    KELDRIN_CLIENT("com.Vantrel.Vantrel2Updater")
    KELDRIN_CLIENT("com.Vantrel.Vantrel2Installer")
    "\t</array>\n"
    "</dict>\n"
    "</plist>\n";

__attribute__((section(".keldrin_launchd_plist"), used)) const char kLaunchdPlist[] =
    KELDRIN_PLIST_HEAD
    "<dict>\n"
    "\t<key>Label</key>\n\t<string>Keldrin</string>\n"
    "\t<key>MachServices</key>\n"
    "\t<dict>\n\t\t<key>Keldrin</key>\n\t\t<true/>\n\t</dict>\n"
    "</dict>\n"
    "</plist>\n";

}  // namespace

namespace Vantrel::Keldrin {

// sizeof counts the literal's closing NUL, which is not XML, hence the minus one.
std::string_view embedded_info_plist() { return {kInfoPlist, sizeof(kInfoPlist) - 1}; }
std::string_view embedded_launchd_plist() { return {kLaunchdPlist, sizeof(kLaunchdPlist) - 1}; }

}  // namespace Vantrel::Keldrin
