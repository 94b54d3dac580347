/*
 * Accepts a download URL only if it is valid https without user info and its host is a listed
 * environment's domain or a subdomain of one.
 */
#include "platform/sdk/DownloadURLCheck.h"

#include <QUrl>

namespace Vantrel::Platform {

bool isAcceptedDownloadURL(const std::string& url, const std::vector<VNTEnvironment>& environments) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.scheme().toLower() != "https" || !u.userInfo().isEmpty()) return false;
  const std::string host = u.host().toLower().toStdString();
  if (host.empty()) return false;
  for (const auto& e : environments) {
    const std::string& d = e.domainName;
    if (host == d) return true;
    // The dot makes the match end at a whole label: with the domain "a.b", "x.a.b" passes and
    // "xxa.b" does not.
    if (host.size() > d.size() + 1 && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
        host[host.size() - d.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace Vantrel::Platform
