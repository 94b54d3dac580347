// The workspaces pane at its real size in states 0 to 3, and a sheet of
// single cells: hovered, members overflowing the row, blank pictures, no
// name, a narrow row and the pictures of a workspace arriving late.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>

#include "app/AppEnvironment.h"
#include "app/views/WorkspacesViewController.h"
#include "platform/ui/fake/ManualScheduler.h"

namespace {

using namespace Vantrel;
using Platform::VNTUser;
using Platform::VNTWorkspace;

// A member's photo stand-in: initials on a colour of their own.
QImage picture(const QString& initials, const QColor& colour) {
  QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font;
  font.setPixelSize(38);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(image.rect(), Qt::AlignCenter, initials);
  return image;
}

// Eight entries: both places that pick a colour take the index modulo 8, so a change of length
// must be made there too.
const QColor kColours[] = {QColor(52, 152, 219), QColor(155, 89, 182), QColor(46, 204, 113), QColor(230, 126, 34),
                           QColor(231, 76, 60),  QColor(26, 188, 156), QColor(52, 73, 94),   QColor(241, 196, 15)};

// The initials are the first letters of both names, "AM" for Ada Moreau. An empty name adds no
// letter, since substr(0, 1) of an empty string is empty.
std::shared_ptr<VNTUser> member(const std::string& first, const std::string& last, int role, bool withPicture,
                                int colour) {
  auto user = std::make_shared<VNTUser>(first + "." + last, first, last, "", role);
  if (withPicture) {
    const QString initials = QString::fromStdString(first.substr(0, 1) + last.substr(0, 1));
    user->setAvatar(picture(initials, kColours[colour % 8]));
  }
  return user;
}

// Twelve first and ten last names, so pairs repeat only after 60 members: number 10 is Kai Moreau
// and number 12 is Ada Lind.
const char* kFirst[] = {"Ada", "Ben", "Cleo", "Dev", "Esme", "Finn", "Gus", "Hana", "Ivo", "Juno", "Kai", "Lea"};
const char* kLast[] = {"Moreau", "Okafor", "Lind", "Patel", "Rossi", "Berg", "Novak", "Sato", "Klein", "Ruiz"};

// `count` leaves out the owner, who comes first with role 1 while the others have role 2.
// members(3, true) therefore gives four users.
Platform::VNTUserList members(int count, bool withPictures, bool withOwner = true) {
  Platform::VNTUserList list;
  if (withOwner) list.push_back(member("Demo", "User", 1, withPictures, 7));
  for (int i = 0; i < count; ++i) list.push_back(member(kFirst[i % 12], kLast[i % 10], 2, withPictures, i));
  return list;
}

// The identifier is made from the name, so two workspaces need different names to differ in it.
// The two addresses are the same for all.
std::shared_ptr<VNTWorkspace> workspace(const std::string& name, Platform::TimePoint updated,
                                        Platform::VNTUserList users) {
  auto w = std::make_shared<VNTWorkspace>("w-" + name, name, "https://vantrel.io/workspaces/w",
                                          "https://vantrel.io/workspaces/w/assets", updated);
  w->setWorkspaceUsers(std::move(users));
  return w;
}

// The two flags are the pane's only source for its notices: set one, then call updateState().
struct Hub : WorkspacesViewControllerDelegate {
  bool email = false, loading = false;
  void workspaceViewControllerHadCellClicked(WorkspacesViewController&) override {}
  void workspaceViewControllerDidReceiveFiles(WorkspacesViewController&, const std::vector<std::string>&,
                                              const VNTWorkspace&) override {}
  void workspaceViewControllerCreateWorkspaceClicked() override {}
  bool workspaceViewControllerEmailNeedsConfirmation() override { return email; }
  bool workspaceViewControllerLoading() override { return loading; }
};

// Returns 1 for a failed write and 0 otherwise, so callers add the result to their count.
int writeWorkspacesShot(QWidget* view, const QString& folder, const QString& name) {
  QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (!view->grab().save(path)) {
    std::fprintf(stderr, "vantrel-snapshot: cannot write %s\n", qPrintable(path));
    return 1;
  }
  std::printf("%s\n", qPrintable(path));
  return 0;
}

}  // namespace

int saveWorkspaces(const QString& folder, AppEnvironment& env) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // The same zone sets the moment below and formats the dates in the pane and cells, so the
  // pictures depend neither on the day of the run nor on the machine's zone.
  const QTimeZone zone("Europe/Berlin");
  // Wednesday 13 March 2024, 15:20 in Berlin.
  const auto now = Platform::TimePoint(std::chrono::milliseconds(
      QDateTime(QDate(2024, 3, 13), QTime(15, 20), zone).toMSecsSinceEpoch()));
  // A clock of its own, started at that moment, since the ages of the workspaces are measured from
  // it and not from the clock in `env`.
  auto scheduler = std::make_shared<Platform::ManualScheduler>(now);
  int failures = 0;
  Hub hub;

  // The ages spread over different kinds of date: 14:40 and 10:20 the same day, 19:20 the day
  // before, 03:20 on Monday, then 4 March and 2 February.
  const Platform::VNTWorkspaceList list = {
      workspace("Album sessions", now - minutes(40), members(3, true)),
      workspace("Live at the Hall", now - hours(5), members(12, true)),
      workspace("Film score", now - hours(20), members(2, false)),
      workspace("Podcast intro", now - hours(60), members(5, true)),
      workspace("Choir recordings", now - hours(24 * 9), members(1, true)),
      workspace("Old demos", now - hours(24 * 40), members(0, true)),
  };
  {
    WorkspacesViewController pane(env);
    pane.setServices(env.sdk, env.workspace, scheduler, kDefaultWebSite);
    pane.setTimeZone(zone);
    pane.delegate = &hub;
    QWidget* view = pane.view();
    view->resize(360, 436);
    view->show();
    pane.updateWorkspaces(list);
    failures += writeWorkspacesShot(view, folder, "workspaces-0-list");
    // The second cell hovered.
    for (ViewController* row : pane.rows()) {
      // The rows are plain ViewControllers, so the cast picks out the workspace cells, and the
      // pointer comparison finds the right one whatever its position among the rows.
      if (auto* cell = dynamic_cast<WorkspaceCellViewController*>(row); cell && cell->workspace() == list[1]) {
        cell->mouseEntered(*cell->view());
      }
    }
    failures += writeWorkspacesShot(view, folder, "workspaces-0-list-hovered");
    hub.email = true;
    pane.updateState();
    failures += writeWorkspacesShot(view, folder, "workspaces-1-needs-confirmation");
    // One flag goes down before the other goes up, so each picture shows a single state.
    hub.email = false;
    hub.loading = true;
    pane.updateState();
    failures += writeWorkspacesShot(view, folder, "workspaces-2-loading");
    hub.loading = false;
    pane.updateWorkspaces({});
    failures += writeWorkspacesShot(view, folder, "workspaces-3-empty");
  }

  {  // Single cells on one sheet.
    QWidget sheet;
    QPalette pal = sheet.palette();
    pal.setColor(QPalette::Window, Qt::white);
    sheet.setPalette(pal);
    sheet.setAutoFillBackground(true);
    sheet.setFixedWidth(380);
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(2);
    // Keeps the controllers alive until the picture is taken. Being declared after the sheet, they
    // are destroyed before it.
    std::vector<std::unique_ptr<WorkspaceCellViewController>> cells;
    // The default width of 358 fits the 360 that two margins of 10 leave of the sheet's 380. The
    // pointer returned stays valid as `cells` grows, because the vector moves only the owning
    // pointers.
    auto add = [&](const QString& caption, std::shared_ptr<VNTWorkspace> w, int width = 358) {
      auto* label = new QLabel(caption, &sheet);
      QFont font = label->font();
      font.setPixelSize(10);
      label->setFont(font);
      layout->addWidget(label);
      cells.push_back(std::make_unique<WorkspaceCellViewController>(std::move(w), env.workspace, zone));
      QWidget* cell = cells.back()->view();
      cell->setFixedWidth(width);
      layout->addWidget(cell);
      return cells.back().get();
    };
    add("owner and 3 members", workspace("Album sessions", now - minutes(40), members(3, true)));
    add("hovered", workspace("Live at the Hall", now - hours(5), members(4, true)))->mouseEntered(sheet);
    add("30 members: the ellipsis first", workspace("Big band", now - hours(30), members(30, true)));
    add("no pictures yet", workspace("Film score", now - hours(20), members(4, false)));
    // The workspace gets a copy of this list, but both lists point to the same users. Avatars set
    // below, after the cell was built, therefore reach it as late arrivals.
    auto lateUsers = members(4, false);
    add("pictures arriving late", workspace("Podcast intro", now - hours(60), lateUsers));
    // Every second user of the five gets a picture: the owner, Ben and Dev. Ada and Cleo stay
    // blank, so both looks are in one cell.
    for (size_t i = 0; i < lateUsers.size(); i += 2)
      lateUsers[i]->setAvatar(picture(QString::fromStdString(lateUsers[i]->firstName.substr(0, 1)), kColours[i % 8]));
    add("no name, no date, no members", std::make_shared<VNTWorkspace>("w-x", ""));
    add("narrow row", workspace("A workspace with a rather long name indeed", now, members(9, true)), 220);
    // The height is fitted once all the cells are in the layout; the width stays fixed at 380.
    sheet.adjustSize();
    sheet.show();
    failures += writeWorkspacesShot(&sheet, folder, "workspace-cells");
  }
  return failures;
}
