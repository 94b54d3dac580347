/*
 * Turns each kind of usage event into a name and a single key and value, which send hands to the
 * SDK under the name for the current environment.
 */
#include "app/VNTLogEvent.h"

namespace Vantrel {
namespace {

void send(Platform::VantrelSDK& sdk, const std::string& name, const std::string& key, const std::string& value) {
  sdk.logCustomEvent(VNTLogEvent::nameForEnvironment(sdk, name), {{key, value}});
}

}  // namespace

// In an environment named "Staging" that is not production, "Tab Clicked" becomes "(Staging) Tab
// Clicked".
std::string VNTLogEvent::nameForEnvironment(const Platform::VantrelSDK& sdk, const std::string& name) {
  const auto env = sdk.currentEnvironment();
  return env.isProduction ? name : "(" + env.name + ") " + name;
}

void VNTLogEvent::logButtonClicked(Platform::VantrelSDK& sdk, const std::string& action) {
  send(sdk, "Button Clicked", "Action", action);
}
void VNTLogEvent::logTabClicked(Platform::VantrelSDK& sdk, const std::string& tab) { send(sdk, "Tab Clicked", "Tab", tab); }
void VNTLogEvent::logOptionChanged(Platform::VantrelSDK& sdk, const std::string& option, bool value) {
  // Option and state share the one attribute: "Sound" with false gives "Sound Changed to NO".
  send(sdk, "Option Changed", "Option", option + " Changed to " + (value ? "YES" : "NO"));
}
void VNTLogEvent::logAdEvent(Platform::VantrelSDK& sdk, const std::string& event) { send(sdk, "Ad Event", "Event", event); }

}  // namespace Vantrel
