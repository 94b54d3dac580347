#include "app/URLGate.h"

#include <QUrl>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

bool isOpenableURL(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  return scheme == "http" || scheme == "https";
}

bool openURLChecked(Platform::Workspace& workspace, const std::string& url) {
  if (!isOpenableURL(url)) {
    Platform::VNTLogFormat(4, "SDKClient", "Refused to open a URL that is not http or https");
    return false;
  }
  return workspace.openURL(url);
}

}  // namespace Vantrel
