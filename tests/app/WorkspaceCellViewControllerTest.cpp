// A workspace cell: the owner's and members' pictures, following members and
// pictures as they change, exactly the observations it added, labels, hover,
// drops and clicks through the URL gate.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>

#include "app/AppFlavor.h"
#include "app/Images.h"
#include "app/views/WorkspaceCellViewController.h"
#include "platform/desktop/fake/RecordingDesktop.h"
#include "tests/support/QtEvents.h"
#include "tests/support/QtTestApplication.h"

using namespace Vantrel;

// Each test drives a real cell controller over a workspace it builds itself, and a recording
// desktop and a recording delegate stand in for the outside world. The small builders make users,
// pictures and workspaces with predictable names and shades, so expected tooltips and images can
// be worked out from a member's index. The Cell fixture wires controller, desktop and delegate
// together and fixes the avatar list's width; tests then change the model or send events and
// compare what the slots, labels and recorders hold. PrintTo sits in QString's own global
// namespace, where gtest's lookup finds it, so failed comparisons show readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
using Platform::VNTUser;
using Platform::VNTWorkspace;

namespace {

// Turns each callback into one string that also holds the state at the moment of the call, so a
// single comparison checks both that it came and what had happened before it.
struct List : WorkspaceCellViewControllerDelegate {
  std::vector<std::string> calls;
  std::shared_ptr<Platform::RecordingWorkspace> desktop;
  void workspaceCellViewControllerWasClicked(WorkspaceCellViewController&) override {
    // Counting the opened URLs here shows the order: "clicked after 1 opened" can only come out if
    // the page was opened before the delegate was told.
    calls.push_back("clicked after " + std::to_string(desktop ? desktop->openedURLs.size() : 0) + " opened");
  }
  void workspaceCellViewControllerDidReceiveFiles(WorkspaceCellViewController& cell,
                                                  const std::vector<std::string>& paths) override {
    // The hover flag is read during the callback, not afterwards, so "hover off" means the cell
    // had ended its hover before it passed the files on.
    calls.push_back("files " + std::to_string(paths.size()) + " hover " + (cell.mousedOver() ? "on" : "off"));
  }
};

// QImage's == also compares the pixel format, and a trip through QPixmap may change it, so both
// sides are brought to ARGB32 first.
QImage argb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

QImage picture(int shade) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(QColor(shade, 100, 200));
  return image;
}

// The shade i * 7 % 256 differs for every i from 0 to 255, because 7 and 256 share no factor, so a
// picture identifies its user: 30 gives 210, the owner's 100 gives 188.
std::shared_ptr<VNTUser> user(int i, int role = 2, bool withPicture = true) {
  auto u = std::make_shared<VNTUser>("u" + std::to_string(i), "First" + std::to_string(i), "Last" + std::to_string(i),
                                     "", role);
  if (withPicture) u->setAvatar(picture(i * 7 % 256));
  return u;
}

// The owner comes first, with index 100 to stay clear of the members' numbers. Member i is
// therefore at list position i + 1.
Platform::VNTUserList ownerAnd(int members) {
  Platform::VNTUserList list{user(100, 1)};
  for (int i = 0; i < members; ++i) list.push_back(user(i));
  return list;
}

std::shared_ptr<VNTWorkspace> workspace(Platform::VNTUserList users, const std::string& name = "Band") {
  auto w = std::make_shared<VNTWorkspace>("w1", name, "https://vantrel.io/workspaces/w1",
                                          "https://vantrel.io/workspaces/w1/assets");
  w->setWorkspaceUsers(std::move(users));
  return w;
}

struct Cell {
  QApplication& app = VantrelTest::testApplication();
  std::shared_ptr<Platform::RecordingWorkspace> desktop = std::make_shared<Platform::RecordingWorkspace>();
  List list;
  // Declared last so that it is destroyed first, while the delegate it points to and the desktop
  // still exist.
  std::unique_ptr<WorkspaceCellViewController> cell;
  explicit Cell(std::shared_ptr<VNTWorkspace> w) {
    list.desktop = desktop;
    cell = std::make_unique<WorkspaceCellViewController>(std::move(w), desktop);
    cell->delegate = &list;
    // The expected slots in the tests rest on this width; another one would change when members
    // fold into the overflow slot.
    cell->avatarListView()->resize(150, 24);  // 5 slots
    cell->avatarListView()->redraw();
  }
  QStringList slotTips() {
    QStringList out;
    for (const auto& slot : cell->avatarListView()->slotViews()) out << slot->toolTip();
    return out;
  }
  QImage slotImage(size_t k) { return argb(cell->avatarListView()->slotViews().at(k)->image().toImage()); }
};

// Both ends are included: tipsOf(4, 5) gives "First4 Last4", a line break, "First5 Last5". Equal
// ends give a single name.
QString tipsOf(int from, int to) {
  QStringList lines;
  for (int i = from; i <= to; ++i) lines << QString("First%1 Last%1").arg(i);
  return lines.join("\n");
}

}  // namespace

// With five slots, up to five members get one each. Beyond that slot 0 becomes the ellipsis and
// four members remain visible. For 30 members, 30 - 4 = 26 are folded away; the tooltip names 20
// of them, 4 to 23, and counts the other 6.
TEST(WorkspaceCellViewControllerTest, OwnerApartAndMembersInTheSlots) {
  struct Case {
    const char* name;
    int members;
    QStringList tips;
  } cases[] = {
      {"owner and 3 members", 3, {tipsOf(0, 0), tipsOf(1, 1), tipsOf(2, 2)}},
      {"6 members", 6, {tipsOf(4, 5), tipsOf(0, 0), tipsOf(1, 1), tipsOf(2, 2), tipsOf(3, 3)}},
      {"30 members", 30, {tipsOf(4, 23) + "\n+ 6 more", tipsOf(0, 0), tipsOf(1, 1), tipsOf(2, 2), tipsOf(3, 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto users = ownerAnd(c.members);
    Cell cell(workspace(users));
    EXPECT_EQ(argb(cell.cell->ownerAvatarView()->image().toImage()), users[0]->avatar());
    EXPECT_EQ(cell.slotTips(), c.tips);
    const bool overflow = c.members > 5;
    EXPECT_EQ(cell.slotImage(0), overflow ? argb(vnt_imageNamed("ellipsisAvatar").toImage()) : users[1]->avatar());
    // users[0] is the owner, so without overflow slot 1 holds member 1, which is users[2]. With
    // overflow everyone moves one slot along and slot 1 holds member 0, users[1].
    EXPECT_EQ(cell.slotImage(1), users[overflow ? 1 : 2]->avatar());
  }
}

// The test never calls redraw after changing the picture, so the slot can only follow through the
// cell's observation of the user.
TEST(WorkspaceCellViewControllerTest, ALatePictureReplacesTheBlankOne) {
  auto late = user(1, 2, false);
  Cell cell(workspace({user(100, 1), late}));
  EXPECT_EQ(cell.slotImage(0), argb(vnt_imageNamed("blankAvatar").toImage()));
  late->setAvatar(picture(50));
  EXPECT_EQ(cell.slotImage(0), picture(50));
  late->setAvatar(QImage());  // the picture gone again
  EXPECT_EQ(cell.slotImage(0), argb(vnt_imageNamed("blankAvatar").toImage()));
}

TEST(WorkspaceCellViewControllerTest, ObservesExactlyTheMembersItShows) {
  auto a = user(1), b = user(2), c = user(3);
  auto w = workspace({a, b});
  {
    Cell cell(w);
    Cell twin(w);  // another cell of the same workspace keeps its own observations
    // Each cell holds one observation on the workspace and one on each member, hence 2 everywhere
    // with two cells.
    EXPECT_EQ(w->observationCount(), 2u);
    EXPECT_EQ(a->observationCount(), 2u);
    w->setWorkspaceUsers({b, c});  // a leaves, c joins
    EXPECT_EQ(a->observationCount(), 0u);
    // The member who stays must be neither dropped nor observed twice when the list is replaced.
    EXPECT_EQ(b->observationCount(), 2u);
    EXPECT_EQ(c->observationCount(), 2u);
    EXPECT_EQ(cell.cell->workspaceUsers(), (Platform::VNTUserList{b, c}));
    EXPECT_EQ(cell.slotTips(), (QStringList{tipsOf(2, 2), tipsOf(3, 3)}));
    a->setAvatar(picture(9));  // no longer followed: nothing to do
    c->setAvatar(picture(77));
    EXPECT_EQ(cell.slotImage(1), picture(77));
    // Destroying one cell takes away just its own observations; the twin's remain until the block
    // ends.
    cell.cell.reset();
    EXPECT_EQ(w->observationCount(), 1u);
    EXPECT_EQ(b->observationCount(), 1u);
    EXPECT_EQ(c->observationCount(), 1u);
  }
  for (const auto& u : {a, b, c}) EXPECT_EQ(u->observationCount(), 0u) << u->identifier;
  EXPECT_EQ(w->observationCount(), 0u);
}

TEST(WorkspaceCellViewControllerTest, MissingNamesAndDatesGiveEmptyTexts) {
  struct Case {
    const char* name;
    std::shared_ptr<VNTWorkspace> workspace;
  } cases[] = {
      {"no workspace", nullptr},
      {"no name, a member without names", workspace({std::make_shared<VNTUser>("u", "", "", "")}, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cell cell(c.workspace);
    EXPECT_EQ(cell.cell->nameLabel()->text(), "");
    EXPECT_EQ(cell.cell->dateLabel()->text(), "");
    // No workspace gives an empty user list, the other case its single nameless user.
    EXPECT_TRUE(cell.cell->workspaceUsers().size() <= 1);
    for (const QString& tip : cell.slotTips()) EXPECT_EQ(tip, "");
    cell.cell->cellClicked();  // without a workspace nothing opens; the list hears of it either way
    const size_t opened = c.workspace ? 1 : 0;
    EXPECT_EQ(cell.desktop->openedURLs.size(), opened);
    EXPECT_EQ(cell.list.calls, std::vector<std::string>{"clicked after " + std::to_string(opened) + " opened"});
  }
  // Only one of the names: no stray space.
  Cell one(workspace({std::make_shared<VNTUser>("u", "", "Moreau", ""), std::make_shared<VNTUser>("v", "Ada", "", "")}));
  EXPECT_EQ(one.slotTips(), (QStringList{"Moreau", "Ada"}));
}

TEST(WorkspaceCellViewControllerTest, DateInTheLocaleAndTimeZone) {
  // This test builds controllers without the Cell fixture, so it has to create the application
  // itself before any widget.
  VantrelTest::testApplication();
  // Remembers the process-wide default locale, which the last line puts back so that later tests
  // are not affected.
  const QLocale before;
  QLocale::setDefault(QLocale::c());
  auto w = workspace({});
  // Berlin is one hour ahead of UTC in mid-March, so 14:40 there is 13:40 in UTC and 22:40 in
  // Tokyo, nine hours ahead of UTC.
  w->updatedAt = Platform::TimePoint(std::chrono::milliseconds(
      QDateTime(QDate(2024, 3, 13), QTime(14, 40), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch()));
  struct Case {
    const char* zone;
    QString shown;
  } cases[] = {{"Europe/Berlin", "13 Mar 2024 14:40"}, {"UTC", "13 Mar 2024 13:40"}, {"Asia/Tokyo", "13 Mar 2024 22:40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    WorkspaceCellViewController cell(w, nullptr, QTimeZone(c.zone));
    EXPECT_EQ(cell.dateLabel()->text(), c.shown);
    EXPECT_EQ(cell.nameLabel()->text(), "Band");
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  WorkspaceCellViewController us(w, nullptr, QTimeZone("Europe/Berlin"));
  // Only the start is compared, because the space before the AM/PM mark depends on the locale
  // data.
  EXPECT_TRUE(us.dateLabel()->text().startsWith("Mar 13, 2024 2:40")) << us.dateLabel()->text().toStdString();
  QLocale::setDefault(before);
}

TEST(WorkspaceCellViewControllerTest, HoverColoursTheLabelsAndADropEndsIt) {
  Cell cell(workspace(ownerAnd(1)));
  auto colours = [&] {
    QStringList out;
    for (QLabel* l : {cell.cell->nameLabel(), cell.cell->dateLabel(), cell.cell->createdLabel()})
      out << l->palette().color(l->foregroundRole()).name();
    return out;
  };
  const QString rest = kWorkspaceCellTextColor.name(), hover = AppFlavor::mainAppColor().name();
  EXPECT_EQ(colours(), (QStringList{rest, rest, rest}));
  VantrelTest::sendEnter(*cell.cell->view());
  EXPECT_TRUE(cell.cell->mousedOver());
  EXPECT_EQ(colours(), (QStringList{hover, hover, hover}));
  VantrelTest::sendLeave(*cell.cell->view());
  EXPECT_EQ(colours(), (QStringList{rest, rest, rest}));
  // Hover is switched on again so that the drop has something to end; no leave event follows, so
  // the resting colours at the end come from the drop alone.
  VantrelTest::sendEnter(*cell.cell->view());
  const auto data = VantrelTest::dragData({"/tmp/a.wav", "/tmp/b.wav"});
  EXPECT_TRUE(VantrelTest::sendDragEnter(*cell.cell->dropView(), *data));
  EXPECT_TRUE(VantrelTest::sendDrop(*cell.cell->dropView(), *data));
  EXPECT_EQ(cell.list.calls, std::vector<std::string>{"files 2 hover off"});
  EXPECT_EQ(colours(), (QStringList{rest, rest, rest}));
}

// A refused or empty address opens nothing, yet the list is still told of the click, with "clicked
// after 0 opened".
TEST(WorkspaceCellViewControllerTest, AClickOpensThroughTheGateThenTellsTheList) {
  struct Case {
    const char* name;
    std::string webURL;
    std::vector<std::string> opened;
  } cases[] = {{"https page", "https://vantrel.io/workspaces/w1", {"https://vantrel.io/workspaces/w1"}},
               {"script URL refused", "javascript:alert(1)", {}},
               {"file URL refused", "file:///etc/passwd", {}},
               {"no page", "", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = workspace(ownerAnd(1));
    // Set before the cell is built, replacing the address the builder gave.
    w->webURL = c.webURL;
    Cell cell(w);
    VantrelTest::sendPress(*cell.cell->cellButton());
    VantrelTest::sendRelease(*cell.cell->cellButton());
    EXPECT_EQ(cell.desktop->openedURLs, c.opened);
    EXPECT_EQ(cell.list.calls,
              std::vector<std::string>{"clicked after " + std::to_string(c.opened.size()) + " opened"});
  }
}
