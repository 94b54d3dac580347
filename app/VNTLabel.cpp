/*
 * Builds the toolkit's text controls on Qt's own widgets, mostly by setting palettes, fonts and
 * flags. Tool tips take a path of their own: vnt_setPlainToolTip stores the text on the widget and
 * installs one shared event filter, which shows it escaped. vnt_setElidedText uses that path for
 * shortened texts. The centred label takes its geometry from centeredFrame, which can also be
 * called alone to place an existing label again.
 */
#include "app/VNTLabel.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QPainter>
#include <QPalette>

#include <cmath>

#include "app/Images.h"

namespace Vantrel {

void vnt_setLabelInk(QLabel* label, const QColor& ink) {
  QPalette p = label->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) p.setColor(group, QPalette::WindowText, ink);
  label->setPalette(p);
  label->setForegroundRole(QPalette::WindowText);
}

QLabel* vnt_rowLabel(QWidget* parent, int pixelSize, const QColor& ink, bool bold) {
  auto* l = new QLabel(parent);
  QFont font(QStringLiteral("Muli"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  l->setFont(font);
  l->setTextFormat(Qt::PlainText);  // names come from outside: never markup
  vnt_setLabelInk(l, ink);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

namespace {

// Shows the tool tips of the widgets it watches as plain text.
class PlainToolTips : public QObject {
 public:
  // Created on first use and owned by the application object, which must therefore exist by then
  // and outlive the use of the filter.
  static PlainToolTips& instance() {
    static auto* filter = new PlainToolTips(QCoreApplication::instance());
    return *filter;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    const QString tip = widget->toolTip();
    auto* help = static_cast<QHelpEvent*>(event);
    if (tip.isEmpty()) {
      QToolTip::hideText();
      // Ignored, so that Qt goes on to offer the event to the parent widget, which may have a tip.
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), widget);
    }
    // Consumes the event; otherwise the widget would show its tip itself and could read it as
    // markup.
    return true;
  }

 private:
  using QObject::QObject;
};

}  // namespace

void vnt_setPlainToolTip(QWidget* widget, const QString& text) {
  widget->setToolTip(text);
  // Installing a filter twice keeps one.
  widget->installEventFilter(&PlainToolTips::instance());
}

void vnt_setElidedText(QLabel* label, const QString& text, Qt::TextElideMode mode, bool tipWhenElided) {
  const int width = label->width();
  // Measured against the present width and font, so call this again with the full text after
  // either changes.
  label->setText(width > 0 ? label->fontMetrics().elidedText(text, mode, width) : text);
  if (tipWhenElided) vnt_setPlainToolTip(label, label->text() == text ? QString() : text);
}

VNTLabel::VNTLabel(QWidget* parent) : QLabel(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

VNTLabel* VNTLabel::labelCenteredInFrame(QRect frame, const QString& text, const QFont& font, double verticalOffset,
                                         QWidget* parent) {
  auto* label = new VNTLabel(parent);
  label->setFont(font);
  label->setText(text);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setGeometry(centeredFrame(frame, font, verticalOffset));
  return label;
}

QRect VNTLabel::centeredFrame(QRect frame, const QFont& font, double verticalOffset) {
  // The text sits at the top of this frame, so it ends up half the offset away from true centre.
  // With a font height of 15, an offset of -3 and a frame 30 high at y 0, h is 18 and y is 15 - 9
  // + 3 = 9; exact centring would give 7.5.
  const double h = QFontMetricsF(font).height() - verticalOffset;
  const double y = std::round(frame.y() + frame.height() / 2.0 - h / 2 - verticalOffset);
  return QRect(frame.x(), static_cast<int>(y), frame.width(), static_cast<int>(std::ceil(h)));
}

VNTTextView::VNTTextView(QWidget* parent) : QTextEdit(parent) {}

void VNTTextView::setEnabled(bool enabled) {
  enabled_ = enabled;
  setReadOnly(!enabled);
  // Must follow setReadOnly, which sets interaction flags itself and would leave read-only text
  // selectable.
  setTextInteractionFlags(enabled ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
  QPalette pal = palette();
  // Reads WindowText, which is not changed here, so switching back and forth finds both colours
  // intact.
  pal.setColor(QPalette::Text, pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  setPalette(pal);
}

VNTPopUpButtonCell::VNTPopUpButtonCell(QWidget* parent) : QComboBox(parent) {}

void VNTPopUpButtonCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPixmap bezel = vnt_imageNamed("file_drop_workspace_popup");
  // The part of the picture the control covers, from its top left corner.
  const qreal dpr = bezel.devicePixelRatio();
  // The source is in pixels: a control 120 wide takes 240 from a picture with pixel ratio 2. The
  // text below then gets 120 - 10 - 28 = 82.
  p.drawPixmap(QRectF(rect()), bezel, QRectF(0, 0, width() * dpr, height() * dpr));
  p.setPen(palette().color(QPalette::ButtonText));
  p.drawText(rect().adjusted(10, 0, -28, 0), Qt::AlignVCenter | Qt::AlignLeft, currentText());
}

}  // namespace Vantrel
