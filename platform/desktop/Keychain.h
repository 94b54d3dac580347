#pragma once
// Password storage for one account name. With a Secret Service on the session
// bus (libsecret) passwords are kept there; without one nothing is stored at
// all (a password never goes into a settings file).
//
// Main thread only; calls may block briefly on the session bus.
#include <memory>
#include <optional>
#include <string>

namespace Vantrel::Platform {

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual bool savePassword(const std::string& account, const std::string& password) = 0;
  virtual std::optional<std::string> loadPassword(const std::string& account) = 0;
  virtual void deletePassword(const std::string& account) = 0;
};

}  // namespace Vantrel::Platform
