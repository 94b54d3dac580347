#pragma once
// Additions to the toolkit that the application's panes share: embedding a
// controller's view in a container, centred labels, the size of a laid-out
// text and running a modal dialog step by step without blocking the main loop.
//
// Main thread only.
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>

#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QTextDocument;
class QWidget;

namespace Vantrel::Platform {

class Scheduler;

// setParentView: puts `child` into `container`, filling it edge to edge
// (left, right, top and bottom follow the container).
void setParentView(QWidget* child, QWidget* container);

// A label for `text` (rich-text document allowed) with the frame's x and width,
// vertically centred in the frame and moved down by `verticalOffset`: no
// border, not editable, transparent background.
QLabel* vnt_labelCenteredInFrame(QRect frame, const QTextDocument& text, double verticalOffset,
                                 QWidget* parent = nullptr);
// `text` in "Muli" 12 pt, elided in the middle, with `alignment`; offset 1.
QLabel* vnt_labelCenteredInFrame(QRect frame, const QString& text, Qt::Alignment alignment,
                                 QWidget* parent = nullptr);
// Like the above, with the largest point size from 12 down whose laid-out
// width fits the frame, never below 8 pt (a longer text overflows).
QLabel* vnt_labelScalingFontCenteredInFrame(QRect frame, const QString& text, Qt::Alignment alignment,
                                            QWidget* parent = nullptr);
// Size of `text` laid out without width or height limit.
QSize layoutSizeForAttributedString(const QTextDocument& text);

// Modal response codes.
inline constexpr int kModalResponseContinue = -1002;

// vnt_runAsyncModalSession: every 0.1 s runs one step of `step` (which returns
// the modal response); while it answers kModalResponseContinue the step is
// scheduled again, otherwise `completion` gets the response once.
void vnt_runAsyncModalSession(const std::shared_ptr<Scheduler>& scheduler, std::function<int()> step,
                              std::function<void(int)> completion);

}  // namespace Vantrel::Platform
