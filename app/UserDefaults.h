#pragma once
// The application's user defaults: its own domain (the application's
// identifier, kApplicationBundleIdentifier) and the persistent domain
// "com.vantrel-dev.Vantrel2.UserDefaults" that holds the server environment,
// both as settings files (JSON, 0600) in one folder.
// A value that cannot be stored is logged and dropped; reading never throws.
//
// Main thread only.
#include <optional>
#include <string>

#include "app/AppFlavor.h"
#include "platform/defaults/DefaultsDomain.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel {

inline constexpr const char* VNTUserDefaultsKeyFirstLaunchDate = "VNTUserDefaultsKeyFirstLaunchDate";
inline constexpr const char* VNTUserDefaultsKeyShowNotifications = "VNTUserDefaultsKeyShowNotifications";
inline constexpr const char* VNTUserDefaultsKeyAutoOpenAssets = "VNTUserDefaultsKeyAutoOpenAssets";
inline constexpr const char* VNTUserDefaultsKeyLimitDownloadCacheSize = "VNTUserDefaultsKeyLimitDownloadCacheSize";
inline constexpr const char* VNTUserDefaultsKeyLaunchBrisvane = "VNTUserDefaultsKeyLaunchBrisvane";
inline constexpr const char* VNTUserDefaultsKeyUpdatePostponedDate = "VNTUserDefaultsKeyUpdatePostponedDate";
inline constexpr const char* kEmailDefaultsKey = "com.vantrel.Vantrel.Email";

inline constexpr const char* kApplicationDefaultsDomain = kApplicationBundleIdentifier;
inline constexpr const char* kPersistentDefaultsDomain = "com.vantrel-dev.Vantrel2.UserDefaults";
inline constexpr const char* kEnvironmentDefaultsKey = "com.vantrel-dev.Vantrel.Environment";

class UserDefaults {
 public:
  // `folder`: where the domain files live (Platform::defaults_folder() in the program).
  explicit UserDefaults(const std::string& folder);

  bool hasValue(const std::string& key) const;
  // Absent or not a boolean reads as NO.
  bool boolForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  // Absent, not a number or beyond the clock's range reads as none.
  std::optional<Platform::TimePoint> dateForKey(const std::string& key) const;
  // False when the value could not be stored (logged).
  bool setBool(const std::string& key, bool value);
  bool setString(const std::string& key, const std::string& value);
  bool setDate(const std::string& key, Platform::TimePoint value);

  // A string of the persistent domain "com.vantrel-dev.Vantrel2.UserDefaults".
  std::optional<std::string> persistentDomainString(const std::string& key) const;
  bool setPersistentDomainString(const std::string& key, const std::string& value);

 private:
  bool store(const Platform::DefaultsDomain& domain, const std::string& key, const Json::Value& value);
  Platform::DefaultsDomain standard_;
  Platform::DefaultsDomain persistent_;
};

}  // namespace Vantrel
