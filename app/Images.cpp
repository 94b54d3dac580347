/*
 * Turns a picture name into a QPixmap by running drawing code the first time the name is asked for
 * and handing out the stored pixmap after that. A lookup goes from vnt_imageNamed() to the cache
 * and, on a miss, to drawImageNamed(), which compares the name with fixed strings and patterns and
 * passes what it captures to a drawing helper. Painting goes through canvas(), so coordinates are
 * in points from the top left. The cache is emptied while the application shuts down.
 * vnt_templateImage() stands apart: it recolours a pixmap it is given and does not use the cache.
 */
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

// The callback runs before canvas() returns and is not kept, so callers may capture their locals
// by reference. A 24 by 24 request gives 48 by 48 pixels, while `draw` still gets a 24 by 24
// rectangle.
QPixmap canvas(int w, int h, const std::function<void(QPainter&, QRectF)>& draw) {
  QPixmap pixmap(int(w * kScale), int(h * kScale));
  // Has to be set before the painter is opened: the painter takes its scale from it, and without
  // it the drawing would fill just the upper left quarter of the pixels.
  pixmap.setDevicePixelRatio(kScale);
  // A new pixmap's content is undefined, so it is cleared before shapes that leave parts uncovered
  // are drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p, QRectF(0, 0, w, h));
  return pixmap;
}

// The round cap matters beyond line ends: drawPoint() with such a pen leaves a round dot as wide
// as the pen, which the exclamation marks below rely on.
QPen strokePen(const QColor& ink, qreal width) {
  QPen pen(ink, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The product mark: a "V" in a ring; `sweep` (0..1) draws a bright arc of the
// ring at that turn for the animation frames.
void drawMark(QPainter& p, QRectF r, const QColor& ink, double sweep = -1) {
  // The inset leaves room for the half of the stroke that falls outside the box. In a 24-point
  // square the ring's box runs from 3 to 21.
  const QRectF box = r.adjusted(3, 3, -3, -3);
  p.setBrush(Qt::NoBrush);
  p.setPen(strokePen(ink, 1.8));
  // A negative sweep, the default, means a still mark with a full-strength ring. Zero is a real
  // position, that of the first animation frame, so it belongs to the other branch.
  if (sweep < 0) {
    p.drawEllipse(box);
  } else {
    QColor faint = ink;
    faint.setAlphaF(0.35);
    p.setPen(strokePen(faint, 1.8));
    p.drawEllipse(box);
    p.setPen(strokePen(AppFlavor::mainAppColor(), 2.4));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. A
    // sweep of 0 starts at 90 degrees, twelve o'clock, and 0.25 gives 1440 - 1440 = 0, three
    // o'clock, so the arc moves clockwise as sweep grows. The positive 110-degree span trails
    // behind that leading end.
    const int start = int(90 * 16 - sweep * 360 * 16);
    p.drawArc(box, start, 110 * 16);
    // Back to the mark's own pen: the V below is drawn after either branch and would otherwise
    // take the arc's colour and width.
    p.setPen(strokePen(ink, 1.8));
  }
  // Placed by fractions of the ring's box, so it follows the size of `r`. In a 24-point square the
  // arms start at about (8, 8.4) and (16, 8.4) and meet at (12, 16.3).
  QPainterPath v;
  v.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.3);
  v.lineTo(box.center().x(), box.top() + box.height() * 0.74);
  v.lineTo(box.right() - box.width() * 0.28, box.top() + box.height() * 0.3);
  p.drawPath(v);
}

// The offsets are fixed points from the edges, chosen to fit the 32-point tab canvas; another size
// would change the gaps rather than scale the glyph. The arrow ends at 18, just below the tray's
// rim at 17, so it seems to enter the tray.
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
  // Closing the path draws the bottom edge and gives the starting corner a proper join instead of
  // two loose line ends.
  folder.closeSubpath();
  p.drawPath(folder);
  p.drawLine(QPointF(r.left() + 6, r.top() + 15), QPointF(r.right() - 6, r.top() + 15));
}

void drawMarketplace(QPainter& p, QRectF r, const QColor& ink) {
  p.setPen(strokePen(ink, 2));
  p.setBrush(Qt::NoBrush);
  // A shopping bag.
  p.drawRoundedRect(QRectF(r.left() + 8, r.top() + 11, r.width() - 16, 14), 2, 2);
  // The handle is the upper half of a 10 by 12 ellipse. Its middle lies 6 points below its top, at
  // 11, where the bag's body begins, so both ends meet the bag.
  p.drawArc(QRectF(r.center().x() - 5, r.top() + 5, 10, 12), 0, 180 * 16);
}

void drawPreferences(QPainter& p, QRectF r, const QColor& ink) {
  p.setPen(strokePen(ink, 2));
  p.setBrush(Qt::NoBrush);
  const QPointF c(r.center().x(), r.top() + 16);
  // A gear: a ring with eight teeth.
  p.drawEllipse(c, 6, 6);
  p.drawEllipse(c, 2, 2);
  // Teeth stand 45 degrees apart and run from 7 to 9.5 points from the centre. The ring has radius
  // 6 and a 2-point stroke, so its outer edge is at 7 too and the teeth touch it.
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4;
    p.drawLine(QPointF(c.x() + 7 * std::cos(a), c.y() + 7 * std::sin(a)),
               QPointF(c.x() + 9.5 * std::cos(a), c.y() + 9.5 * std::sin(a)));
  }
}

// Up and down arrows side by side; each in the activity colour when busy.
void drawQueue(QPainter& p, QRectF r, const QColor& ink, bool uploads, bool downloads) {
  p.setBrush(Qt::NoBrush);
  // In a 32-point square the arrows stand at 11 and 21. Their heads reach 4 points to each side,
  // to 15 and 17 in the middle, so they do not cross.
  const qreal up = r.center().x() - 5, down = r.center().x() + 5;
  p.setPen(strokePen(uploads ? kActivityInk : ink, 2));
  p.drawLine(QPointF(up, r.top() + 24), QPointF(up, r.top() + 8));
  p.drawPolyline(QPolygonF({QPointF(up - 4, r.top() + 12), QPointF(up, r.top() + 8), QPointF(up + 4, r.top() + 12)}));
  p.setPen(strokePen(downloads ? kActivityInk : ink, 2));
  p.drawLine(QPointF(down, r.top() + 8), QPointF(down, r.top() + 24));
  p.drawPolyline(
      QPolygonF({QPointF(down - 4, r.top() + 20), QPointF(down, r.top() + 24), QPointF(down + 4, r.top() + 20)}));
}

// Maps the state word cut from an image name to its ink. Tab names say Selected and MouseOver,
// queue names active and mouseover, hence the pairs; the comparison is case-sensitive. Other
// words, among them Unselected and inactive, get the resting ink.
QColor inkForVariant(const QString& variant) {
  if (variant == "Selected" || variant == "active") return AppFlavor::mainAppColor();
  if (variant == "MouseOver" || variant == "mouseover") return kMouseOverInk;
  return kUnselectedInk;
}

// The width does not adapt to the text, so a caller with a long label has to pass a larger one, as
// CLEAR COMPLETED does with 110.
QPixmap pillButton(const QString& text, bool hover, int width = 84) {
  return canvas(width, 20, [&](QPainter& p, QRectF r) {
    const QColor ink = hover ? AppFlavor::mainAppColor() : kUnselectedInk;
    p.setPen(QPen(ink, 1));
    // Hover adds a tint at alpha 30 of 255, about 12 percent, so what lies behind the button still
    // shows through.
    p.setBrush(hover ? QColor(242, 103, 35, 30) : QColor(Qt::transparent));
    // The half-point inset keeps the 1-point outline wholly inside the canvas. It leaves a height
    // of 19, so a radius of 9.5 rounds the ends into half circles.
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
  // A kind that matches no branch yields a transparent 15-point picture, not a null pixmap, so
  // callers have to pass one of the kinds tested here.
  return canvas(15, 15, [&](QPainter& p, QRectF r) {
    const QPointF c = r.center();
    p.setPen(strokePen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    if (kind == "upload" || kind == "download") {
      // One drawing serves both directions. For upload the tip is at 2.5 and the barbs end below
      // it at 2.5 + 4 = 6.5; for download the tip is at 12.5 and they end above it at 12.5 - 4 =
      // 8.5.
      const qreal tip = kind == "upload" ? 2.5 : 12.5, tail = kind == "upload" ? 12.5 : 2.5;
      const qreal d = kind == "upload" ? 4 : -4;
      p.drawLine(QPointF(c.x(), tail), QPointF(c.x(), tip));
      p.drawPolyline(QPolygonF({QPointF(c.x() - 4, tip + d), QPointF(c.x(), tip), QPointF(c.x() + 4, tip + d)}));
    } else if (kind == "auto_revision" || kind == "retry") {
      // The arc starts at 60 degrees and runs 300 degrees counter-clockwise to 360, leaving the
      // loop open between 0 and 60 degrees at the upper right. The arrowhead sits by the arc's
      // start.
      p.drawArc(QRectF(2.5, 2.5, 10, 10), 60 * 16, 300 * 16);
      p.drawPolyline(QPolygonF({QPointF(9.5, 1.5), QPointF(10.5, 3.8), QPointF(8, 5)}));
    } else if (kind == "error") {
      // This badge and the completed one have fixed colours and ignore `ink`, so the colour a
      // caller passes for them has no effect.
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
      // The triangle is filled, not stroked, so the ink moves from the pen to the brush once the
      // circle's outline is drawn.
      p.setBrush(ink);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(6, 4.5), QPointF(11, 7.5), QPointF(6, 10.5)}));
    }
  });
}

// The picture laid over the transfers tables while it cannot list them.
QPixmap transfersNotice(const QString& text) {
  return canvas(360, 200, [&](QPainter& p, QRectF r) {
    // The fill is opaque, so a table beneath does not show through. The text wraps within 320 of
    // the 360 points.
    p.fillRect(r, QColor(250, 250, 250));
    p.setPen(kUnselectedInk);
    QFont font;
    font.setPixelSize(14);
    p.setFont(font);
    p.drawText(r.adjusted(20, 0, -20, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
  });
}

// A member's round picture without a photo: a head and shoulders on grey.
QPixmap blankAvatar() {
  return canvas(64, 64, [](QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 204));
    p.drawEllipse(r);
    p.setBrush(QColor(246, 246, 248));
    p.drawEllipse(QPointF(32, 25), 11, 11);
    // The shoulders are an ellipse reaching down to 76, past the 64-point canvas, so the bottom
    // edge cuts it and just the upper part shows.
    p.drawEllipse(QRectF(12, 40, 40, 36));
  });
}

QPixmap ellipsisAvatar() {
  return canvas(64, 64, [](QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(kUnselectedInk);
    p.drawEllipse(r);
    p.setBrush(Qt::white);
    // Dots centred at 19, 32 and 45: 13 points apart and 9 wide, which leaves 4 between
    // neighbours.
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(32 + i * 13, 32), 4.5, 4.5);
  });
}

// The workspaces pane's state pictures, drawn to the pane's size: a glyph,
// a title and a line of text, leaving room below for the state's buttons.
QPixmap workspacesNotice(const QString& title, const QString& text, const std::function<void(QPainter&)>& glyph) {
  // The bands are fixed: the title takes 196 to 222, the text 228 to 288, and the rest down to 436
  // stays empty for the buttons. A glyph therefore has to end above 196.
  return canvas(360, 436, [&](QPainter& p, QRectF r) {
    p.fillRect(r, QColor(250, 250, 250));
    // A glyph leaves its own pen and brush set, so it is painted before the pen and font for the
    // texts are chosen.
    glyph(p);
    QFont font;
    font.setPixelSize(17);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(88, 88, 91));
    p.drawText(QRectF(20, 196, r.width() - 40, 26), Qt::AlignCenter, title);
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);
    p.setPen(kUnselectedInk);
    p.drawText(QRectF(40, 228, r.width() - 80, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
  });
}

// Three overlapping members in front of a workspace folder.
void drawMembersGlyph(QPainter& p) {
  p.setPen(strokePen(QColor(200, 200, 204), 3));
  p.setBrush(QColor(236, 236, 238));
  QPainterPath folder;
  folder.moveTo(110, 150);
  folder.lineTo(110, 78);
  folder.lineTo(150, 78);
  folder.lineTo(160, 90);
  folder.lineTo(250, 90);
  folder.lineTo(250, 150);
  folder.closeSubpath();
  p.drawPath(folder);
  const QColor faces[] = {QColor(52, 152, 219), AppFlavor::mainAppColor(), QColor(92, 184, 92)};
  for (int i = 0; i < 3; ++i) {
    // Centres at 140, 180 and 220 with radius 22: the 40-point step is less than the 44-point
    // diameter, so a later face covers the edge of the one before. The outline has the notice's
    // background colour and reads as a gap between them.
    const QPointF c(140 + i * 40, 150);
    p.setPen(QPen(QColor(250, 250, 250), 4));
    p.setBrush(faces[i]);
    p.drawEllipse(c, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(QPointF(c.x(), c.y() - 6), 7, 7);
    // The chord closes the upper half of the ellipse with a straight line, giving shoulders that
    // end 14 points below the centre, inside the 22-point disc.
    p.drawChord(QRectF(c.x() - 12, c.y() + 3, 24, 22), 0, 180 * 16);
  }
}

// Like the other notice glyphs, this uses absolute coordinates around x = 180, the middle of the
// 360-point notice; a change of the notice's width means moving them too.
void drawEnvelopeGlyph(QPainter& p) {
  p.setPen(strokePen(AppFlavor::mainAppColor(), 3));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(125, 90, 110, 72), 6, 6);
  p.drawPolyline(QPolygonF({QPointF(127, 94), QPointF(180, 134), QPointF(233, 94)}));
}

void drawLoadingGlyph(QPainter& p) {
  for (int i = 0; i < 12; ++i) {
    const double a = i * M_PI / 6;
    QColor ink = kUnselectedInk;
    // Spokes 30 degrees apart go from a quarter opacity to full: i = 0 gives 0.25 and i = 11 gives
    // 0.25 + 0.75 = 1. As y points down, rising angles go clockwise from three o'clock. The
    // picture itself does not move.
    ink.setAlphaF(0.25 + 0.75 * i / 11.0);
    p.setPen(strokePen(ink, 4));
    p.drawLine(QPointF(180 + 18 * std::cos(a), 130 + 18 * std::sin(a)),
               QPointF(180 + 30 * std::cos(a), 130 + 30 * std::sin(a)));
  }
}

QPixmap filledButton(const QString& text, const QColor& fill, int width, int height) {
  return canvas(width, height, [&](QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Half the height as radius gives round ends at whatever height is asked for. With no outline,
    // no half-point inset is needed.
    p.drawRoundedRect(r, height / 2.0, height / 2.0);
    QFont font;
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
  });
}

// The marketplace's buttons, card pictures and loading notice; null for other names.
QPixmap marketplaceImage(const QString& name) {
  // Matches one-product buttons such as marketplace_install_mouseover. A state word must follow
  // the action directly, so marketplace_install_all_mouseover does not match and is left to
  // drawImageNamed().
  const QRegularExpression pill("^marketplace_(install|update|uninstall|manage)_(inactive|mouseover)$");
  if (const auto m = pill.match(name); m.hasMatch()) return pillButton(m.captured(1).toUpper(), m.captured(2) == "mouseover");
  // Expired and warning share one picture, so just the second group is read; here "active" is the
  // highlighted look.
  const QRegularExpression ccButton("^marketplace_button_cc_(expired|warning)_(inactive|active)$");
  if (const auto m = ccButton.match(name); m.hasMatch()) {
    const bool hover = m.captured(2) == "active";
    return canvas(84, 20, [&](QPainter& p, QRectF r) {
      p.setPen(QPen(hover ? QColor(255, 255, 255) : QColor(255, 255, 255, 200), 1));
      p.setBrush(hover ? QColor(255, 255, 255, 60) : QColor(Qt::transparent));
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
      QFont font;
      font.setPixelSize(9);
      font.setBold(true);
      p.setFont(font);
      p.drawText(r, Qt::AlignCenter, "UPDATE CARD");
    });
  }
  if (name == "marketplace_cc_expired" || name == "marketplace_cc_about_to_expire") {
    const bool expired = name == "marketplace_cc_expired";
    return canvas(44, 44, [expired](QPainter& p, QRectF r) {
      // A payment card with a mark: a cross when expired, a clock when it soon will be.
      const QColor ink = expired ? QColor(Qt::white) : QColor(70, 60, 20);
      p.setPen(strokePen(ink, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(r.left() + 3, r.top() + 9, 30, 21), 3, 3);
      p.drawLine(QPointF(r.left() + 3, r.top() + 15), QPointF(r.left() + 33, r.top() + 15));
      // On this canvas the badge's centre is (34, 33), so with radius 8 it overlaps the card's
      // lower right corner at (33, 30).
      const QPointF c(r.right() - 10, r.bottom() - 11);
      p.setBrush(expired ? QColor(249, 109, 109) : QColor(255, 206, 0));
      p.drawEllipse(c, 8, 8);
      if (expired) {
        p.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
        p.drawLine(c + QPointF(3.5, -3.5), c + QPointF(-3.5, 3.5));
      } else {
        p.drawLine(c, c + QPointF(0, -4.5));
        p.drawLine(c, c + QPointF(3.5, 0));
      }
    });
  }
  // The .pdf ending is merely part of the lookup key, here and in the names further down: no file
  // is opened.
  if (name == "marketplace_loading.pdf") return transfersNotice("Loading your products...");
  if (name == "ad_cancel_inactive" || name == "ad_cancel_mouseover") {
    const bool hover = name.endsWith("mouseover");
    return canvas(20, 20, [hover](QPainter& p, QRectF r) {
      p.setPen(Qt::NoPen);
      // Translucent black, at alpha 110 at rest and 170 under the mouse, so hovering darkens the
      // disc without hiding what is behind it.
      p.setBrush(QColor(0, 0, 0, hover ? 170 : 110));
      p.drawEllipse(r.adjusted(1, 1, -1, -1));
      p.setPen(strokePen(Qt::white, 1.8));
      p.drawLine(QPointF(7, 7), QPointF(13, 13));
      p.drawLine(QPointF(13, 7), QPointF(7, 13));
    });
  }
  return {};
}

}  // namespace

// Paints the image, then fills with the colour under SourceIn, which keeps the colour just where
// the image already has opacity. A half-transparent edge pixel stays half transparent in the new
// colour, so the edges remain smooth. The caller's pixmap is unchanged.
QPixmap vnt_templateImage(const QPixmap& image, const QColor& color) {
  // The copy takes over size and device pixel ratio. fill() then gives `out` pixels of its own,
  // since pixmaps share data until one is written to.
  QPixmap out = image;
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawPixmap(0, 0, image);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // size() counts device pixels while the painter works in points, so at ratio 2 a 24-point image
  // gets a 48 by 48 rectangle. The excess is clipped and the whole image is covered.
  p.fillRect(QRect(QPoint(0, 0), image.size()), color);
  return out;
}

namespace {

// Drawing a picture costs far more than finding it again: lists ask for the
// same few names on every update. QPixmaps share their data, so a copy is cheap.
QHash<QString, QPixmap>& imageCache() {
  // Allocated once and never deleted, so no destructor runs on it during static destruction, when
  // the application object may be gone. Its pixmaps are released earlier by the routine that
  // vnt_imageNamed() registers.
  static auto* cache = new QHash<QString, QPixmap>;
  return *cache;
}

QPixmap drawImageNamed(const QString& name);

}  // namespace

// The name is the sole key, so colours taken from AppFlavor stay as they were at the first drawing
// until the cache is emptied. A null result is stored too, which spares an unknown name the full
// run of comparisons next time.
QPixmap vnt_imageNamed(const QString& name) {
  QHash<QString, QPixmap>& cache = imageCache();
  if (auto it = cache.constFind(name); it != cache.constEnd()) return *it;
  QPixmap image = drawImageNamed(name);
  // Pixmaps must go while the application still exists; the routine runs once per application.
  if (cache.isEmpty()) qAddPostRoutine([] { imageCache().clear(); });
  // Has to follow the emptiness test above, which is how the first insertion is recognised.
  cache.insert(name, image);
  return image;
}

namespace {

// Compares from top to bottom and returns at the first match. Names are case-sensitive and the
// patterns anchored at both ends, so a name has to fit exactly; one that fits nothing reaches the
// null pixmap at the end.
QPixmap drawImageNamed(const QString& name) {
  if (name == "statusItemGreyedOut")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(150, 150, 150)); });
  if (name == "statusItemLightMode")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(30, 30, 30)); });
  if (name == "statusItemDarkMode")
    return canvas(24, 24, [](QPainter& p, QRectF r) { drawMark(p, r, QColor(245, 245, 245)); });
  // Frame names carry exactly five digits. V-icon2_00008 gives 8 / 33, about 0.24 of a turn, while
  // V-icon2_00033 fits the pattern but is refused below. Dividing by 33 and not 32 keeps the last
  // frame one step short of the first, so the loop does not show one position twice.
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
    // Empty for an idle icon, as the busy part of the pattern is optional; then neither arrow is
    // marked. For queue_main_icon_upload_in_progress_active the up arrow turns blue, the down
    // arrow takes the selected ink and the bar is added.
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
  // A null answer is not final: the INSTALL ALL and UPDATE ALL names share the prefix and are
  // tested right after, so returning `m` unconditionally would lose them.
  if (name.startsWith("marketplace_") || name.startsWith("ad_")) {
    if (QPixmap m = marketplaceImage(name); !m.isNull()) return m;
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
  // The captured word becomes the label, so publish draws PUBLISH. A word added to the pattern
  // needs no other change as long as its label fits into 120 points.
  if (const auto m = fileDropButton.match(name); m.hasMatch())
    return pillButton(m.captured(1).toUpper(), m.captured(2) == "active", 120);
  if (name == "file_drop_drop_target_inactive" || name == "file_drop_drop_target_active") {
    // The underscore matters: "inactive" also ends in "active", but not in "_active".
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
  if (name == "blankAvatar") return blankAvatar();
  if (name == "ellipsisAvatar") return ellipsisAvatar();
  if (name == "workspaces_empty_background.pdf")
    return workspacesNotice("No workspaces yet",
                            "Create a workspace to share your projects and files with the people you work with.",
                            drawMembersGlyph);
  if (name == "workspaces_needs_confirm.pdf")
    return workspacesNotice("Confirm your e-mail address",
                            "Please confirm your e-mail address to see your workspaces.", drawEnvelopeGlyph);
  if (name == "workspaces_loading.pdf") return workspacesNotice("Loading...", QString(), drawLoadingGlyph);
  if (name == "create_workspace_active") return filledButton("CREATE A WORKSPACE", AppFlavor::mainAppColor(), 200, 36);
  // darker(115) divides the colour's brightness by 1.15, to about 87 percent.
  if (name == "create_workspace_hover")
    return filledButton("CREATE A WORKSPACE", AppFlavor::mainAppColor().darker(115), 200, 36);
  if (name == "resend_confirmation") return filledButton("RESEND CONFIRMATION E-MAIL", AppFlavor::mainAppColor(), 240, 32);
  if (name == "learn_about_workspaces_active") {
    return canvas(200, 20, [](QPainter& p, QRectF r) {
      QFont font;
      font.setPixelSize(12);
      font.setUnderline(true);
      p.setFont(font);
      p.setPen(AppFlavor::mainAppColor());
      p.drawText(r, Qt::AlignCenter, "Learn about workspaces");
    });
  }
  if (name == "file_drop_workspace_popup") {
    // As large as the file-drop pane's pop-up, so the control shows all of it.
    return canvas(320, 20, [](QPainter& p, QRectF r) {
      p.setPen(QPen(QColor(200, 200, 200), 1));
      p.setBrush(Qt::white);
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
      p.setPen(strokePen(kUnselectedInk, 1.6));
      // On the 320 by 20 canvas this is (306, 10), so the arrow's tip lands at (306, 12), near the
      // right edge.
      const qreal x = r.right() - 14, y = r.center().y();
      p.drawPolyline(QPolygonF({QPointF(x - 4, y - 2), QPointF(x, y + 2), QPointF(x + 4, y - 2)}));
    });
  }
  // The settings pane: log in/out and uninstall-all pills, help and quit glyphs.
  const QRegularExpression preferencesPill("^preferences_(log_in|log_out|uninstall)_(inactive|active|mouseover)$");
  if (const auto m = preferencesPill.match(name); m.hasMatch()) {
    const QString kind = m.captured(1);
    const QString text = kind == "log_in" ? "LOG IN" : kind == "log_out" ? "LOG OUT" : "UNINSTALL ALL";
    // Just inactive is told apart, so active and mouseover give the same highlighted pill. The
    // longer UNINSTALL ALL needs the wider canvas.
    return pillButton(text, m.captured(2) != "inactive", kind == "uninstall" ? 110 : 84);
  }
  const QRegularExpression preferencesGlyph("^preferences_(help|quit)_(inactive|active)$");
  if (const auto m = preferencesGlyph.match(name); m.hasMatch()) {
    const bool help = m.captured(1) == "help";
    const QColor ink = m.captured(2) == "active" ? AppFlavor::mainAppColor() : kUnselectedInk;
    return canvas(24, 24, [help, ink](QPainter& p, QRectF r) {
      p.setPen(strokePen(ink, 1.6));
      p.setBrush(Qt::NoBrush);
      const QRectF ring = r.adjusted(3, 3, -3, -3);
      if (help) {
        p.drawEllipse(ring);
        QFont font;
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.drawText(ring, Qt::AlignCenter, "?");
      } else {
        // A power symbol: an open ring and a bar through its gap.
        p.drawArc(ring.adjusted(1, 1, -1, -1), 120 * 16, 300 * 16);
        // The arc runs from 120 degrees through 300 more to 420, which is 60 again. The gap thus
        // spans 60 to 120 degrees, centred on twelve o'clock, where this bar passes.
        p.drawLine(QPointF(r.center().x(), r.top() + 3), QPointF(r.center().x(), r.center().y()));
      }
    });
  }
  if (name == "appIcon") {
    // The product mark on a rounded tile, for the update windows.
    return canvas(64, 64, [](QPainter& p, QRectF r) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(245, 245, 245));
      p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 14, 14);
      // drawMark() has fixed insets and pen widths that suit 24 points. Scaling the painter
      // enlarges those as well, the 1.8 stroke to 4.8, whereas a 64-point rectangle would leave
      // them thin. The tile comes first because it is laid out in unscaled points.
      p.scale(64.0 / 24.0, 64.0 / 24.0);
      drawMark(p, QRectF(0, 0, 24, 24), AppFlavor::mainAppColor());
    });
  }
  return {};
}

}  // namespace

}  // namespace Vantrel
