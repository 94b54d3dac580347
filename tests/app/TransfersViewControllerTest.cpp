// The transfers pane: rows per table, the caches, selection, drags, clicks,
// control panels, the sub-tab bar and the state notice.
#include <gtest/gtest.h>

#include <QLabel>

#include <filesystem>
#include <functional>
#include <fstream>

#include "app/AppFlavor.h"
#include "app/Images.h"
#include "app/views/TransfersViewController.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/QtEvents.h"

using namespace Vantrel;
using namespace VantrelTest;
using Platform::RecordingRowTable;
using Platform::VNTTransfer;
using List = Platform::VNTTransferList;

namespace {

// Stands in for the pane's delegate. Each callback appends a short text to calls, so one
// comparison checks which callbacks came, with what argument and in what order. The move callbacks
// also keep the list and the reference they were given, and the two flags are the answers the pane
// gets when it asks for its state.
struct Hub : TransfersViewControllerDelegate {
  std::vector<std::string> calls;
  List moved;
  // Null after a drop below the last row; otherwise the transfer that stood at the drop row.
  Transfer reference;
  bool emailNeedsConfirmation = false, isLoading = false;
  void transfersViewControllerDidClearCompleted(TransfersViewController&) override { calls.push_back("clear"); }
  void transfersViewControllerDidPauseTransfers(TransfersViewController&, bool p) override {
    calls.push_back(p ? "pause" : "resume");
  }
  void transfersViewControllerRestartedUpload(TransfersViewController&, const Transfer& t) override {
    calls.push_back("restart upload " + t->identifier);
  }
  void transfersViewControllerRestartedDownload(TransfersViewController&, const Transfer& t) override {
    calls.push_back("restart download " + t->identifier);
  }
  void transfersViewControllerMovedUploads(TransfersViewController&, const List& m, const Transfer& r) override {
    calls.push_back("moved uploads");
    moved = m;
    reference = r;
  }
  void transfersViewControllerMovedDownloads(TransfersViewController&, const List& m, const Transfer& r) override {
    calls.push_back("moved downloads");
    moved = m;
    reference = r;
  }
  bool transfersViewControllerEmailNeedsConfirmation() override { return emailNeedsConfirmation; }
  bool transfersViewControllerLoading() override { return isLoading; }
};

// Receives what a transfer passes on when it is paused, unpaused or cancelled. Transfers from one
// Pane share a single instance, so seen gives the order across all of them.
struct Actions : Platform::VNTTransferActions {
  std::vector<std::string> seen;
  void setTransferPaused(VNTTransfer& t, bool p) override { seen.push_back((p ? "pause " : "unpause ") + t.identifier); }
  void cancelTransfer(VNTTransfer& t) override { seen.push_back("cancel " + t.identifier); }
};

// A loaded pane with its surroundings. The member order matters: pane is built from env, so env
// has to come first, and on destruction the pane goes before the hub and the environment it refers
// to. The delegate is in place before view() is first asked for.
struct Pane {
  AppTestEnvironment env;
  Hub hub;
  std::shared_ptr<Actions> actions = std::make_shared<Actions>();
  TransfersViewController pane{env.env, env.sdk, env.workspace};
  Pane() {
    pane.delegate = &hub;
    pane.view();
  }
  // The cast is unchecked and relies on the test environment handing out recording tables. Tabs
  // count from 1: uploads, downloads, completed.
  RecordingRowTable& table(int64_t tab) { return static_cast<RecordingRowTable&>(pane.tableView(tab)); }
  // Type 1 is used for uploads and 2 for downloads. The shared actions object is attached here, so
  // a transfer built by hand elsewhere would report nothing to it.
  std::shared_ptr<VNTTransfer> make(const std::string& id, int type = 1, const std::string& file = "/nowhere/f.wav") {
    auto t = std::make_shared<VNTTransfer>();
    t->identifier = id;
    t->type = type;
    t->fileURL = file;
    t->actions = actions;
    return t;
  }
  // Makes new transfer objects at each call, so two lists with the same identifiers share no
  // transfer. A test that pushes the same transfers again has to keep the first list.
  List list(std::initializer_list<const char*> ids, int type = 1) {
    List l;
    for (const char* id : ids) l.push_back(make(id, type));
    return l;
  }
};

}  // namespace

TEST(TransfersViewControllerTest, LoadingSetsUpEmptyTablesAndPanels) {
  Pane p;
  ASSERT_EQ(p.env.platform.rowTables.size(), 3u);
  for (int64_t tab : {1, 2, 3}) {
    SCOPED_TRACE(tab);
    const auto& columns = p.table(tab).columns();
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[0].identifier, "type");
    EXPECT_EQ(columns[3].identifier, "size");
    // Uploads and downloads can be reordered by dropping and have panels in active mode; the
    // completed tab has neither.
    EXPECT_EQ(p.table(tab).acceptsDrops, tab != 3);
    EXPECT_EQ(p.pane.controlPanel(tab).activeTransfersMode(), tab != 3);
  }
  // isHidden() reads the widget's own flag and isVisibleTo() asks relative to the pane's view, so
  // both checks hold whether or not the pane itself is on screen.
  EXPECT_FALSE(!p.pane.controlPanelHost(3)->isHidden());
  EXPECT_FALSE(p.pane.emailConfirmView()->isVisibleTo(p.pane.view()));
  EXPECT_FALSE(p.pane.resendConfirmButton()->isVisibleTo(p.pane.view()));
  EXPECT_EQ(p.pane.tabSelector().selectedTab(), 1);
}

TEST(TransfersViewControllerTest, CompletedPanelShowsFromFiveTransfers) {
  Pane p;
  p.pane.setCompleted(p.list({"a", "b", "c", "d"}));
  EXPECT_FALSE(!p.pane.controlPanelHost(3)->isHidden());
  // The limit lies between four and five: four completed transfers leave the panel hidden, the
  // fifth brings it up.
  p.pane.setCompleted(p.list({"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(!p.pane.controlPanelHost(3)->isHidden());
}

TEST(TransfersViewControllerTest, SamePushReusesRowsAndKeepsTheSelection) {
  Pane p;
  const List l = p.list({"a", "b", "c"});
  p.pane.setUploads(l);
  EXPECT_EQ(p.pane.tabSelector().button(1)->badgeValue(), 3);
  // A copy of the row pointers, not a reference, so the comparison after the second push shows
  // that the very same row objects are in use.
  const auto first = p.pane.rows(1);
  p.table(1).click(1);
  EXPECT_TRUE(first[1]->selected());
  p.pane.setUploads(l);
  EXPECT_EQ(p.pane.rows(1), first);
  EXPECT_EQ(p.table(1).selectedRowIndexes(), std::vector<int>{1});
  EXPECT_EQ(p.table(1).cell(1, "name"), first[1]->nameView());  // the row's current cells
  // A transfer that leaves the list leaves the cache.
  p.pane.setUploads({l[0]});
  // Pushing "a" alone drops the entries of "b" and "c", which leaves one of three.
  EXPECT_EQ(p.pane.cachedRows(1), 1u);
}

// The hub pushes the whole list on every progress tick: only rows whose cells
// changed are asked again, and a tick alone asks none.
TEST(TransfersViewControllerTest, ProgressPushReloadsOnlyChangedRows) {
  Pane p;
  const List l = p.list({"a", "b", "c"});
  p.pane.setUploads(l);
  auto& table = p.table(1);
  // Read after the first push, so the differences below count the later pushes alone.
  const int reloads = table.reloads, rowReloads = table.rowReloads;
  QPointer<QWidget> status = table.cell(0, "status");
  l[0]->setFractionCompleted(0.3);
  p.pane.setUploads(l);
  // Still in progress, so the label changes inside the existing cell: the text goes to 40% while
  // the row reload count stays at one.
  l[0]->setFractionCompleted(0.4);
  p.pane.setUploads(l);
  EXPECT_EQ(table.reloads, reloads);
  EXPECT_EQ(table.rowReloads, rowReloads + 1);  // queued to in progress: new cells for row 0
  EXPECT_EQ(table.cell(0, "status"), p.pane.rows(1)[0]->statusView());
  EXPECT_EQ(p.pane.rows(1)[0]->statusLabel()->text(), "40%");
  // An error gives row 2 other cells, which costs a second row reload but no table reload.
  l[2]->setError(Platform::VNTError{"d", 1, "gone"});
  p.pane.setUploads(l);
  EXPECT_EQ(table.reloads, reloads);
  EXPECT_EQ(table.rowReloads, rowReloads + 2);
  EXPECT_EQ(table.cell(2, "size"), p.pane.rows(1)[2]->sizeView());
  // Row 0 now belongs to l[1], which was dark at row 1 before. The background goes by position, so
  // it turns light and l[0] turns dark.
  p.pane.setUploads({l[1], l[0], l[2]});  // a new order reloads the table
  EXPECT_EQ(table.reloads, reloads + 1);
  EXPECT_EQ(table.cell(0, "name"), p.pane.rows(1)[0]->nameView());
  EXPECT_EQ(p.pane.rows(1)[0]->transfer(), l[1]);
  EXPECT_EQ(p.pane.rows(1)[0]->darkBackground(), false);
  EXPECT_EQ(p.pane.rows(1)[1]->darkBackground(), true);
}

// The selection follows its transfers as rows come and go above them.
TEST(TransfersViewControllerTest, SelectionFollowsTheTransfers) {
  Pane p;
  // The blank identifier at row 2 is deliberate: it cannot tell one transfer from another, yet the
  // selection of that row has to follow its transfer too.
  const List l = {p.make("a"), p.make("b"), p.make(""), p.make("c")};
  p.pane.setUploads(l);
  p.table(1).click(1);
  p.table(1).ctrlClick(2);
  struct Case {
    const char* what;
    List next;
    std::vector<int> selected;
  };
  // The cases run in order on one pane, each starting from the selection the last one left. With
  // "b" and the blank selected, putting "z" first moves them from rows 0 and 1 to 1 and 2. Then
  // the blank leaves and "b" lands behind "c", so row 1 alone stays selected.
  const Case cases[] = {
      {"the first leaves", {l[1], l[2], l[3]}, {0, 1}},
      {"one comes first", {p.make("z"), l[1], l[2], l[3]}, {1, 2}},
      {"the selected blank leaves", {l[3], l[1]}, {1}},
      {"all leave", {p.make("y")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.pane.setUploads(c.next);
    EXPECT_EQ(p.table(1).selectedRowIndexes(), c.selected);
    const auto& rows = p.pane.rows(1);
    // The table's selection and the highlight kept by each row are separate states, so every row
    // is compared: lit exactly when its index is in the expected list.
    for (size_t n = 0; n < rows.size(); ++n)
      EXPECT_EQ(rows[n]->selected(), std::count(c.selected.begin(), c.selected.end(), int(n)) == 1) << n;
  }
}

// Keys and Ctrl-clicks move the highlight as plain clicks do.
TEST(TransfersViewControllerTest, EverySelectionChangeMovesTheHighlight) {
  Pane p;
  p.pane.setDownloads(p.list({"a", "b", "c"}, 2));
  auto& table = p.table(2);
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<bool> highlighted;
  };
  // These steps also build on each other. The click lights row 0, the first Ctrl-click adds row 2,
  // the second takes row 0 out again, and the key replaces what is left with row 1. Reordering
  // them changes the expected values.
  const Case cases[] = {
      {"click", [&] { table.click(0); }, {true, false, false}},
      {"ctrl-click adds", [&] { table.ctrlClick(2); }, {true, false, true}},
      {"ctrl-click takes out", [&] { table.ctrlClick(0); }, {false, false, true}},
      {"arrow key", [&] { table.userSelects({1}, false); }, {false, true, false}},
      {"select none", [&] { table.userSelects({}, false); }, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    for (size_t n = 0; n < 3; ++n) {
      EXPECT_EQ(p.pane.rows(2)[n]->selected(), c.highlighted[n]) << n;
      EXPECT_EQ(table.cell(int(n), "type"), p.pane.rows(2)[n]->typeView()) << n;  // the shown cells are current
    }
  }
}

TEST(TransfersViewControllerTest, EmptyIdentifiersGetFreshRowsAndNoCacheEntry) {
  Pane p;
  const List l = {p.make(""), p.make("a")};
  p.pane.setDownloads(l);
  TransferRow* blank = p.pane.rows(2)[0];
  // The same list again: "a" is found in the cache, while the blank one has no key to be found by
  // and gets a new row. The cache therefore holds one entry although the badge counts two
  // transfers.
  p.pane.setDownloads(l);
  EXPECT_NE(p.pane.rows(2)[0], blank);
  EXPECT_EQ(p.pane.cachedRows(2), 1u);
  EXPECT_EQ(p.pane.tabSelector().button(2)->badgeValue(), 2);
}

TEST(TransfersViewControllerTest, EachTableHasItsOwnRows) {
  Pane p;
  auto t = p.make("moving");
  p.pane.setUploads({t});
  TransferRow* upload = p.pane.rows(1)[0];
  // The finished transfer is pushed to the completed tab before it leaves the uploads, so for a
  // moment it is in both tables. Each needs its own row, and emptying the uploads must not take
  // away the completed one.
  t->setFinished(true);
  p.pane.setCompleted({t});
  p.pane.setUploads({});
  ASSERT_EQ(p.pane.rows(3).size(), 1u);
  TransferRow* done = p.pane.rows(3)[0];
  EXPECT_NE(done, upload);
  // A row keeps the table it was made for, which is why it cannot move to another tab along with
  // its transfer.
  EXPECT_EQ(&done->tableView(), &p.pane.tableView(3));
  EXPECT_TRUE(done->showCancelButton());
  EXPECT_EQ(p.table(3).cell(0, "size"), done->sizeView());
}

TEST(TransfersViewControllerTest, OddRowsAreDark) {
  Pane p;
  p.pane.setUploads(p.list({"a", "b", "c", "d"}));
  // Rows 1 and 3 are dark, 0 and 2 light. Both the row's flag and the colour of the cell's view
  // are checked, since the flag alone would not show that the cell was painted.
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(p.pane.rows(1)[r]->darkBackground(), r % 2 == 1);
    EXPECT_EQ(static_cast<VNTView*>(p.table(1).cell(r, "type"))->backgroundColor(),
              r % 2 ? QColor(233, 233, 233) : QColor(250, 250, 250));
  }
}

TEST(TransfersViewControllerTest, ShowTabSwitchesAndSelects) {
  Pane p;
  p.pane.setCompleted(p.list({"a", "b"}));
  // Tabs count from 1 but shownTabViewItem() from 0, so tab 2 is item 1. Without an identifier the
  // tab is switched and nothing is asked to be selected.
  p.pane.showTab(2, std::nullopt);
  EXPECT_EQ(p.pane.shownTabViewItem(), 1);
  EXPECT_EQ(p.pane.tabSelector().button(2)->textColor(), AppFlavor::mainAppColor());
  EXPECT_EQ(p.pane.tabSelector().button(1)->textColor(), QColor(151, 151, 151));
  // "b" is at row 1, which is selected, highlighted and scrolled to in one call.
  p.pane.showTab(3, std::string("b"));
  EXPECT_EQ(p.pane.shownTabViewItem(), 2);
  EXPECT_EQ(p.table(3).selectedRowIndexes(), std::vector<int>{1});
  EXPECT_TRUE(p.pane.rows(3)[1]->selected());
  EXPECT_EQ(p.table(3).scrolledTo, 1);
  // An identifier that is not listed clears the earlier selection, so the row of "b" does not stay
  // lit as if it had been the one asked for.
  p.pane.showTab(3, std::string("unknown"));
  EXPECT_TRUE(p.table(3).selectedRowIndexes().empty());
  EXPECT_FALSE(p.pane.rows(3)[1]->selected());
}

TEST(TransfersViewControllerTest, DropsMoveOnlyOwnListedRows) {
  Pane p;
  p.pane.setUploads(p.list({"a", "b", "c"}));
  p.pane.setDownloads(p.list({"x", "y"}, 2));
  // Carries rows 0 and 2, so "a" and "c" reach the hub in row order without the "b" between them.
  const QByteArray data = p.table(1).drag({0, 2});
  ASSERT_FALSE(data.isEmpty());
  // At the row count: below the last.
  EXPECT_TRUE(p.table(1).drop(data, 3));
  ASSERT_EQ(p.hub.moved.size(), 2u);
  EXPECT_EQ(p.hub.moved[0]->identifier, "a");
  EXPECT_EQ(p.hub.moved[1]->identifier, "c");
  EXPECT_EQ(p.hub.reference, nullptr);
  // Dropping at row 1 names the transfer standing there, "b", as the reference.
  EXPECT_TRUE(p.table(1).drop(data, 1));
  EXPECT_EQ(p.hub.reference->identifier, "b");
  // Emptied here so that the last check of this test covers the refused drops alone.
  p.hub.calls.clear();
  // Each of these must return false and leave the hub uncalled. The data is bound to the table it
  // came from: a drag of uploads is refused by the downloads, and text that merely looks like row
  // numbers is refused everywhere it is tried.
  struct Case {
    const char* name;
    QByteArray data;
    int64_t table;
  } refused[] = {
      {"from the other table", p.table(2).drag({0}), 1},
      {"uploads into downloads", data, 2},
      {"plain text", "0,2", 1},
      {"an archive of indexes", QByteArray("bplist00\x01\x02", 10), 1},
      {"empty", "", 1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(p.table(c.table).drop(c.data, 0));
  }
  // The data still names "a" and "c". One missing transfer refuses the whole drop; "a" is not
  // moved alone.
  p.pane.setUploads(p.list({"a", "b"}));  // "c" is gone
  EXPECT_FALSE(p.table(1).drop(data, 0));
  EXPECT_TRUE(p.hub.calls.empty());
}

TEST(TransfersViewControllerTest, DragsAndDropsFollowTheShownRowsPastEmptyEntries) {
  Pane p;
  auto list = p.list({"a", "b", "c"});
  list.insert(list.begin() + 1, nullptr);  // not shown: table row 1 is "b"
  p.pane.setUploads(list);
  // Table row 1 is "b" but list index 1 is the null entry, so using table rows as list indexes
  // would pick the wrong transfer. The drop at row 2 likewise has to give "c", which is at list
  // index 3.
  const QByteArray data = p.table(1).drag({1});
  ASSERT_FALSE(data.isEmpty());
  EXPECT_TRUE(p.table(1).drop(data, 2));
  ASSERT_EQ(p.hub.moved.size(), 1u);
  EXPECT_EQ(p.hub.moved[0]->identifier, "b");
  ASSERT_NE(p.hub.reference, nullptr);
  EXPECT_EQ(p.hub.reference->identifier, "c");
}

TEST(TransfersViewControllerTest, PauseFlagSparesCompletedRows) {
  Pane p;
  p.pane.setUploads(p.list({"a"}));
  p.pane.setCompleted(p.list({"b"}));
  // The flag reaches the rows that already exist in the active tables and both active panels. The
  // completed row and panel are left as they were.
  p.pane.setTransfersPaused(true);
  EXPECT_FALSE(p.pane.rows(1)[0]->showPauseResumeButton());
  EXPECT_TRUE(p.pane.rows(3)[0]->showPauseResumeButton());
  EXPECT_TRUE(p.pane.controlPanel(1).transfersPaused());
  EXPECT_TRUE(p.pane.controlPanel(2).transfersPaused());
  EXPECT_FALSE(p.pane.controlPanel(3).transfersPaused());
  // Rows made while paused start without the pause button.
  p.pane.setDownloads(p.list({"c"}, 2));
  EXPECT_FALSE(p.pane.rows(2)[0]->showPauseResumeButton());
}

TEST(TransfersViewControllerTest, PanelClicksReachTheHub) {
  Pane p;
  p.pane.setCompleted(p.list({"a", "b", "c", "d", "e"}));
  // The same button asks for the opposite of what its panel shows: "pause" while transfers run,
  // and "resume" from the second panel once the flag is set.
  p.pane.controlPanel(1).pauseResumeAll();
  p.pane.setTransfersPaused(true);
  p.pane.controlPanel(2).pauseResumeAll();
  p.pane.controlPanel(1).clearCompleted();  // not the completed panel: ignored
  p.pane.controlPanel(3).clearCompleted();
  EXPECT_EQ(p.hub.calls, (std::vector<std::string>{"pause", "resume", "clear"}));
  // Clearing empties the cache at once, but the rows stay listed until the hub answers with a new
  // list.
  EXPECT_EQ(p.pane.cachedRows(3), 0u);
  EXPECT_EQ(p.pane.rows(3).size(), 5u);  // until the empty list arrives
  p.pane.setCompleted({});
  EXPECT_TRUE(p.pane.rows(3).empty());
}

TEST(TransfersViewControllerTest, RowButtonsActOnTheTransferOrTheHub) {
  Pane p;
  p.pane.setUploads(p.list({"u"}));
  p.pane.setDownloads(p.list({"d"}, 2));
  p.pane.setCompleted(p.list({"c"}));
  // The row's delegate is called directly, as its buttons would call it. Pause, resume and cancel
  // go to the transfer itself, while a retry goes to the hub, which is told whether an upload or a
  // download restarts.
  TransferRow& up = *p.pane.rows(1)[0];
  up.delegate->transferRowDidPause(up);
  up.delegate->transferRowDidResume(up);
  up.delegate->transferRowDidCancel(up);
  up.delegate->transferRowDidRetry(up);
  TransferRow& down = *p.pane.rows(2)[0];
  down.delegate->transferRowDidRetry(down);
  EXPECT_EQ(p.pane.cachedRows(3), 1u);
  TransferRow& done = *p.pane.rows(3)[0];
  // Cancelling a completed row cancels its transfer and drops it from the cache. The row object
  // must outlive that, since the table still shows it.
  done.delegate->transferRowDidCancel(done);
  EXPECT_EQ(p.pane.cachedRows(3), 0u);
  EXPECT_EQ(p.pane.rows(3)[0]->transfer()->identifier, "c");  // still listed until the new list
  EXPECT_EQ(p.actions->seen, (std::vector<std::string>{"pause u", "unpause u", "cancel u", "cancel c"}));
  EXPECT_EQ(p.hub.calls, (std::vector<std::string>{"restart upload u", "restart download d"}));
}

TEST(TransfersViewControllerTest, DoubleClickOpensOnlyAnExistingFolder) {
  Pane p;
  // Three kinds of parent: "a" has a real folder, "b" a missing one, and "c" a path whose parent
  // exists but is a plain file.
  const std::filesystem::path dir = p.env.dir.path() / "done";
  std::filesystem::create_directories(dir);
  std::ofstream(p.env.dir.path() / "plain") << "x";
  p.pane.setCompleted({p.make("a", 1, (dir / "f.wav").string()), p.make("b", 1, "/missing/folder/f.wav"),
                       p.make("c", 1, (p.env.dir.path() / "plain" / "f.wav").string())});
  // Rows 7 and -1 lie outside the three listed and must be ignored, not used as indexes.
  for (int row : {1, 2, 7, -1}) p.table(3).doubleClick(row);
  EXPECT_TRUE(p.env.workspace->openedFiles.empty());
  // The folder is opened, not f.wav, which was never created here.
  p.table(3).doubleClick(0);
  EXPECT_EQ(p.env.workspace->openedFiles, std::vector<std::string>{dir.string()});
}

TEST(TransfersViewControllerTest, StatesShowTheirNotice) {
  Pane p;
  // A pending email confirmation wins over loading, as the first case shows with both set. The
  // cases share one pane, so the last one also checks that the notice comes back after state 0 has
  // hidden it.
  struct Case {
    bool email, loading;
    int64_t state;
    const char* image;
    bool resend;
  } cases[] = {{true, true, 1, "transfers_needs_confirm.pdf", true},
               {false, true, 2, "transfers_loading.pdf", false},
               {false, false, 0, nullptr, false},
               {true, false, 1, "transfers_needs_confirm.pdf", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    p.hub.emailNeedsConfirmation = c.email;
    p.hub.isLoading = c.loading;
    p.pane.updateState();
    EXPECT_EQ(p.pane.state(), c.state);
    EXPECT_EQ(p.pane.emailConfirmView()->isVisibleTo(p.pane.view()), c.image != nullptr);
    EXPECT_EQ(p.pane.resendConfirmButton()->isVisibleTo(p.pane.view()), c.resend);
    if (c.image) {
      EXPECT_EQ(p.pane.emailConfirmView()->pixmap().toImage(), vnt_imageNamed(c.image).toImage());
    }
  }
  // One click opens one page, on the domain of the environment the sdk is set to at that moment.
  p.pane.resendButtonClicked();
  ASSERT_EQ(p.env.workspace->openedURLs.size(), 1u);
  EXPECT_EQ(p.env.workspace->openedURLs[0],
            "https://" + p.env.sdk->currentEnvironment().domainName + "/users/resend_email_confirm");
}

TEST(TransfersViewControllerTest, TimesAndSpeedsReachThePanels) {
  Pane p;
  p.pane.updateUploadThroughput(1500);
  // 150.9 seconds are a little over two and a half minutes and show as 2, so the part of a minute
  // is dropped, not rounded up.
  p.pane.updateUploadTimeRemaining(150.9, true);
  EXPECT_EQ(p.pane.controlPanel(1).speedTimeLeftLabel()->text(), "1 Mbps | 2 Minutes");
  // With false as the second argument the 150 seconds are not taken and the panel has 0 left.
  p.pane.updateDownloadTimeRemaining(150, false);
  EXPECT_EQ(p.pane.controlPanel(2).secondsLeft(), 0u);
  // Converting a negative, NaN or huge double to an unsigned integer is undefined in C++, so the
  // value has to be clamped first: -5 and NaN give 0, 1e300 gives the largest uint64_t. NaN > 0 is
  // false, which puts it on the zero side of the expectation.
  for (double odd : {-5.0, std::nan(""), 1e300}) {
    p.pane.updateDownloadTimeRemaining(odd, true);
    EXPECT_EQ(p.pane.controlPanel(2).secondsLeft(), odd > 0 ? std::numeric_limits<uint64_t>::max() : 0u);
  }
}
