#pragma once
// Which URLs may be downloaded when they come from outside (a URL event, a
// notification, server data, a REST client): only https URLs without
// user-info on a host of the given environments (the domain itself or a
// name below it). Pure function; any thread.
#include <string>
#include <vector>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel::Platform {

bool isAcceptedDownloadURL(const std::string& url, const std::vector<VNTEnvironment>& environments);

}  // namespace Vantrel::Platform
