#include "platform/ui/TextBrowser.h"

#include <QImage>
#include <QTextDocument>
#include <QUrl>

namespace Vantrel::Platform {
namespace {

// The document itself is where every resource of the text is looked up; it
// refuses them all, so no path through the text engine reaches a file or
// the network. An image gets a blank one: for a missing image the engine
// would read the name as a file path itself.
class ResourcelessDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;
  int refused = 0;

 protected:
  QVariant loadResource(int type, const QUrl&) override {
    ++refused;
    if (type == QTextDocument::ImageResource) {
      QImage blank(1, 1, QImage::Format_ARGB32);
      blank.fill(Qt::transparent);
      return blank;
    }
    return {};
  }
};

}  // namespace

SafeTextBrowser::SafeTextBrowser(QWidget* parent) : QTextBrowser(parent) {
  setDocument(new ResourcelessDocument(this));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setSearchPaths({});
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (linkClicked) linkClicked(url.toString().toStdString());
  });
}

void SafeTextBrowser::setUntrustedHtml(const QString& html) {
  document()->setBaseUrl(QUrl());
  setHtml(html);
}

int SafeTextBrowser::refusedResources() const {
  auto* doc = dynamic_cast<const ResourcelessDocument*>(document());
  return doc ? doc->refused : 0;
}

QVariant SafeTextBrowser::loadResource(int type, const QUrl& name) {
  if (auto* doc = dynamic_cast<ResourcelessDocument*>(document())) return doc->resource(type, name);
  return {};
}

// Nothing is ever loaded as the browser's source: links only reach linkClicked.
void SafeTextBrowser::doSetSource(const QUrl&, QTextDocument::ResourceType) {}

}  // namespace Vantrel::Platform
