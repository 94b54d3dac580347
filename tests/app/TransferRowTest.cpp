// Transfer rows: codes, texts and images of the cells, the hover buttons, clicks.
#include <gtest/gtest.h>

#include <QLabel>

#include <cmath>
#include <limits>

#include "app/AppFlavor.h"
#include "app/ByteCountFormatter.h"
#include "app/views/TransferRow.h"
#include "platform/ui/fake/RecordingRowTable.h"
#include "platform/ui/linux/QtRowTable.h"
#include "tests/support/QtEvents.h"
#include "tests/support/QtTestApplication.h"

using namespace Vantrel;
using namespace VantrelTest;
using Platform::RecordingRowTable;
using Platform::VNTError;
using Platform::VNTTransfer;

namespace {

// Builds transfer rows from small model objects and checks the cells they produce for a table with
// four columns. The type, progress, error and finished state of a transfer become two codes, and
// these choose the images or the percentage text. The table supplies the column widths and the row
// height for the cells. Pointer events on a cell decide which buttons replace the size text, and
// button clicks go to the row's delegate. Later changes come in through setters, some of which
// rebuild the cells while others update them in place. Tests that create widgets call
// testApplication() first, because Qt needs an application object for them.
RecordingRowTable fourColumns() { return RecordingRowTable({{"type", 30}, {"status", 60}, {"name", 200}, {"size", 90}}, 28); }

// All transfers share one identifier, path and size, so a row that is given another one can tell
// them apart just by the values passed here. Finished and error are independent, which allows a
// transfer that ended in failure.
std::shared_ptr<VNTTransfer> transfer(int type, int subType, double fraction, bool finished, bool error,
                                      bool paused = false) {
  auto t = std::make_shared<VNTTransfer>();
  t->identifier = "t1";
  t->fileURL = "/home/u/Projects/mix final.wav";
  t->type = type;
  t->subType = subType;
  t->totalBytes = 1500000;
  t->setFractionCompleted(fraction);
  t->setFinished(finished);
  if (error) t->setError(VNTError{"d", 1, "disk full"});
  t->setPaused(paused);
  return t;
}

struct Clicks : TransferRowDelegate {
  std::vector<std::string> seen;
  void transferRowDidCancel(TransferRow&) override { seen.push_back("cancel"); }
  void transferRowDidPause(TransferRow&) override { seen.push_back("pause"); }
  void transferRowDidResume(TransferRow&) override { seen.push_back("resume"); }
  void transferRowDidRetry(TransferRow&) override { seen.push_back("retry"); }
};

// A missing widget counts as hidden. Visibility is asked relative to the size cell, because the
// rows are not on screen in these tests.
bool shown(QWidget* w, TransferRow& row) { return w && w->isVisibleTo(row.sizeView()); }

}  // namespace

TEST(TransferRowTest, TypeAndStatusCodesPickTheCells) {
  testApplication();
  auto table = fourColumns();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Type 1 gives code 1 and types 0 and 3 give code 2, but subtype 2 turns a type 1 transfer into
  // code 5. For the status, a fraction of 0 or NaN is queued (1), anything above 0 is in progress
  // (2), finished is 3, and an error wins over finished (4). Percentages are rounded, so 0.004
  // reads "0%" and 0.999 reads "100%" while both are still in progress.
  struct Case {
    int type, subType;
    double fraction;
    bool finished, error, selected;
    int typeCode, statusCode;
    const char* typeImage;
    const char* status;  // image name, or the percentage text
  } cases[] = {
      {1, 0, 0, false, false, false, 1, 1, "queue_icon_upload_inactive", "queue_icon_transfer_queued_inactive"},
      {1, 0, 0, false, false, true, 1, 1, "queue_icon_upload_active", "queue_icon_transfer_queued_active"},
      {0, 0, 0.004, false, false, false, 2, 2, "queue_icon_download_inactive", "0%"},
      {3, 0, 0.42, false, false, true, 2, 2, "queue_icon_download_active", "42%"},
      {1, 0, 0.999, false, false, false, 1, 2, "queue_icon_upload_inactive", "100%"},
      {1, 2, 0.5, false, false, false, 5, 2, "queue_icon_auto_revision_inactive", "50%"},
      {1, 0, nan, false, false, false, 1, 1, "queue_icon_upload_inactive", "queue_icon_transfer_queued_inactive"},
      {1, 0, 1, true, false, false, 1, 3, "queue_icon_upload_inactive", "queue_icon_transfer_completed"},
      {1, 0, 1, true, true, false, 1, 4, "queue_icon_upload_inactive", "queue_icon_transfer_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typeImage) + " " + c.status);
    auto t = transfer(c.type, c.subType, c.fraction, c.finished, c.error);
    EXPECT_EQ(TransferRow::typeCode(*t), c.typeCode);
    EXPECT_EQ(TransferRow::statusCode(*t), c.statusCode);
    TransferRow row(t, table, c.selected);
    EXPECT_EQ(row.typeImageName(), c.typeImage);
    // In progress is the one status drawn as text; the image name must then be empty.
    if (c.statusCode == 2) {
      ASSERT_NE(row.statusLabel(), nullptr);
      EXPECT_EQ(row.statusLabel()->text(), c.status);
      EXPECT_TRUE(row.statusImageName().isEmpty());
    } else {
      EXPECT_EQ(row.statusImageName(), c.status);
    }
    // The name is the last part of the path in capitals: "/home/u/Projects/mix final.wav" gives
    // "MIX FINAL.WAV".
    EXPECT_EQ(row.nameLabel()->text(), "MIX FINAL.WAV");
    const QColor ink = c.selected ? AppFlavor::mainAppColor() : QColor(151, 151, 151);
    EXPECT_EQ(row.nameLabel()->palette().color(QPalette::WindowText), ink);
    // The width is that of the "size" column and the height is the table's row height.
    EXPECT_EQ(row.sizeView()->size(), QSize(90, 28));
    // The error's description becomes the tooltip of the type cell; without an error the tooltip
    // is empty.
    EXPECT_EQ(row.typeView()->toolTip(), c.error ? "disk full" : "");
  }
}

TEST(TransferRowTest, TextsOfOddValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN fails every ordinary comparison, so a plain clamp to 0 and 1 would not be sure to catch
  // it.
  EXPECT_EQ(TransferRow::percentText(nan), "0%");
  EXPECT_EQ(TransferRow::percentText(-0.5), "0%");
  EXPECT_EQ(TransferRow::percentText(7.0), "100%");
  EXPECT_EQ(TransferRow::percentText(std::numeric_limits<double>::infinity()), "100%");
  // The largest unsigned value does not fit a signed 64-bit number and would turn into -1 if
  // simply converted; the expected text is that of the largest signed value.
  EXPECT_EQ(TransferRow::sizeText(std::numeric_limits<uint64_t>::max()),
            QString::fromStdString(sizeFormatWithInt(std::numeric_limits<int64_t>::max())));
  // Units are decimal: a megabyte is 1,000,000 bytes.
  EXPECT_EQ(TransferRow::sizeText(1500000), "1.5 MB");
}

TEST(TransferRowTest, HoverButtonsFollowTheFlags) {
  testApplication();
  auto table = fourColumns();
  // The last four flags are the expected visibility. Hovering a running transfer replaces the size
  // text with cancel and pause; a queued one, at fraction 0, gets cancel without pause. A failed
  // transfer shows retry with or without the pointer, and no pause. An unfinished auto revision
  // keeps its size text under the pointer and offers no buttons, but once complete it can be
  // cancelled.
  struct Case {
    const char* name;
    int subType;
    double fraction;
    bool paused, error, showCancel, showPauseResume, hover;
    bool cancel, pause, label, retry;
  } cases[] = {
      {"resting", 0, 0.5, false, false, false, true, false, false, false, true, false},
      {"hovered running", 0, 0.5, false, false, false, true, true, true, true, false, false},
      {"hovered queued", 0, 0, false, false, false, true, true, true, false, false, false},
      {"hovered, pause hidden", 0, 0.5, false, false, false, false, true, true, false, false, false},
      {"completed table", 0, 1, false, false, true, true, false, true, false, false, false},
      {"auto revision hovered", 2, 0.5, false, false, false, true, true, false, false, true, false},
      {"auto revision completed", 2, 0.5, false, false, true, true, true, true, false, false, false},
      {"failed", 0, 0.3, false, true, false, true, false, false, false, true, true},
      {"failed, hovered", 0, 0.3, false, true, false, true, true, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases at fraction 1 are also marked finished, so they match a completed transfer.
    TransferRow row(transfer(1, c.subType, c.fraction, c.fraction >= 1, c.error, c.paused), table, false);
    // Both flags are set before the pointer enters, as the pause flag is read on entry.
    row.setShowCancelButton(c.showCancel);
    row.setShowPauseResumeButton(c.showPauseResume);
    // Entering the name cell is enough to change the buttons in the size cell: the row is hovered
    // as a whole.
    if (c.hover) row.mouseEntered(*row.nameView());
    EXPECT_EQ(row.mousedOver(), c.hover);
    EXPECT_EQ(shown(row.cancelButton(), row), c.cancel);
    EXPECT_EQ(shown(row.pauseResumeButton(), row), c.pause);
    EXPECT_EQ(shown(row.sizeLabel(), row), c.label);
    EXPECT_EQ(shown(row.retryButton(), row), c.retry);
    // Cancel ends 15 pixels before the right edge of the 90 pixel cell, and pause ends 5 pixels
    // before cancel. Both are 15 high in a row of 28, which leaves 6 above and 7 below. The
    // positions hold for hidden buttons too.
    EXPECT_EQ(row.cancelButton()->geometry(), QRect(60, 6, 15, 15));
    EXPECT_EQ(row.pauseResumeButton()->geometry(), QRect(40, 6, 15, 15));
  }
}

TEST(TransferRowTest, PauseFlagChangedWhileHoveredWaitsForThePointer) {
  testApplication();
  auto table = fourColumns();
  TransferRow row(transfer(1, 0, 0.5, false, false), table, false);
  row.mouseEntered(*row.typeView());
  ASSERT_TRUE(shown(row.pauseResumeButton(), row));
  // Clearing the flag must not pull the button away from under the pointer; it takes effect when
  // the pointer leaves and comes back.
  row.setShowPauseResumeButton(false);
  EXPECT_TRUE(shown(row.pauseResumeButton(), row));
  row.mouseExited(*row.typeView());
  row.mouseEntered(*row.typeView());
  EXPECT_FALSE(shown(row.pauseResumeButton(), row));
}

TEST(TransferRowTest, ButtonsReportToTheDelegate) {
  testApplication();
  auto table = fourColumns();
  Clicks clicks;
  for (bool paused : {false, true}) {
    // The error gives the row a retry button, and the paused flag decides whether the middle
    // button reports pause or resume.
    TransferRow row(transfer(1, 0, 0.5, false, true, paused), table, false);
    row.delegate = &clicks;
    for (VNTButton* b : {row.cancelButton(), row.pauseResumeButton(), row.retryButton()}) {
      // The events go straight to the button, so the row need not be hovered first.
      sendPress(*b);
      sendRelease(*b);
    }
  }
  EXPECT_EQ(clicks.seen, (std::vector<std::string>{"cancel", "pause", "retry", "cancel", "resume", "retry"}));
}

TEST(TransferRowTest, SettersRebuildTheCells) {
  testApplication();
  auto table = fourColumns();
  TransferRow row(transfer(1, 0, 0, false, false), table, false);
  // A QPointer turns null when its object is deleted, which lets the end of the test see that the
  // old cell is really gone.
  QPointer<VNTView> old = row.sizeView();
  row.setSelected(true);
  EXPECT_NE(row.sizeView(), old.data());
  EXPECT_EQ(row.typeImageName(), "queue_icon_upload_active");
  row.setDarkBackground(true);
  EXPECT_EQ(row.nameView()->backgroundColor(), QColor(233, 233, 233));
  row.setTransfer(transfer(0, 0, 1, true, false));
  EXPECT_EQ(row.statusImageName(), "queue_icon_transfer_completed");
  // Deletions requested with deleteLater() wait in the event queue. No event loop runs here, so
  // they have to be delivered by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

// Progress ticks must not cost new cells; anything else the cells show does.
TEST(TransferRowTest, ProgressAloneKeepsTheCells) {
  testApplication();
  auto table = fourColumns();
  TransferRow row(transfer(1, 0, 0.2, false, false), table, false);
  // The cases run in order on one row, and each is compared with the transfer before it. "paused"
  // keeps 42% and changes just the flag, which costs new cells; "paused, more" then moves from 42%
  // to 50% and keeps them.
  struct Case {
    const char* what;
    std::shared_ptr<VNTTransfer> next;
    bool newCells;
    QString status;  // the status cell's text, empty for an image
  };
  auto renamed = transfer(1, 0, 0.5, false, false);
  renamed->fileURL = "/home/u/other.wav";
  const Case cases[] = {
      {"same progress", transfer(1, 0, 0.2, false, false), false, "20%"},
      {"more progress", transfer(1, 0, 0.42, false, false), false, "42%"},
      {"paused", transfer(1, 0, 0.42, false, false, true), true, "42%"},
      {"paused, more", transfer(1, 0, 0.5, false, false, true), false, "50%"},
      {"other file", renamed, true, "50%"},
      {"failed", transfer(1, 0, 0.5, false, true), true, ""},
      {"finished", transfer(1, 0, 1, true, false), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // If the old cell is deleted and a new one lands at the same address, this pointer is null and
    // the comparison below still sees a change.
    QPointer<VNTView> before = row.statusView();
    row.setTransfer(c.next);
    EXPECT_EQ(row.statusView() != before.data(), c.newCells);
    // The row has to hold the new object even when its cells stay, or later reads would come from
    // the old transfer.
    EXPECT_EQ(row.transfer(), c.next);
    if (c.status.isEmpty())
      EXPECT_EQ(row.statusLabel(), nullptr);
    else
      EXPECT_EQ(row.statusLabel()->text(), c.status);
  }
  // A row that moves to an odd place is repainted, not rebuilt.
  QPointer<VNTView> type = row.typeView();
  row.setDarkBackground(true);
  EXPECT_EQ(row.typeView(), type.data());
  for (VNTView* cell : {row.typeView(), row.statusView(), row.nameView(), row.sizeView()})
    EXPECT_EQ(cell->backgroundColor(), QColor(233, 233, 233));
}

TEST(TransferRowTest, TableWithoutFourColumnsIsRefused) {
  testApplication();
  RecordingRowTable three({{"type", 30}, {"status", 40}, {"name", 200}}, 28);
  try {
    // The column check belongs to the constructor, so no row ever exists for such a table.
    TransferRow row(transfer(1, 0, 0, false, false), three, false);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    // rfind() with position 0 tests for a prefix, which leaves the rest of the message free to
    // change.
    EXPECT_EQ(std::string(e.what()).rfind("Invalid tableView", 0), 0u) << e.what();
  }
}

// What the user sees: the texts' own colour, not the style's default.
TEST(TransferRowTest, TextsPaintInTheirColour) {
  testApplication();
  auto table = fourColumns();
  for (bool selected : {false, true}) {
    SCOPED_TRACE(selected);
    TransferRow row(transfer(1, 0, 0, false, false), table, selected);
    // grab() paints the cell into a pixmap without showing it on screen.
    const QImage image = row.nameView()->grab().toImage();
    const QColor ink = selected ? AppFlavor::mainAppColor() : QColor(151, 151, 151);
    int inked = 0, foreign = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Exact matches come from fully covered pixels, while smoothed letter edges blend with the
        // background. The test therefore asks for more than 10 of them and not for a fixed number.
        if (c == ink) ++inked;
        if (c.red() < 100 && c.green() < 100 && c.blue() < 100) ++foreign;  // dark ink of a default palette
      }
    EXPECT_GT(inked, 10);
    EXPECT_EQ(foreign, 0);
  }
}

TEST(TransferRowTest, CellsInARealTableKeepTheirColours) {
  testApplication();
  struct Source : Platform::RowTableDataSource {
    // Filled in later, because the row needs the table for its construction and the table needs
    // this source for its cells.
    TransferRow* row = nullptr;
    int numberOfRows(Platform::RowTable&) override { return 1; }
    QWidget* viewForCell(Platform::RowTable&, const std::string& c, int) override {
      return c == "name" ? row->nameView() : c == "type" ? row->typeView() : c == "status" ? row->statusView() : row->sizeView();
    }
  } source;
  // The column widths add up to 360, the width the widget is given below, so the columns fit
  // without scaling.
  auto table = Platform::makeRowTable({{"type", 34}, {"status", 50}, {"name", 186}, {"size", 90}}, 28);
  TransferRow row(transfer(1, 0, 0, false, false), *table, false);
  source.row = &row;
  table->setDataSource(&source);
  table->widget()->resize(360, 60);
  table->widget()->show();
  // Cells are requested from the source, so the source and its row must be set before this call.
  table->reloadData();
  const QImage image = table->widget()->grab().toImage();
  int inked = 0, dark = 0;
  // Scans just the name cell of the first row: its x range starts at 34 + 50 = 84 and ends before
  // 84 + 186 = 270.
  for (int y = 0; y < 28; ++y)
    for (int x = 84; x < 270; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c == QColor(151, 151, 151)) ++inked;
      if (c.red() < 100 && c.green() < 100 && c.blue() < 100) ++dark;
    }
  EXPECT_GT(inked, 10);
  EXPECT_EQ(dark, 0);
  // The row is destroyed before the table when the test returns, so the table is cut off from the
  // source that hands out its cells.
  table->setDataSource(nullptr);
}
