/*
 * Checks the editing shortcuts. keyEquivalentAction() turns a key and its modifiers into an edit
 * action, or None when the key should pass through, and sendEditAction() carries the action out on
 * the widget that has the focus.
 */
#include "app/VNTApplication.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "tests/app/AppTestEnvironment.h"

namespace {

using Vantrel::EditAction;

TEST(VNTApplicationTest, KeyEquivalentTable) {
  // Qt maps Command to ControlModifier on macOS and the Control key to MetaModifier, hence the
  // MetaModifier rows for "control".
  const auto cmd = Qt::ControlModifier;  // Command
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    EditAction action;
  } cases[] = {
      {"cut", Qt::Key_X, cmd, EditAction::Cut},
      {"copy", Qt::Key_C, cmd, EditAction::Copy},
      {"paste", Qt::Key_V, cmd, EditAction::Paste},
      {"undo", Qt::Key_Z, cmd, EditAction::Undo},
      {"select all", Qt::Key_A, cmd, EditAction::SelectAll},
      {"redo", Qt::Key_Z, cmd | Qt::ShiftModifier, EditAction::Redo},
      {"keypad flag ignored", Qt::Key_C, cmd | Qt::KeypadModifier, EditAction::Copy},
      {"shift-x is no key equivalent", Qt::Key_X, cmd | Qt::ShiftModifier, EditAction::None},
      {"option passes through", Qt::Key_Z, cmd | Qt::AltModifier, EditAction::None},
      {"control passes through", Qt::Key_Z, Qt::MetaModifier, EditAction::None},
      {"command-control passes through", Qt::Key_Z, cmd | Qt::MetaModifier, EditAction::None},
      {"caps lock: upper-case text, same key", Qt::Key_Z, cmd, EditAction::Undo},
      {"no modifier", Qt::Key_Z, Qt::NoModifier, EditAction::None},
      {"other key", Qt::Key_Q, cmd, EditAction::None},
  };
  // The key code is the same for upper and lower case, so caps lock changes nothing, while Shift
  // counts as a modifier: it turns undo into redo and leaves X without an action.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vantrel::keyEquivalentAction(c.key, c.mods), c.action);
  }
}

TEST(VNTApplicationTest, ActionsGoUpTheFocusChainToTheFirstWidgetThatHandlesThem) {
  VantrelTest::testApplication();
  QLineEdit field;
  field.show();
  field.setFocus();
  field.activateWindow();
  QApplication::setActiveWindow(&field);
  if (QApplication::focusWidget() != &field) GTEST_SKIP() << "the offscreen platform gave no focus";
  // insert() can be undone like typing. setText() would clear the undo history and leave nothing
  // to undo.
  field.insert("abc");
  EXPECT_TRUE(Vantrel::VNTApplication::sendEditAction(EditAction::Undo));
  EXPECT_EQ(field.text(), "");
  EXPECT_TRUE(Vantrel::VNTApplication::sendEditAction(EditAction::Redo));
  EXPECT_EQ(field.text(), "abc");
  EXPECT_TRUE(Vantrel::VNTApplication::sendEditAction(EditAction::SelectAll));
  EXPECT_EQ(field.selectedText(), "abc");
}

}  // namespace
