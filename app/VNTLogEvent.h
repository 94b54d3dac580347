#pragma once
// Usage events, handed to the SDK's analytics client. Every event has exactly
// one attribute; outside production the event name is prefixed with the
// environment's name in parentheses. No state; main thread (it reads the SDK).
#include <string>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class VNTLogEvent {
 public:
  static void logButtonClicked(Platform::VantrelSDK& sdk, const std::string& action);
  static void logTabClicked(Platform::VantrelSDK& sdk, const std::string& tab);
  static void logOptionChanged(Platform::VantrelSDK& sdk, const std::string& option, bool value);
  static void logAdEvent(Platform::VantrelSDK& sdk, const std::string& event);
  static std::string nameForEnvironment(const Platform::VantrelSDK& sdk, const std::string& name);
};

}  // namespace Vantrel
