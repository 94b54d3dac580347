#pragma once
// The user and group database through the C library's reentrant lookups
// (getpwuid_r, getgrnam_r, getgrouplist).
#include <memory>

#include "platform/users/UserDatabase.h"

namespace Vantrel::Platform {

std::shared_ptr<UserDatabase> make_linux_user_database();

}  // namespace Vantrel::Platform
