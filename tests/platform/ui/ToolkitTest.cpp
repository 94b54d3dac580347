/*
 * Checks toolkit parts against a running Qt application, with real timers and widgets except for
 * the modal session, which polls on a ManualScheduler. Main-loop work happens when a test
 * processes events, so the tests pump the loop themselves. The panel tests look up the dialog that
 * begin has opened among the top-level windows and accept it from code. They also flush deferred
 * deletes by hand, so that they can tell whether a dialog is still alive.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <filesystem>

#include "platform/ui/ViewAdditions.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/linux/QtFolderPanel.h"
#include "platform/ui/linux/QtOpenPanel.h"
#include "platform/ui/linux/QtPopover.h"
#include "platform/ui/linux/QtScheduler.h"
#include "platform/ui/linux/QtStatusItem.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;

// Processes events before each look at the condition. The timers fire on this thread's event loop,
// so waiting without pumping it would leave them idle.
bool spinUntil(const std::function<bool()>& condition) {
  return VantrelTest::wait_until([&] {
    QCoreApplication::processEvents();
    return condition();
  });
}

TEST(ToolkitTest, MainLoopTimersFireOnceRepeatOrNotAtAllWhenInvalidated) {
  VantrelTest::testApplication();
  auto scheduler = makeMainLoopScheduler();
  int once = 0, repeated = 0, cancelled = 0, posted = 0;
  scheduler->scheduleTimer(0ms, false, [&] { ++once; });
  auto repeating = scheduler->scheduleTimer(1ms, true, [&] { ++repeated; });
  auto invalid = scheduler->scheduleTimer(0ms, false, [&] { ++cancelled; });
  // The loop has not run since the timer was made, so even a delay of 0 ms has not fired yet and
  // invalidating it must keep its count at 0.
  invalid->invalidate();
  scheduler->post([&] { ++posted; });
  EXPECT_EQ(posted, 0);  // never inside the call
  // Waiting for three repeats gives the one-shot timer several turns in which it could wrongly
  // fire again, which would break the condition once == 1.
  ASSERT_TRUE(spinUntil([&] { return once == 1 && repeated >= 3 && posted == 1; }));
  repeating->invalidate();
  const int seen = repeated;
  QCoreApplication::processEvents();
  EXPECT_EQ(repeated, seen);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(invalid->isValid());
}

TEST(ToolkitTest, PopoverShowsBelowTheStatusItemWindowAndFollowsMoves) {
  VantrelTest::testApplication();
  auto item = makeStatusItem(false);
  QWidget view;
  item->setView(&view);
  ASSERT_TRUE(item->isOnScreen());
  EXPECT_EQ(item->windowFrame().size(), QSize(24, 24));
  std::vector<QRect> moves;
  item->setWindowDidMove([&](QRect f) { moves.push_back(f); });

  auto popover = makePopover();
  QWidget content;
  content.setFixedSize(300, 200);
  popover->setContentView(&content);
  EXPECT_FALSE(popover->isShown());
  const QRect anchor(500, 0, 24, 24);
  popover->showRelativeTo(anchor, RectEdge::MaxY);
  EXPECT_TRUE(popover->isShown());
  // QRect::bottom() is the last row inside the rectangle: 0 + 24 - 1 = 23 for this anchor. The
  // popover therefore starts at 24, directly below it.
  EXPECT_EQ(popover->frame().top(), anchor.bottom() + 1);
  // The move shifts the frame 10 pixels to the left and leaves y alone, so the top must still be
  // 24.
  popover->setFrame(popover->frame().translated(-10, 0), true);
  EXPECT_EQ(popover->frame().top(), anchor.bottom() + 1);
  popover->performClose();
  EXPECT_FALSE(popover->isShown());
  // Both the content and the view live on the stack, and a Qt parent deletes its children. They
  // are handed back and unparented before the popover and the item go.
  popover->setContentView(nullptr);
  content.setParent(nullptr);
  item->setView(nullptr);
  view.setParent(nullptr);
}

TEST(ToolkitTest, ParentViewFillsItsContainer) {
  VantrelTest::testApplication();
  QWidget container;
  container.resize(200, 100);
  // Allocated with new because the container becomes its parent and deletes it.
  auto* child = new QWidget;
  setParentView(child, &container);
  container.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(child->parentWidget(), &container);
  EXPECT_EQ(child->geometry(), container.rect());
}

TEST(ToolkitTest, LabelsAreCentredAndTheScalingOneShrinksToFit) {
  VantrelTest::testApplication();
  const QRect frame(10, 20, 60, 40);
  // The label comes back without a parent, so the test has to own it.
  std::unique_ptr<QLabel> plain(vnt_labelCenteredInFrame(frame, QString("1.5 MB"), Qt::AlignRight));
  EXPECT_EQ(plain->x(), 10);
  EXPECT_EQ(plain->width(), 60);
  // The frame covers y from 20 to 59, whose integer centre is 39. With the added 1 and the
  // tolerance of 2, the label's centre may lie from 38 to 42.
  EXPECT_NEAR(plain->geometry().center().y(), frame.center().y() + 1, 2);
  std::unique_ptr<QLabel> wide(vnt_labelScalingFontCenteredInFrame(frame, QString("1234567890 KB of 999 GB"),
                                                                   Qt::AlignCenter));
  std::unique_ptr<QLabel> narrow(vnt_labelScalingFontCenteredInFrame(frame, QString("1 B"), Qt::AlignCenter));
  // 12 points is the starting size: the long text has to shrink to fit 60 pixels, while the short
  // one already fits and keeps it.
  EXPECT_LT(wide->font().pointSize(), 12);
  EXPECT_EQ(narrow->font().pointSize(), 12);
  // However long the text, the font stops at a readable size.
  std::unique_ptr<QLabel> endless(vnt_labelScalingFontCenteredInFrame(frame, QString(500, 'W'), Qt::AlignCenter));
  EXPECT_EQ(endless->font().pointSize(), 8);
}

TEST(ToolkitTest, AsyncModalSessionStepsEveryTenthOfASecondUntilItEnds) {
  VantrelTest::testApplication();
  auto scheduler = std::make_shared<ManualScheduler>();
  const TimePoint start = scheduler->now();
  int steps = 0, calls = 0, response = 0;
  TimePoint ended;
  // Steps 1 and 2 answer continue and step 3 answers 1000, which ends the session with that code.
  vnt_runAsyncModalSession(
      scheduler, [&] { return ++steps < 3 ? kModalResponseContinue : 1000; },
      [&](int r) {
        ++calls;
        response = r;
        ended = scheduler->now();
      });
  EXPECT_EQ(steps, 0);
  // One second has room for ten polls, so a count that stays at 3 shows that polling stopped with
  // the answer.
  scheduler->advance(1s);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(response, 1000);
  // Three steps a tenth of a second apart take at least 300 ms, counting the wait before the first
  // one.
  EXPECT_GE(ended - start, 300ms);
}

// Finds the file dialog on screen, or returns null if there is none. Hidden ones are skipped,
// since a finished dialog can linger until its deferred delete runs.
QFileDialog* openFolderDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

TEST(ToolkitTest, FolderPanelRefusedFolderKeepsTheDialogOpenUntilOneIsTaken) {
  VantrelTest::testApplication();
  auto panel = makeFolderPanel();
  int asked = 0, done = 0;
  std::optional<std::string> chosen;
  // The first folder is refused because 1 > 1 is false, and the second is taken because 2 > 1.
  panel->begin(
      "Pick", [&](const std::string&) { return ++asked > 1; },
      [&](std::optional<std::string> folder) {
        ++done;
        chosen = std::move(folder);
      });
  QPointer<QFileDialog> dialog = openFolderDialog();
  ASSERT_TRUE(dialog);
  // QFileDialog makes done protected, so the call goes through the QDialog base, where it is
  // public; being virtual, it still reaches the dialog's own override. It also skips the check of
  // the selection that accept would make.
  static_cast<QDialog*>(dialog.data())->done(QDialog::Accepted);
  EXPECT_EQ(asked, 1);
  // Refused: the same dialog stays up (and alive) for another pick.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(done, 0);
  static_cast<QDialog*>(dialog.data())->done(QDialog::Accepted);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(chosen.has_value());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(dialog);
}

// The open panel takes files and folders alike, several at once.
TEST(ToolkitTest, OpenPanelChoosesFilesAndFolders) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  const std::string file = dir.write("take.wav", "x").string();
  std::filesystem::create_directories(dir / "Stems");
  struct Case {
    const char* what;
    QStringList select;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"a folder", {"Stems"}, {(dir / "Stems").string()}},
      {"a file", {"take.wav"}, {file}},
      {"both", {"Stems", "take.wav"}, {(dir / "Stems").string(), file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto panel = makeOpenPanel();
    std::optional<std::vector<std::string>> chosen;
    panel->begin("Choose", [&](const std::optional<std::vector<std::string>>& paths) { chosen = paths; });
    QPointer<QFileDialog> dialog = openFolderDialog();
    ASSERT_TRUE(dialog);
    // This mode lets Qt choose several files, but on accept Qt would enter a folder instead of
    // choosing it. Choosing folders therefore rests on the panel.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    // The names in the cases are relative, so the folder is set before they are selected.
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    QStringList quoted;
    // Several names go into the name field as quoted words separated by spaces, such as "Stems"
    // "take.wav". A single name is passed unquoted.
    for (const QString& name : c.select) quoted << "\"" + name + "\"";
    dialog->selectFile(c.select.size() == 1 ? c.select.front() : quoted.join(' '));
    // accept is a protected slot, so it is called by name through the meta-object. On the same
    // thread this runs at once, and the choice is there on the next line.
    QMetaObject::invokeMethod(dialog.data(), "accept");
    ASSERT_TRUE(chosen.has_value());
    std::vector<std::string> got = *chosen;
    std::vector<std::string> want = c.chosen;
    // The order in which the dialog returns its files does not matter here, so both lists are
    // sorted before they are compared.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
