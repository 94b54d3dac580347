#pragma once
// The application object: gives the standard editing key equivalents to the
// focused widget even though the application has no Edit menu. Command is
// the Control key here; Option (Alt) or Control (Meta) disables the mapping.
// Caps Lock does not matter (keys are compared, not their text).
//
// Main thread only.
#include <QApplication>

namespace Vantrel {

enum class EditAction { None, Cut, Copy, Paste, Undo, Redo, SelectAll };

// The action for a key press; None when it is not a key equivalent.
EditAction keyEquivalentAction(int key, Qt::KeyboardModifiers modifiers);
// The slot name a text widget offers for the action ("cut", ...).
const char* editActionSelector(EditAction action);

class VNTApplication : public QApplication {
 public:
  VNTApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
  // Sends `action` up the focus chain; true when some widget handled it.
  static bool sendEditAction(EditAction action);
};

}  // namespace Vantrel
