#include "app/Images.h"

#include <QCoreApplication>
#include <QHash>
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

QPixmap pillButton(const QString& text, bool hover, int width = 84) {
  return canvas(width, 20, [&](QPainter& p, QRectF r) {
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

// The transfers list's 15-point glyphs.
QPixmap transferGlyph(const QString& kind, const QColor& ink) {
  return canvas(15, 15, [&](QPainter& p, QRectF r) {
    const QPointF c = r.center();
    p.setPen(strokePen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    if (kind == "upload" || kind == "download") {
      const qreal tip = kind == "upload" ? 2.5 : 12.5, tail = kind == "upload" ? 12.5 : 2.5;
      const qreal d = kind == "upload" ? 4 : -4;
      p.drawLine(QPointF(c.x(), tail), QPointF(c.x(), tip));
      p.drawPolyline(QPolygonF({QPointF(c.x() - 4, tip + d), QPointF(c.x(), tip), QPointF(c.x() + 4, tip + d)}));
    } else if (kind == "auto_revision" || kind == "retry") {
      p.drawArc(QRectF(2.5, 2.5, 10, 10), 60 * 16, 300 * 16);
      p.drawPolyline(QPolygonF({QPointF(9.5, 1.5), QPointF(10.5, 3.8), QPointF(8, 5)}));
    } else if (kind == "error") {
      p.setPen(Qt::NoPen);
      p.setBrush(AppFlavor::errorColor());
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.setPen(strokePen(Qt::white, 1.6));
      p.drawLine(QPointF(c.x(), 4), QPointF(c.x(), 8.5));
      p.drawPoint(QPointF(c.x(), 11));
    } else if (kind == "completed") {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(92, 184, 92));
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.setPen(strokePen(Qt::white, 1.6));
      p.drawPolyline(QPolygonF({QPointF(4.5, 7.8), QPointF(6.6, 10), QPointF(10.8, 5)}));
    } else if (kind == "queued") {
      p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
      p.drawPolyline(QPolygonF({QPointF(c.x(), 4.5), QPointF(c.x(), c.y()), QPointF(c.x() + 3, c.y() + 1.5)}));
    } else if (kind == "cancel") {
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.drawLine(QPointF(5, 5), QPointF(10, 10));
      p.drawLine(QPointF(10, 5), QPointF(5, 10));
    } else if (kind == "pause") {
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.drawLine(QPointF(6, 5), QPointF(6, 10));
      p.drawLine(QPointF(9, 5), QPointF(9, 10));
    } else if (kind == "resume") {
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.setBrush(ink);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(6, 4.5), QPointF(11, 7.5), QPointF(6, 10.5)}));
    }
  });
}

// The picture laid over the transfers tables while it cannot list them.
QPixmap transfersNotice(const QString& text) {
  return canvas(360, 200, [&](QPainter& p, QRectF r) {
    p.fillRect(r, QColor(250, 250, 250));
    p.setPen(kUnselectedInk);
    QFont font;
    font.setPixelSize(14);
    p.setFont(font);
    p.drawText(r.adjusted(20, 0, -20, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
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

namespace {

// Drawing a picture costs far more than finding it again: lists ask for the
// same few names on every update. QPixmaps share their data, so a copy is cheap.
QHash<QString, QPixmap>& imageCache() {
  static auto* cache = new QHash<QString, QPixmap>;
  return *cache;
}

QPixmap drawImageNamed(const QString& name);

}  // namespace

QPixmap vnt_imageNamed(const QString& name) {
  QHash<QString, QPixmap>& cache = imageCache();
  if (auto it = cache.constFind(name); it != cache.constEnd()) return *it;
  QPixmap image = drawImageNamed(name);
  // Pixmaps must go while the application still exists; the routine runs once per application.
  if (cache.isEmpty()) qAddPostRoutine([] { imageCache().clear(); });
  cache.insert(name, image);
  return image;
}

namespace {

QPixmap drawImageNamed(const QString& name) {
  if (name == "statusItemGreyedOut")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(150, 150, 150)); });
  if (name == "statusItemLightMode")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(30, 30, 30)); });
  if (name == "statusItemDarkMode")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(245, 245, 245)); });
  static const QRegularExpression frame("^V-icon2_(\\d{5})$");
  if (const auto m = frame.match(name); m.hasMatch()) {
    const int i = m.captured(1).toInt();
    if (i >= kAnimationFrames) return {};
    return canvas(24, 24, [i](QPainter& p, QRectF r) { drawMark(p, r, QColor(90, 90, 90), double(i) / kAnimationFrames); });
  }
  static const QRegularExpression tab("^tabBar(FileDrop|Workspaces|Marketplace|Preferences)(Unselected|Selected|MouseOver)$");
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
  static const QRegularExpression queue(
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
  static const QRegularExpression transferIcon("^queue_icon_(upload|download|auto_revision)_(active|inactive)$");
  if (const auto m = transferIcon.match(name); m.hasMatch()) return transferGlyph(m.captured(1), inkForVariant(m.captured(2)));
  if (name == "queue_icon_transfer_error") return transferGlyph("error", kUnselectedInk);
  if (name == "queue_icon_transfer_completed") return transferGlyph("completed", kUnselectedInk);
  if (name == "queue_icon_transfer_queued_active") return transferGlyph("queued", AppFlavor::mainAppColor());
  if (name == "queue_icon_transfer_queued_inactive") return transferGlyph("queued", kUnselectedInk);
  if (name == "queue_button_cancel_active") return transferGlyph("cancel", AppFlavor::mainAppColor());
  if (name == "queue_button_cancel_inactive") return transferGlyph("cancel", kUnselectedInk);
  if (name == "queue_button_transfer_resume_active") return transferGlyph("resume", AppFlavor::mainAppColor());
  if (name == "queue_button_transfer_pause_active") return transferGlyph("pause", AppFlavor::mainAppColor());
  if (name == "queue_button_transfer_pause_inactive") return transferGlyph("pause", kUnselectedInk);
  if (name == "queue_icons_transfer_retry") return transferGlyph("retry", AppFlavor::mainAppColor());
  if (name == "queue_button_resumeall_active") return pillButton("RESUME ALL", true);
  if (name == "queue_button_pauseall_active") return pillButton("PAUSE ALL", true);
  if (name == "queue_button_pauseall_inactive") return pillButton("PAUSE ALL", false);
  if (name == "queue_button_clear_completed_active") return pillButton("CLEAR COMPLETED", true, 110);
  if (name == "queue_button_clear_completed_inactive") return pillButton("CLEAR COMPLETED", false, 110);
  if (name == "transfers_needs_confirm.pdf")
    return transfersNotice("Please confirm your e-mail address to start transferring files.");
  if (name == "transfers_loading.pdf") return transfersNotice("Loading...");
  static const QRegularExpression fileDropButton("^file_drop_(create|publish|archive)_(active|inactive)$");
  if (const auto m = fileDropButton.match(name); m.hasMatch())
    return pillButton(m.captured(1).toUpper(), m.captured(2) == "active", 120);
  if (name == "file_drop_drop_target_inactive" || name == "file_drop_drop_target_active") {
    const QColor ink = name.endsWith("_active") ? AppFlavor::mainAppColor() : kUnselectedInk;
    return canvas(60, 60, [ink](QPainter& p, QRectF r) {
      QPen dashed = strokePen(ink, 1.5);
      dashed.setStyle(Qt::DashLine);
      p.setPen(dashed);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 8, 8);
      p.setPen(strokePen(ink, 2));
      p.drawLine(QPointF(30, 18), QPointF(30, 42));
      p.drawLine(QPointF(18, 30), QPointF(42, 30));
    });
  }
  if (name == "file_drop_needs_confirm.pdf")
    return transfersNotice("Please confirm your e-mail address to upload and publish files.");
  if (name == "file_drop_loading.pdf") return transfersNotice("Loading...");
  if (name == "file_drop_workspace_popup") {
    // As large as the file-drop pane's pop-up, so the control shows all of it.
    return canvas(320, 20, [](QPainter& p, QRectF r) {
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

}  // namespace

}  // namespace Vantrel
