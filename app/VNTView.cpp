#include "app/VNTView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPalette>
#include <QUrl>

namespace Vantrel {

VNTView::VNTView(QWidget* parent) : QWidget(parent) {}

void VNTView::setBackgroundColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, color);
  setPalette(pal);
  setAutoFillBackground(true);
}

void VNTView::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  if (delegate) delegate->viewDidReceiveDraggingEvent(*this);
  event->acceptProposedAction();
}

void VNTView::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  if (!paths.empty() && delegate) delegate->viewDidReceiveDroppedFiles(*this, paths);
  event->acceptProposedAction();
}

}  // namespace Vantrel
