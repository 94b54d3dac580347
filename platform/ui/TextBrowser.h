#pragma once
// A read-only view of rich text that came from outside (release notes from the
// server): it runs no scripts (the rich-text engine has none), loads no
// resource of any kind (images, style sheets) from anywhere, remote or local,
// data: URLs included (an image shows as a blank one), and never follows a
// link itself: a clicked link is
// only handed to `linkClicked`, whose owner decides whether to open it.
//
// Main thread only.
#include <QTextBrowser>

#include <functional>
#include <string>

namespace Vantrel::Platform {

class SafeTextBrowser : public QTextBrowser {
 public:
  explicit SafeTextBrowser(QWidget* parent = nullptr);

  std::function<void(const std::string& url)> linkClicked;

  // Shows `html` with no base URL (relative references name nothing).
  void setUntrustedHtml(const QString& html);
  // How many resources the text asked for and did not get.
  int refusedResources() const;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
  void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;
};

}  // namespace Vantrel::Platform
