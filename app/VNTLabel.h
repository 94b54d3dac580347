#pragma once
// Text controls of the view toolkit. Main thread only.
//
// VNTLabel: a label that never takes a click (it reaches the view beneath).
// VNTTextView: a text view that can be disabled (neither selectable nor
// editable, in the disabled text colour). VNTPopUpButtonCell: a pop-up button
// drawn on the "file_drop_workspace_popup" picture instead of the usual bezel.
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QTextEdit>

namespace Vantrel {

class VNTLabel : public QLabel {
 public:
  explicit VNTLabel(QWidget* parent = nullptr);
  // A label with `frame`'s x and width, as high as `text` in `font` less
  // `verticalOffset`, centred vertically in `frame` and moved down by
  // -`verticalOffset`; no border, not editable, transparent.
  static VNTLabel* labelCenteredInFrame(QRect frame, const QString& text, const QFont& font, double verticalOffset,
                                        QWidget* parent = nullptr);
  // The frame such a label gets.
  static QRect centeredFrame(QRect frame, const QFont& font, double verticalOffset);
};

// Paints `label`'s text in `ink` in every colour group, as its own role:
// inside a table the style's text colour wins otherwise.
void vnt_setLabelInk(QLabel* label, const QColor& ink);

// A label of a list row: the row font at `pixelSize`, `ink`, plain text
// (never markup), never taking a click (it reaches the row beneath).
QLabel* vnt_rowLabel(QWidget* parent, int pixelSize, const QColor& ink, bool bold = false);

// Sets `widget`'s tool tip, shown as plain text: the tips carry names from
// outside (products, members, users, errors), and Qt reads a tip that looks
// like markup as markup. toolTip() keeps the text as given.
void vnt_setPlainToolTip(QWidget* widget, const QString& text);

// Shows `text` in `label`, elided by `mode` where it is wider than the label
// (whole while the label has no width yet). With `tipWhenElided`, an elided
// text has the whole text as its plain tool tip, and a whole one none.
void vnt_setElidedText(QLabel* label, const QString& text, Qt::TextElideMode mode, bool tipWhenElided = false);

class VNTTextView : public QTextEdit {
 public:
  explicit VNTTextView(QWidget* parent = nullptr);
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }

 private:
  bool enabled_ = true;
};

class VNTPopUpButtonCell : public QComboBox {
 public:
  explicit VNTPopUpButtonCell(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace Vantrel
