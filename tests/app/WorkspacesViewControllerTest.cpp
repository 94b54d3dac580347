// The workspaces pane: rows grouped by calendar days in a fixed time zone,
// row heights, regrouping at midnight, the states and their first update,
// buttons and the cells' callbacks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>

#include "app/AppDelegate.h"
#include "app/Images.h"
#include "app/MainViewController.h"
#include "app/views/WorkspacesViewController.h"
#include "tests/app/AppTestEnvironment.h"

using namespace Vantrel;
using namespace VantrelTest;
using Platform::RecordingRowTable;
using Platform::TimePoint;
using Platform::VNTWorkspace;

namespace {

// Tests build a real workspaces pane on a fake clock, feed it workspaces with chosen dates, and
// compare the resulting rows, heights, state and recorded calls. The Pane fixture moves the clock
// to the wanted moment, hands over the services and the time zone, and loads the view;
// updateWorkspaces then builds the rows and settles the state, asking Hub about confirmation and
// loading. Advancing the scheduler afterwards plays the passing of midnight. The last test goes
// through the whole application delegate instead of the fixture. Times are written as wall-clock
// times, in Berlin unless a zone is named, and become absolute instants here, so the machine's own
// zone has no influence.
TimePoint at(int y, int m, int d, int h, int min, const char* zone = "Europe/Berlin") {
  return TimePoint(std::chrono::milliseconds(
      QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone(zone)).toMSecsSinceEpoch()));
}

// Plays the pane's delegate: the two flags are the answers it gives when the pane works out its
// state, and the callbacks are written down as strings in the order they come.
struct Hub : WorkspacesViewControllerDelegate {
  // The flags do nothing by themselves; a test sets them before the update that is to take them
  // into account.
  bool email = false, loading = false;
  std::vector<std::string> calls;
  void workspaceViewControllerHadCellClicked(WorkspacesViewController&) override { calls.push_back("cell clicked"); }
  void workspaceViewControllerDidReceiveFiles(WorkspacesViewController&, const std::vector<std::string>& paths,
                                              const VNTWorkspace& w) override {
    calls.push_back("files " + std::to_string(paths.size()) + " for " + w.identifier);
  }
  void workspaceViewControllerCreateWorkspaceClicked() override { calls.push_back("create"); }
  bool workspaceViewControllerEmailNeedsConfirmation() override { return email; }
  bool workspaceViewControllerLoading() override { return loading; }
};

// The environment and the hub are declared before the pane, so they outlive it on destruction.
struct Pane {
  AppTestEnvironment env;
  Hub hub;
  WorkspacesViewController pane{env.env};
  explicit Pane(TimePoint now, const char* zone = "Europe/Berlin") {
    // The fake clock can only be moved by a step, so the step is the distance from its present
    // time to the wanted one. It is taken before the pane gets the scheduler, so the jump cannot
    // set off any timer of the pane.
    env.scheduler->advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - env.scheduler->now()));
    pane.setServices(env.sdk, env.workspace, env.scheduler, "https://www.vantrel.test/");
    pane.setTimeZone(QTimeZone(zone));
    pane.delegate = &hub;
    // Loads the view, so each test starts from a loaded pane that has had no update yet.
    pane.view();
  }
  // The cast is unchecked and relies on the test environment supplying recording tables.
  RecordingRowTable& table() { return static_cast<RecordingRowTable&>(pane.tableView()); }
  // The rows as the user reads them: header titles, "cell <name>" and "sep".
  std::vector<std::string> rows() {
    // The row's kind is found by its run-time type; whatever is neither a titled divider nor a
    // cell reads as "sep".
    std::vector<std::string> out;
    for (ViewController* row : pane.rows()) {
      if (auto* divider = dynamic_cast<ListDividerViewController*>(row))
        out.push_back(divider->label()->text().toStdString());
      else if (auto* cell = dynamic_cast<WorkspaceCellViewController*>(row))
        out.push_back("cell " + cell->workspace()->name);
      else
        out.push_back("sep");
    }
    return out;
  }
  // Gives null when the row is a header or a separator, so callers must know the layout: with
  // TODAY in row 0, the first cell is row 1.
  WorkspaceCellViewController* cell(size_t row) { return dynamic_cast<WorkspaceCellViewController*>(pane.rows().at(row)); }
};

// The identifier and the address both derive from the name, so "a" can be recognised later as
// "id-a" or by "/w/a". An absent time makes a workspace without a date.
std::shared_ptr<VNTWorkspace> ws(const std::string& name, std::optional<TimePoint> updated) {
  return std::make_shared<VNTWorkspace>("id-" + name, name, "https://vantrel.io/w/" + name, "", updated);
}

}  // namespace

// A group's title comes before its first cell, a separator stands between cells that need no new
// title, and another closes a non-empty list. A title is not repeated: today, yesterday, today
// gives TODAY, YESTERDAY and then a plain separator. Weeks begin on Sunday, so on Saturday 2 March
// the week began on 25 February: the 26th is THIS WEEK, the 20th LAST WEEK.
TEST(WorkspacesViewControllerTest, RowsGroupedByCalendarDaysInTheTimeZone) {
  struct Case {
    const char* name;
    TimePoint now;
    // The zone the pane groups by; the dates themselves are written in Berlin time. Saturday 30
    // March 23:30 in Berlin is Sunday 07:30 in Tokyo, so with Monday as today it is LAST WEEK in
    // one zone and YESTERDAY in the other.
    const char* zone;
    // In the order the pane receives them, which the rows keep even when the dates are not sorted.
    std::vector<std::optional<TimePoint>> dates;
    std::vector<std::string> rows;
  } cases[] = {
      {"Wed: today, today, yesterday, February", at(2024, 3, 13, 12, 0), "Europe/Berlin",
       {at(2024, 3, 13, 9, 0), at(2024, 3, 13, 0, 0), at(2024, 3, 12, 23, 59), at(2024, 2, 20, 12, 0)},
       {"TODAY", "cell a", "sep", "cell b", "YESTERDAY", "cell c", "EARLIER", "cell d", "sep"}},
      {"Wed: today, yesterday, today", at(2024, 3, 13, 12, 0), "Europe/Berlin",
       {at(2024, 3, 13, 9, 0), at(2024, 3, 12, 0, 0), at(2024, 3, 13, 11, 0)},
       {"TODAY", "cell a", "YESTERDAY", "cell b", "sep", "cell c", "sep"}},
      {"Sun: yesterday twice", at(2024, 3, 17, 12, 0), "Europe/Berlin",
       {at(2024, 3, 16, 8, 0), at(2024, 3, 16, 20, 0)},
       {"YESTERDAY", "cell a", "LAST WEEK", "cell b", "sep"}},
      {"Sat 2 Mar: the week began in February", at(2024, 3, 2, 12, 0), "Europe/Berlin",
       {at(2024, 2, 26, 12, 0), at(2024, 2, 20, 12, 0)},
       {"THIS WEEK", "cell a", "LAST WEEK", "cell b", "sep"}},
      {"Wed 1 Jan 2025: the week began last year", at(2025, 1, 1, 12, 0), "Europe/Berlin",
       {at(2024, 12, 30, 12, 0), at(2024, 12, 23, 12, 0)},
       {"THIS WEEK", "cell a", "LAST WEEK", "cell b", "sep"}},
      {"Mon after the clock change in Berlin", at(2024, 4, 1, 10, 0), "Europe/Berlin",
       {at(2024, 3, 30, 23, 30)},
       {"LAST WEEK", "cell a", "sep"}},
      {"the same instants seen from Tokyo: yesterday", at(2024, 4, 1, 10, 0), "Asia/Tokyo",
       {at(2024, 3, 30, 23, 30)},
       {"YESTERDAY", "cell a", "sep"}},
      {"no date counts as today", at(2024, 3, 13, 12, 0), "Europe/Berlin",
       {at(2024, 3, 13, 9, 0), std::nullopt},
       {"TODAY", "cell a", "sep", "cell b", "sep"}},
      {"none", at(2024, 3, 13, 12, 0), "Europe/Berlin", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p(c.now, c.zone);
    Platform::VNTWorkspaceList list;
    // Names the workspaces a, b, c by position, matching the "cell a" of the expected rows.
    for (size_t i = 0; i < c.dates.size(); ++i) list.push_back(ws(std::string(1, char('a' + i)), c.dates[i]));
    p.pane.updateWorkspaces(list);
    EXPECT_EQ(p.rows(), c.rows);
    EXPECT_EQ(p.table().rows, int(c.rows.size()));
    // State 3 is the empty pane, 0 the list.
    EXPECT_EQ(p.pane.state(), c.rows.empty() ? 3 : 0);
  }
}

// The bounds must come from calendar days, not from subtracting 24 hours. On 31 March 2024
// Berlin's day had 23 hours, so 24 hours before Monday's midnight is Saturday 23:00, and a
// workspace from Saturday 23:30 would wrongly count as yesterday.
TEST(WorkspacesViewControllerTest, DateBoundsAreStartsOfDaysWithSundayFirst) {
  VantrelTest::testApplication();
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // a locale whose weeks begin on Monday
  struct Case {
    const char* name;
    TimePoint now;
    const char* zone;
    // The bounds are not always in descending order: on Sunday 17 March yesterday starts on the
    // 16th, before this week's start on the 17th. On Monday 1 April the two fall together on 31
    // March.
    TimePoint today, yesterday, thisWeek, lastWeek;
  } cases[] = {
      {"Mon after the clock change: yesterday was 23 hours", at(2024, 4, 1, 10, 0), "Europe/Berlin",
       at(2024, 4, 1, 0, 0), at(2024, 3, 31, 0, 0), at(2024, 3, 31, 0, 0), at(2024, 3, 24, 0, 0)},
      {"Sunday: the week begins today", at(2024, 3, 17, 0, 10), "Europe/Berlin", at(2024, 3, 17, 0, 0),
       at(2024, 3, 16, 0, 0), at(2024, 3, 17, 0, 0), at(2024, 3, 10, 0, 0)},
      {"Saturday: the week began on Sunday", at(2024, 3, 23, 23, 59), "Europe/Berlin", at(2024, 3, 23, 0, 0),
       at(2024, 3, 22, 0, 0), at(2024, 3, 17, 0, 0), at(2024, 3, 10, 0, 0)},
      {"New Year's Day", at(2025, 1, 1, 8, 0), "UTC", at(2025, 1, 1, 0, 0, "UTC"), at(2024, 12, 31, 0, 0, "UTC"),
       at(2024, 12, 29, 0, 0, "UTC"), at(2024, 12, 22, 0, 0, "UTC")},
      // Chile moves its clocks at midnight: 8 September 2024 began at 01:00.
      {"a day without a midnight", at(2024, 9, 8, 12, 0, "America/Santiago"), "America/Santiago",
       at(2024, 9, 8, 1, 0, "America/Santiago"), at(2024, 9, 7, 0, 0, "America/Santiago"),
       at(2024, 9, 8, 1, 0, "America/Santiago"), at(2024, 9, 1, 0, 0, "America/Santiago")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The calculation needs only an instant and a zone, so no pane is built here.
    const auto b = WorkspacesViewController::dateBounds(c.now, QTimeZone(c.zone));
    EXPECT_EQ(b.today, c.today);
    EXPECT_EQ(b.yesterday, c.yesterday);
    EXPECT_EQ(b.thisWeek, c.thisWeek);
    EXPECT_EQ(b.lastWeek, c.lastWeek);
  }
  // The default locale belongs to the whole process and would otherwise stay German for later
  // tests.
  QLocale::setDefault(before);
}

TEST(WorkspacesViewControllerTest, RowHeights) {
  Pane p(at(2024, 3, 13, 12, 0));
  p.pane.updateWorkspaces({ws("a", at(2024, 3, 13, 9, 0)), ws("b", at(2024, 3, 13, 8, 0)),
                           ws("c", at(2024, 3, 12, 9, 0))});
  // The rows are TODAY, a, separator, b, YESTERDAY, c, separator: titles take 34, cells 111,
  // separators 6.
  const std::vector<int> expected = {34, 111, 6, 111, 34, 111, 6};
  std::vector<int> heights, tableHeights;
  for (int r = 0; r < int(expected.size()); ++r) {
    heights.push_back(p.pane.heightOfRow(r));
    // The heights the table recorded must agree with what the pane answers when asked directly.
    tableHeights.push_back(p.table().heights[r]);
  }
  EXPECT_EQ(heights, expected);
  EXPECT_EQ(tableHeights, expected);
  // Seven rows run from 0 to 6, so 7 is the first index past the end. Such an index, like a
  // negative one, gets height 1, and the cell view below is null.
  EXPECT_EQ(p.pane.heightOfRow(int(expected.size())), 1);
  EXPECT_EQ(p.pane.heightOfRow(-1), 1);
  EXPECT_EQ(p.pane.viewForCell(p.table(), "workspace", int(expected.size())), nullptr);
  p.table().click(1);
  EXPECT_TRUE(p.table().selectedRowIndexes().empty());  // rows are never selected
}

TEST(WorkspacesViewControllerTest, ASecondUpdateMakesNewCellsAndKeepsTheDividers) {
  Pane p(at(2024, 3, 13, 12, 0));
  const Platform::VNTWorkspaceList list = {ws("a", at(2024, 3, 13, 9, 0)), ws("b", at(2024, 3, 12, 9, 0))};
  p.pane.updateWorkspaces(list);
  // A QPointer turns null when its widget is deleted, so the old view's end can be checked without
  // touching freed memory. It is taken now because the cell it comes from does not survive the
  // next update.
  QPointer<QWidget> oldCellView = p.cell(1)->view();
  ViewController* today = p.pane.rows()[0];
  // The very same list goes in again: cells are rebuilt even when nothing has changed.
  p.pane.updateWorkspaces(list);
  EXPECT_EQ(p.rows(), (std::vector<std::string>{"TODAY", "cell a", "YESTERDAY", "cell b", "sep"}));
  EXPECT_EQ(p.pane.rows()[0], today);
  EXPECT_EQ(today, &p.pane.divider(ListDividerTypeToday));
  EXPECT_TRUE(oldCellView.isNull());  // the old cell went with its view
  // The table must have been given the new view as well, or it would still hold the deleted one.
  EXPECT_EQ(p.table().cell(1, "workspace"), p.cell(1)->view());
  EXPECT_EQ(p.cell(1)->workspace(), list[0]);
  // The old cells no longer observe anything: one cell per workspace does.
  EXPECT_EQ(list[0]->observationCount(), 1u);
}

TEST(WorkspacesViewControllerTest, GroupsMoveAtLocalMidnight) {
  Pane p(at(2024, 3, 13, 23, 30));
  // Counted before the first update, so that timers belonging to the set-up do not matter to the
  // comparison at the end.
  const size_t timers = p.env.scheduler->activeTimers();
  // 10 March 2024 is a Sunday, the first day of the week that holds Wednesday the 13th, so b is
  // still in THIS WEEK.
  p.pane.updateWorkspaces({ws("a", at(2024, 3, 13, 10, 0)), ws("b", at(2024, 3, 10, 10, 0))});
  EXPECT_EQ(p.rows(), (std::vector<std::string>{"TODAY", "cell a", "THIS WEEK", "cell b", "sep"}));
  // Now 23:59: a minute before midnight nothing may have moved.
  p.env.scheduler->advance(std::chrono::minutes(29));
  EXPECT_EQ(p.rows()[0], "TODAY");
  p.env.scheduler->advance(std::chrono::minutes(2));  // 00:01 on Thursday
  EXPECT_EQ(p.rows(), (std::vector<std::string>{"YESTERDAY", "cell a", "THIS WEEK", "cell b", "sep"}));
  EXPECT_EQ(p.pane.bounds().today, at(2024, 3, 14, 0, 0));
  // From Thursday 00:01 to Sunday 00:01, crossing three midnights in one step. The week now starts
  // on the 17th and the last one on the 10th, so both workspaces land in LAST WEEK.
  p.env.scheduler->advance(std::chrono::hours(24 * 3));  // Sunday: a new week
  EXPECT_EQ(p.rows(), (std::vector<std::string>{"LAST WEEK", "cell a", "sep", "cell b", "sep"}));
  // The timer has to be set anew after every midnight without the used ones piling up.
  EXPECT_EQ(p.env.scheduler->activeTimers(), timers + 1);  // one midnight timer at a time
}

// The states are 1 for a missing confirmation, 2 for loading, 3 for empty and 0 for the list; the
// first that applies in that order wins.
TEST(WorkspacesViewControllerTest, StatesByPriority) {
  struct Case {
    const char* name;
    bool email, loading, workspaces;
    int64_t state;
  } cases[] = {{"confirmation beats loading", true, true, false, 1},
               {"confirmation beats the list", true, false, true, 1},
               {"loading beats empty", false, true, false, 2},
               {"empty", false, false, false, 3},
               {"the list", false, false, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p(at(2024, 3, 13, 12, 0));
    p.hub.email = c.email;
    p.hub.loading = c.loading;
    p.pane.updateWorkspaces(c.workspaces ? Platform::VNTWorkspaceList{ws("a", at(2024, 3, 13, 9, 0))}
                                         : Platform::VNTWorkspaceList{});
    EXPECT_EQ(p.pane.state(), c.state);
    // Indexed by the state. Entry 0 is null because the list has no picture, and the comparison
    // below does not look it up for that state.
    const char* pictures[] = {nullptr, "workspaces_needs_confirm.pdf", "workspaces_loading.pdf",
                              "workspaces_empty_background.pdf"};
    const QImage background = p.pane.paneView()->backgroundImage().toImage();
    EXPECT_EQ(background, c.state ? vnt_imageNamed(pictures[c.state]).toImage() : QImage());
    // The pane is never put on screen, so isVisible would be false throughout; isVisibleTo tells
    // whether the widget would show along with the pane.
    EXPECT_EQ(p.pane.createWorkspaceButton()->isVisibleTo(p.pane.view()), c.state == 3);
    EXPECT_EQ(p.pane.learnButton()->isVisibleTo(p.pane.view()), c.state == 3);
    EXPECT_EQ(p.pane.tableView().widget()->isVisibleTo(p.pane.view()), c.state == 0);
    EXPECT_EQ(p.pane.resendConfirmButton()->isVisibleTo(p.pane.view()), c.state == 1);
  }
}

TEST(WorkspacesViewControllerTest, TheFirstUpdateWithWorkspacesShowsTheList) {
  Pane p(at(2024, 3, 13, 12, 0));
  // Loaded, the pane shows the empty-state picture; state 0 must still apply.
  EXPECT_FALSE(p.pane.paneView()->backgroundImage().isNull());
  p.pane.updateWorkspaces({ws("a", at(2024, 3, 13, 9, 0))});
  EXPECT_EQ(p.pane.state(), 0);
  EXPECT_TRUE(p.pane.paneView()->backgroundImage().isNull());
  EXPECT_TRUE(p.pane.tableView().widget()->isVisibleTo(p.pane.view()));
  EXPECT_FALSE(p.pane.createWorkspaceButton()->isVisibleTo(p.pane.view()));
  EXPECT_FALSE(p.pane.learnButton()->isVisibleTo(p.pane.view()));
  // Empty, then the list again.
  p.pane.updateWorkspaces({});
  EXPECT_TRUE(p.pane.createWorkspaceButton()->isVisibleTo(p.pane.view()));
  p.pane.updateWorkspaces({ws("a", at(2024, 3, 13, 9, 0))});
  EXPECT_FALSE(p.pane.createWorkspaceButton()->isVisibleTo(p.pane.view()));
}

TEST(WorkspacesViewControllerTest, ButtonsOpenThroughTheGate) {
  struct Case {
    const char* name;
    std::string webSite;
    std::vector<std::string> learnOpens;
  } cases[] = {{"the setting", "https://www.vantrel.test/", {"https://www.vantrel.test/learn-workspaces/"}},
               {"a setting that is not a web page", "file:///etc", {}},
               {"no setting", "", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p(at(2024, 3, 13, 12, 0));
    // Repeats the fixture's call with another web site, so the pane must take the setting given
    // last, even after its view is loaded.
    p.pane.setServices(p.env.sdk, p.env.workspace, p.env.scheduler, c.webSite);
    p.pane.updateWorkspaces({});
    p.pane.learnButtonClicked();
    EXPECT_EQ(p.env.workspace->openedURLs, c.learnOpens);
    // Cleared so that the next comparison sees only what the resend button opens.
    p.env.workspace->openedURLs.clear();
    p.pane.resendButtonClicked();
    // This address does not depend on the web site setting: it opens even when that is empty or
    // refused.
    EXPECT_EQ(p.env.workspace->openedURLs, std::vector<std::string>{"https://vantrel.io/users/resend_email_confirm"});
    p.pane.createWorkspaceButtonClicked();
    // Creating is left to the delegate; the other two buttons have not called it, so "create"
    // stands alone.
    EXPECT_EQ(p.hub.calls, std::vector<std::string>{"create"});
  }
}

// The rows are TODAY, a, YESTERDAY, b, separator, which puts the cells at 1 and 3. A click is
// reported without a workspace, while a drop names the one it landed on; only the click opens a
// page.
TEST(WorkspacesViewControllerTest, CellsReportClicksAndDropsWithTheirWorkspace) {
  Pane p(at(2024, 3, 13, 12, 0));
  p.pane.updateWorkspaces({ws("a", at(2024, 3, 13, 9, 0)), ws("b", at(2024, 3, 12, 9, 0))});
  p.cell(3)->cellClicked();
  p.cell(1)->viewDidReceiveDroppedFiles(*p.cell(1)->dropView(), {"/tmp/x.wav", "/tmp/y.wav"});
  EXPECT_EQ(p.hub.calls, (std::vector<std::string>{"cell clicked", "files 2 for id-a"}));
  EXPECT_EQ(p.env.workspace->openedURLs, std::vector<std::string>{"https://vantrel.io/w/b"});
}

TEST(WorkspacesViewControllerTest, TheHubLeadsTheLearnButtonToTheWebSiteSetting) {
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    // The setting here has no slash at the end, unlike the one in the button test, and both must
    // give exactly one slash before "learn-workspaces/".
    std::string opened;
  } cases[] = {{"no setting", std::nullopt, std::string(kDefaultWebSite) + "/learn-workspaces/"},
               {"set", "https://www.vantrel.test", "https://www.vantrel.test/learn-workspaces/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppTestEnvironment t;
    // Written before the delegate is created, so it is in place whenever start-up reads it.
    // Without a setting the key stays absent rather than empty, which brings in the default site.
    if (c.setting) t.env.defaults->setString(kWebSiteDefaultsKey, *c.setting);
    AppDelegate delegate(t.env);
    delegate.awakeFromNib();
    WorkspacesViewController& pane = delegate.mainViewController()->workspacesViewController();
    pane.updateState();
    // Stops the whole test on a mismatch, since the button belongs to the empty state and checking
    // it in another would mean little.
    ASSERT_EQ(pane.state(), 3);  // signed out: no workspaces
    pane.learnButtonClicked();
    EXPECT_EQ(t.workspace->openedURLs, std::vector<std::string>{c.opened});
  }
}
