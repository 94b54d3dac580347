/*
 * Puts together the User-Agent text from bundle and machine facts. UserAgent() collects the
 * process's facts as a set of functions, passes them to BuildUserAgent and keeps the result in a
 * function-local static, so the bundle and machine lookups run only for the first caller.
 */
#include "vantrel/net/UserAgent.h"

#include "vantrel/utility/osx/BundleInfo.h"
#include "vantrel/utility/osx/MachineUtility.h"

namespace Vantrel::Net {

namespace {

const char* const kSdkIdentifiers[] = {"VANTREL2_SDK_IDENTIFIER", "VANTREL2_INSTALLER_SDK_IDENTIFIER"};

std::string call(const std::function<std::string()>& f) { return f ? f() : std::string(); }

}  // namespace

UserAgentFacts DefaultUserAgentFacts() {
  UserAgentFacts facts;
  facts.executable_name = [] { return Vantrel::GetBundleExecutableName(); };
  facts.short_version = [] { return Vantrel::GetBundleShortVersion(); };
  facts.bundle_exists = [](const std::string& id) { return Vantrel::BundleWithIdentifierExists(id); };
  facts.executable_name_for = [](const std::string& id) {
    return Vantrel::GetBundleExecutableNameForIdentifier(id);
  };
  facts.short_version_for = [](const std::string& id) {
    return Vantrel::GetBundleShortVersionForIdentifier(id);
  };
  facts.os_type = [] { return std::string(Vantrel::GetOSType()); };
  facts.hardware_name = [] { return Vantrel::GetMachineHardwareName(); };
  return facts;
}

std::string BuildUserAgent(const UserAgentFacts& facts) {
  std::string text = call(facts.executable_name) + "/" + call(facts.short_version);
  for (const char* id : kSdkIdentifiers) {
    // Facts left unset give empty pieces while the separators stay: with only a name "agent" and a
    // version "1.2" the text is "agent/1.2 (; )". Without bundle_exists no SDK part is added.
    if (facts.bundle_exists && facts.bundle_exists(id)) {
      text += " ";
      if (facts.executable_name_for) text += facts.executable_name_for(id);
      text += "/";
      if (facts.short_version_for) text += facts.short_version_for(id);
    }
  }
  text += " (" + call(facts.os_type) + "; " + call(facts.hardware_name) + ")";
  return text;
}

std::string UserAgent() {
  // Initialisation of a local static runs once even when several threads call first; the others
  // wait for it. The string is leaked on purpose so threads still running at exit can read it.
  static const std::string* const text = new std::string(BuildUserAgent(DefaultUserAgentFacts()));  // never destroyed
  return *text;
}

}  // namespace Vantrel::Net
