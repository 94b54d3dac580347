/*
 * Intercepts key presses ahead of normal delivery and runs editing commands on the focused widget.
 * notify() maps the key to an action, and sendEditAction() searches from the focus widget up
 * through its parents for a slot of that name. A handled press ends there; anything else goes on
 * to Qt's own delivery.
 */
#include "app/VNTApplication.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QWidget>

namespace Vantrel {

EditAction keyEquivalentAction(int key, Qt::KeyboardModifiers modifiers) {
  // Drops other flags, such as the keypad modifier, which would make the exact comparisons below
  // fail. Ctrl+Shift+Z gives Redo, while Ctrl+Shift+X gives None.
  const Qt::KeyboardModifiers m =
      modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (m == Qt::ControlModifier) {
    switch (key) {
      case Qt::Key_X: return EditAction::Cut;
      case Qt::Key_C: return EditAction::Copy;
      case Qt::Key_V: return EditAction::Paste;
      case Qt::Key_Z: return EditAction::Undo;
      case Qt::Key_A: return EditAction::SelectAll;
      default: return EditAction::None;
    }
  }
  if (m == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Z) return EditAction::Redo;
  return EditAction::None;
}

const char* editActionSelector(EditAction action) {
  switch (action) {
    case EditAction::Cut: return "cut";
    case EditAction::Copy: return "copy";
    case EditAction::Paste: return "paste";
    case EditAction::Undo: return "undo";
    case EditAction::Redo: return "redo";
    case EditAction::SelectAll: return "selectAll";
    case EditAction::None: break;
  }
  return nullptr;
}

bool VNTApplication::sendEditAction(EditAction action) {
  const char* selector = editActionSelector(action);
  if (!selector) return false;
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    const QMetaObject* meta = w->metaObject();
    const QByteArray signature = QByteArray(selector) + "()";
    // The lookup comes first because invokeMethod() prints a warning when the method does not
    // exist.
    if (meta->indexOfMethod(signature.constData()) >= 0 && QMetaObject::invokeMethod(w, selector)) return true;
  }
  return false;
}

bool VNTApplication::notify(QObject* receiver, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const EditAction action = keyEquivalentAction(key->key(), key->modifiers());
    // Ending delivery here keeps the widget from acting on the same key itself, which could paste
    // twice.
    if (action != EditAction::None && sendEditAction(action)) return true;
  }
  return QApplication::notify(receiver, event);
}

}  // namespace Vantrel
