#pragma once
// The Secret Service keychain for `service` (libsecret) when one answers, else
// the one that stores nothing.
#include <memory>
#include <string>

#include "platform/desktop/Keychain.h"

namespace Vantrel::Platform {

std::unique_ptr<Keychain> makeKeychain(const std::string& service);

}  // namespace Vantrel::Platform
