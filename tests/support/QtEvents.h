#pragma once
// Synthetic Qt input for widget tests: drags carrying files or text, mouse
// entry, exit, press and release. Each returns whether the widget accepted it.
// Main (test) thread only; a QApplication must exist.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace VantrelTest {

// File URLs for `paths`, or plain text when `paths` is empty.
inline std::unique_ptr<QMimeData> dragData(const std::vector<std::string>& paths) {
  auto data = std::make_unique<QMimeData>();
  if (paths.empty()) {
    data->setText("just some text");
  } else {
    QList<QUrl> urls;
    for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    data->setUrls(urls);
  }
  return data;
}

inline bool sendDragEnter(QWidget& w, const QMimeData& data) {
  QDragEnterEvent e(w.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
  return e.isAccepted();
}

inline bool sendDrop(QWidget& w, const QMimeData& data) {
  QDropEvent e(QPointF(w.rect().center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
  return e.isAccepted();
}

inline void sendEnter(QWidget& w) {
  const QPointF at(w.rect().center());
  QEnterEvent e(at, at, w.mapToGlobal(at));
  QApplication::sendEvent(&w, &e);
}

inline void sendLeave(QWidget& w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(&w, &e);
}

inline void sendMouse(QWidget& w, QEvent::Type type, QPointF at) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

inline void sendPress(QWidget& w) { sendMouse(w, QEvent::MouseButtonPress, QPointF(w.rect().center())); }
// Released at `at` (the centre when not given).
inline void sendRelease(QWidget& w, QPointF at = QPointF(-1, -1)) {
  sendMouse(w, QEvent::MouseButtonRelease, at.x() < 0 ? QPointF(w.rect().center()) : at);
}

}  // namespace VantrelTest
