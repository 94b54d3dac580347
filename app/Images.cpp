#include "app/Images.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>
#include <functional>

#include "app/AppFlavor.h"

namespace Vantrel {
namespace {

inline constexpr qreal kScale = 2;  // drawn at twice the size for sharp HiDPI output
inline constexpr int kAnimationFrames = 33;

constexpr QColor kUnselectedInk(151, 151, 151);
constexpr QColor kMouseOverInk(90, 90, 90);
constexpr QColor kActivityInk(52, 152, 219);

QPixmap canvas(int w, int h, const std::function<void(QPainter&, QRectF)>& draw) {
  QPixmap pixmap(int(w * kScale), int(h * kScale));
  pixmap.setDevicePixelRatio(kScale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p, QRectF(0, 0, w, h));
  return pixmap;
}

QPen strokePen(const QColor& ink, qreal width) {
  QPen pen(ink, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The product mark: a "V" in a ring; `sweep` (0..1) draws a bright arc of the
// ring at that turn for the animation frames.
void drawMark(QPainter& p, QRectF r, const QColor& ink, double sweep = -1) {
  const QRectF box = r.adjusted(3, 3, -3, -3);
  p.setBrush(Qt::NoBrush);
  p.setPen(strokePen(ink, 1.8));
  if (sweep < 0) {
    p.drawEllipse(box);
  } else {
    QColor faint = ink;
    faint.setAlphaF(0.35);
    p.setPen(strokePen(faint, 1.8));
    p.drawEllipse(box);
    p.setPen(strokePen(AppFlavor::mainAppColor(), 2.4));
    const int start = int(90 * 16 - sweep * 360 * 16);
    p.drawArc(box, start, 110 * 16);
    p.setPen(strokePen(ink, 1.8));
  }
  QPainterPath v;
  v.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.3);
  v.lineTo(box.center().x(), box.top() + box.height() * 0.74);
  v.lineTo(box.right() - box.width() * 0.28, box.top() + box.height() * 0.3);
  p.drawPath(v);
}

void drawFileDrop(QPainter& p, QRectF r, const QColor& ink) {
  p.setPen(strokePen(ink, 2));
  p.setBrush(Qt::NoBrush);
  const qreal cx = r.center().x();
  // An arrow down into an open tray.
  p.drawLine(QPointF(cx, r.top() + 6), QPointF(cx, r.top() + 18));
  p.drawPolyline(QPolygonF({QPointF(cx - 5, r.top() + 13), QPointF(cx, r.top() + 18), QPointF(cx + 5, r.top() + 13)}));
  p.drawPolyline(QPolygonF({QPointF(r.left() + 7, r.top() + 17), QPointF(r.left() + 7, r.top() + 25),
                            QPointF(r.right() - 7, r.top() + 25), QPointF(r.right() - 7, r.top() + 17)}));
}

void drawWorkspaces(QPainter& p, QRectF r, const QColor& ink) {
  p.setPen(strokePen(ink, 2));
  p.setBrush(Qt::NoBrush);
  QPainterPath folder;
  folder.moveTo(r.left() + 6, r.top() + 24);
  folder.lineTo(r.left() + 6, r.top() + 8);
  folder.lineTo(r.left() + 13, r.top() + 8);
  folder.lineTo(r.left() + 15, r.top() + 11);
  folder.lineTo(r.right() - 6, r.top() + 11);
  folder.lineTo(r.right() - 6, r.top() + 24);
  folder.closeSubpath();
  p.drawPath(folder);
  p.drawLine(QPointF(r.left() + 6, r.top() + 15), QPointF(r.right() - 6, r.top() + 15));
}

void drawMarketplace(QPainter& p, QRectF r, const QColor& ink) {
  p.setPen(strokePen(ink, 2));
  p.setBrush(Qt::NoBrush);
  // A shopping bag.
  p.drawRoundedRect(QRectF(r.left() + 8, r.top() + 11, r.width() - 16, 14), 2, 2);
  p.drawArc(QRectF(r.center().x() - 5, r.top() + 5, 10, 12), 0, 180 * 16);
}

void drawPreferences(QPainter& p, QRectF r, const QColor& ink) {
  p.setPen(strokePen(ink, 2));
  p.setBrush(Qt::NoBrush);
  const QPointF c(r.center().x(), r.top() + 16);
  // A gear: a ring with eight teeth.
  p.drawEllipse(c, 6, 6);
  p.drawEllipse(c, 2, 2);
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4;
    p.drawLine(QPointF(c.x() + 7 * std::cos(a), c.y() + 7 * std::sin(a)),
               QPointF(c.x() + 9.5 * std::cos(a), c.y() + 9.5 * std::sin(a)));
  }
}

// Up and down arrows side by side; each in the activity colour when busy.
void drawQueue(QPainter& p, QRectF r, const QColor& ink, bool uploads, bool downloads) {
  p.setBrush(Qt::NoBrush);
  const qreal up = r.center().x() - 5, down = r.center().x() + 5;
  p.setPen(strokePen(uploads ? kActivityInk : ink, 2));
  p.drawLine(QPointF(up, r.top() + 24), QPointF(up, r.top() + 8));
  p.drawPolyline(QPolygonF({QPointF(up - 4, r.top() + 12), QPointF(up, r.top() + 8), QPointF(up + 4, r.top() + 12)}));
  p.setPen(strokePen(downloads ? kActivityInk : ink, 2));
  p.drawLine(QPointF(down, r.top() + 8), QPointF(down, r.top() + 24));
  p.drawPolyline(
      QPolygonF({QPointF(down - 4, r.top() + 20), QPointF(down, r.top() + 24), QPointF(down + 4, r.top() + 20)}));
}

QColor inkForVariant(const QString& variant) {
  if (variant == "Selected" || variant == "active") return AppFlavor::mainAppColor();
  if (variant == "MouseOver" || variant == "mouseover") return kMouseOverInk;
  return kUnselectedInk;
}

QPixmap pillButton(const QString& text, bool hover) {
  return canvas(84, 20, [&](QPainter& p, QRectF r) {
    const QColor ink = hover ? AppFlavor::mainAppColor() : kUnselectedInk;
    p.setPen(QPen(ink, 1));
    p.setBrush(hover ? QColor(242, 103, 35, 30) : QColor(Qt::transparent));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    QFont font;
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, text);
  });
}

}  // namespace

QPixmap vnt_templateImage(const QPixmap& image, const QColor& color) {
  QPixmap out = image;
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawPixmap(0, 0, image);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRect(QPoint(0, 0), image.size()), color);
  return out;
}

QPixmap vnt_imageNamed(const QString& name) {
  if (name == "statusItemGreyedOut")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(150, 150, 150)); });
  if (name == "statusItemLightMode")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(30, 30, 30)); });
  if (name == "statusItemDarkMode")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(245, 245, 245)); });
  const QRegularExpression frame("^V-icon2_(\\d{5})$");
  if (const auto m = frame.match(name); m.hasMatch()) {
    const int i = m.captured(1).toInt();
    if (i >= kAnimationFrames) return {};
    return canvas(24, 24, [i](QPainter& p, QRectF r) { drawMark(p, r, QColor(90, 90, 90), double(i) / kAnimationFrames); });
  }
  const QRegularExpression tab("^tabBar(FileDrop|Workspaces|Marketplace|Preferences)(Unselected|Selected|MouseOver)$");
  if (const auto m = tab.match(name); m.hasMatch()) {
    const QString kind = m.captured(1);
    const QColor ink = inkForVariant(m.captured(2));
    return canvas(32, 32, [&](QPainter& p, QRectF r) {
      if (kind == "FileDrop") drawFileDrop(p, r, ink);
      if (kind == "Workspaces") drawWorkspaces(p, r, ink);
      if (kind == "Marketplace") drawMarketplace(p, r, ink);
      if (kind == "Preferences") drawPreferences(p, r, ink);
    });
  }
  const QRegularExpression queue(
      "^queue_main_icon_(?:(upload|download|transfers)_in_progress_)?(inactive|mouseover|active)$");
  if (const auto m = queue.match(name); m.hasMatch()) {
    const QString busy = m.captured(1);
    const QColor ink = inkForVariant(m.captured(2));
    const bool up = busy == "upload" || busy == "transfers", down = busy == "download" || busy == "transfers";
    const bool selected = m.captured(2) == "active";
    return canvas(32, 32, [&](QPainter& p, QRectF r) {
      drawQueue(p, r, ink, up, down);
      // Busy arrows are blue even when selected: a bar underneath marks the selection.
      if (selected && (up || down)) {
        p.setPen(strokePen(AppFlavor::mainAppColor(), 2));
        p.drawLine(QPointF(r.center().x() - 8, r.top() + 28), QPointF(r.center().x() + 8, r.top() + 28));
      }
    });
  }
  if (name == "warning_triangle") {
    return canvas(16, 16, [](QPainter& p, QRectF r) {
      QPainterPath t;
      t.moveTo(r.center().x(), r.top() + 1);
      t.lineTo(r.right() - 1, r.bottom() - 1.5);
      t.lineTo(r.left() + 1, r.bottom() - 1.5);
      t.closeSubpath();
      p.setPen(strokePen(QColor(214, 150, 0), 1.2));
      p.setBrush(QColor(250, 190, 30));
      p.drawPath(t);
      p.setPen(strokePen(Qt::white, 1.8));
      p.drawLine(QPointF(r.center().x(), r.top() + 5.5), QPointF(r.center().x(), r.top() + 10));
      p.drawPoint(QPointF(r.center().x(), r.top() + 12.5));
    });
  }
  if (name == "marketplace_install_all_inactive") return pillButton("INSTALL ALL", false);
  if (name == "marketplace_install_all_mouseover") return pillButton("INSTALL ALL", true);
  if (name == "marketplace_update_all_inactive") return pillButton("UPDATE ALL", false);
  if (name == "marketplace_update_all_mouseover") return pillButton("UPDATE ALL", true);
  if (name == "file_drop_workspace_popup") {
    return canvas(300, 28, [](QPainter& p, QRectF r) {
      p.setPen(QPen(QColor(200, 200, 200), 1));
      p.setBrush(Qt::white);
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
      p.setPen(strokePen(kUnselectedInk, 1.6));
      const qreal x = r.right() - 14, y = r.center().y();
      p.drawPolyline(QPolygonF({QPointF(x - 4, y - 2), QPointF(x, y + 2), QPointF(x + 4, y - 2)}));
    });
  }
  return {};
}

}  // namespace Vantrel
