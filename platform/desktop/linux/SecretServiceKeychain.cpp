// GLib names a struct member `signals`, which Qt defines as a macro; a Qt
// header included before this one in the same translation unit would break it.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <cstdlib>

#include "platform/desktop/linux/SecretServiceKeychain.h"

namespace Vantrel::Platform {
namespace {

// Shared by the three keychain calls, so a password is looked up and cleared under the same schema
// it was stored with. The attribute names here must match those passed in each call.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.Vantrel.Vantrel2.Password",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Each call goes to libsecret synchronously and blocks the calling thread until it is answered.
// Nothing is cached here.
class SecretServiceKeychain : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_(std::move(service)) {}
  bool savePassword(const std::string& account, const std::string& password) override {
    GError* error = nullptr;
    // Storing again for the same service and account replaces the earlier password. The closing
    // nullptr ends the variadic attribute list and must stay.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Vantrel", password.c_str(),
                                                   nullptr, &error, "service", service_.c_str(), "account",
                                                   account.c_str(), nullptr);
    // The error's text is dropped; the caller learns only that the save failed.
    if (error) g_error_free(error);
    return ok;
  }
  std::optional<std::string> loadPassword(const std::string& account) override {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                               account.c_str(), nullptr);
    if (error) g_error_free(error);
    // Null stands for both no such password and a failed lookup, so the caller cannot tell them
    // apart.
    if (!found) return std::nullopt;
    std::string out(found);
    // Wipes the memory before releasing it, which a plain g_free would not do; the copy in out has
    // to be made first.
    secret_password_free(found);
    return out;
  }
  void deletePassword(const std::string& account) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) g_error_free(error);
  }

 private:
  std::string service_;
};

// Stands in when no service is reached: saving reports failure and loading finds nothing, so
// callers need no null check.
class NoKeychain : public Keychain {
 public:
  bool savePassword(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> loadPassword(const std::string&) override { return std::nullopt; }
  void deletePassword(const std::string&) override {}
};

}  // namespace

std::unique_ptr<Keychain> makeKeychain(const std::string& service) {
  // An unset and an empty address both skip the attempt to connect and lead to NoKeychain.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
    GError* error = nullptr;
    SecretService* secret = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error) g_error_free(error);
    if (secret) {
      // The service object was wanted only to see whether one can be had; the password calls are
      // not given it.
      g_object_unref(secret);
      return std::make_unique<SecretServiceKeychain>(service);
    }
  }
  return std::make_unique<NoKeychain>();
}

}  // namespace Vantrel::Platform
