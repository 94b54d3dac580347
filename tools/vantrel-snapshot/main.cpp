// vantrel-snapshot FOLDER: renders the menu-bar application offscreen to PNG
// files in FOLDER (created when missing): the status item in each state, the
// popover signed out and signed in on each tab, each pane alone, the notice
// beside the status item's window, and sheets of
// the view toolkit's controls in each of their states. It runs
// the real application objects against the demo scenario; nothing outside
// FOLDER and a temporary settings folder is touched.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QLineEdit>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/AppDelegate.h"
#include "app/Images.h"
#include "app/RowViewController.h"
#include "app/VNTBadgeView.h"
#include "app/VNTButton.h"
#include "app/VNTLabel.h"
#include "app/views/FileDropViewController.h"
#include "app/views/TransfersViewController.h"
#include "platform/appenv/AppEnv.h"
#include "platform/desktop/fake/RecordingDesktop.h"
#include "platform/notify/fake/RecordingNotificationCenter.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/fake/RecordingUi.h"
#include "platform/ui/ViewAdditions.h"
#include "MarketplaceSnapshots.h"

namespace {

// Fits the widget to its contents before the grab, so a size set by the caller does not last.
// Panes that must be pictured at 360 by 436 are grabbed by their own functions instead. A null
// widget gives false without a message.
bool save(QWidget* w, const QString& folder, const QString& name) {
  if (!w) return false;
  w->adjustSize();
  const QString path = folder + "/" + name + ".png";
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "vantrel-snapshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Indexed by tab number when main() names its files, so the order must follow the kTab constants
// and each tab below kTabCount needs an entry.
const char* kTabNames[] = {"sign-in", "file-drop", "workspaces", "marketplace",
                           "transfers", "settings", "verification-code", "advertisement"};

using namespace Vantrel;

// Puts a widget in its hovered look without a real pointer. sendEvent() delivers before it
// returns, so the event can live on the stack, and since no leave event follows, the look lasts
// until the picture is taken.
void hover(QWidget& w) {
  const QPointF at(w.rect().center());
  QEnterEvent e(at, at, at);
  QApplication::sendEvent(&w, &e);
}

// Sends the press without a release, so the button is still held down when the sheet is saved.
void press(QWidget& w) {
  const QPointF at(w.rect().center());
  QMouseEvent e(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

// A sheet: white background, rows of cells placed left to right with captions.
class Sheet : public QWidget {
 public:
  // The width is final, as place() wraps at it. The height of 10 is only a start, and grows with
  // each widget placed.
  explicit Sheet(int width) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    resize(width, 10);
  }
  // Puts `w` (already a child) at the next place, with `caption` below it.
  void place(QWidget* w, const QString& caption, int cellWidth) {
    // Wraps when the cell would cross the right edge. At a width of 600, six cells of 100 fill a
    // row exactly and the seventh begins the next.
    if (x_ + cellWidth > width()) newRow();
    // Centres the widget in its cell: one 72 wide in a cell of 100 starts 14 to the right of the
    // cell's edge.
    w->move(x_ + (cellWidth - w->width()) / 2, y_);
    auto* label = new QLabel(caption, this);
    QFont font = label->font();
    font.setPixelSize(9);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setGeometry(x_, y_ + w->height() + 2, cellWidth, 12);
    // The 18 covers a gap of 2, the caption's 12 and 4 to spare. A button 44 high makes the row 62
    // high, and in the first row the sheet becomes 6 + 62 + 6 = 74 high. The tallest cell decides
    // for the whole row.
    rowHeight_ = std::max(rowHeight_, w->height() + 18);
    x_ += cellWidth;
    resize(width(), y_ + rowHeight_ + 6);
  }
  // Moves below the tallest cell so far: after a first row of 62, y_ goes from 6 to 74. The height
  // is then cleared so that the next row is measured by its own cells. On a row that is still
  // empty it only adds the gap of 6.
  void newRow() {
    x_ = 0;
    y_ += rowHeight_ + 6;
    rowHeight_ = 0;
  }

 private:
  // The top left corner of the next cell, and the height of the current row with its captions.
  int x_ = 0, y_ = 6, rowHeight_ = 0;
};

// Lays a picture meant for a dark bar on a dark ground, where it can be seen; the sheets
// themselves are white. The device pixel ratio is copied first so that a high-resolution picture
// keeps its logical size. The temporary painter ends with its statement, before the pixmap is
// returned.
QPixmap onDark(const QPixmap& p) {
  QPixmap out(p.size());
  out.setDevicePixelRatio(p.devicePixelRatio());
  out.fill(QColor(40, 40, 40));
  QPainter(&out).drawPixmap(0, 0, p);
  return out;
}

// Builds one sheet after another, each in its own block, and adds 1 for each that could not be
// saved. Widgets made with `new` are children of their sheet and go with it; view controllers have
// no such parent, so the blocks hold them in vectors.
int saveControls(const QString& folder, const std::shared_ptr<Platform::Scheduler>& scheduler) {
  int failures = 0;
  {  // Buttons: each style at rest, under the mouse, pressed and disabled; badges.
    Sheet sheet(600);
    const char* states[] = {"rest", "hover", "pressed", "disabled"};
    for (uint64_t style = 0; style <= 3; ++style) {
      for (int state = 0; state < 4; ++state) {
        auto* b = new VNTButton(&sheet);
        b->resize(72, 44);
        b->setBackgroundColor(QColor(250, 250, 250));
        b->setDefaultImage(vnt_imageNamed("tabBarWorkspacesUnselected"));
        b->setMouseOverImage(vnt_imageNamed("tabBarWorkspacesMouseOver"));
        b->setClickedImage(vnt_imageNamed("tabBarWorkspacesSelected"));
        // Style 3 is shown on a text button: the default image is replaced by an empty one, and a
        // title with two text colours takes its place.
        if (style == 3) {
          b->setDefaultImage(QPixmap());
          b->setTitle("Title");
          b->setTextColor(QColor(90, 90, 90));
          b->setMouseOverTextColor(QColor(242, 103, 35));
        }
        // The value 3 is used for the mouse-over style alone. That button gets click style 0,
        // while the other three use the same number for both.
        b->setClickStyle(style == 3 ? 0 : style);
        b->setMouseOverStyle(style);
        // The state comes last, so that the event or the disabling acts on a button whose images
        // and styles are already set.
        if (state == 1) hover(*b);
        if (state == 2) press(*b);
        if (state == 3) b->setEnabled(false);
        sheet.place(b, QString("style %1 %2").arg(style).arg(states[state]), 100);
      }
      sheet.newRow();
    }
    struct Badge {
      int64_t value;
      bool warning;
      const char* title;
    } badges[] = {{1, false, ""}, {12, false, ""}, {120, false, ""}, {3, true, ""}, {5, false, "Uploads"},
                  {42, false, "Downloads"}};
    // An empty title, seen from its first character being zero, means a button with an image:
    // narrower, and with the badge moved by an offset. The others are 110 wide to make room for
    // the text.
    for (const auto& c : badges) {
      auto* b = new VNTButton(&sheet);
      b->resize(c.title[0] ? 110 : 72, 44);
      b->setBackgroundColor(QColor(250, 250, 250));
      if (c.title[0]) {
        b->setTitle(c.title);
      } else {
        b->setDefaultImage(vnt_imageNamed("queue_main_icon_inactive"));
        b->setBadgeOffset({-2, -12});
      }
      b->setBadgeIsWarning(c.warning);
      b->setBadgeValue(c.value);
      sheet.place(b, QString("badge %1%2").arg(c.value).arg(c.warning ? " warning" : ""), 120);
    }
    failures += !save(&sheet, folder, "controls-buttons");
  }
  {  // Badges alone, the level meter, a drop target with its highlight, text controls.
    Sheet sheet(600);
    // The values lie on both sides of each change in the number of digits, 9 and 10 as well as 99
    // and 100, where the badge has to fit a longer text.
    for (int64_t v : {0, 9, 10, 99, 100, 250}) {
      auto* badge = new VNTBadgeView(QRect(0, 0, 26, 20), &sheet);
      badge->setBadgeValue(v);
      sheet.place(badge, QString::number(v), 60);
    }
    auto* warn = new VNTBadgeView(QRect(0, 0, 16, 16), &sheet);
    warn->setIsWarning(true);
    warn->setBadgeValue(3);
    sheet.place(warn, "warning 3", 60);
    sheet.newRow();
    struct Meter {
      int ticks;
      double min, max;
      const char* caption;
    } meters[] = {{0, 0, 1000, "empty"}, {1, 0, 1000, "one tick (50)"}, {2, 0, 1000, "two ticks (97.5)"},
                  {200, 0, 1000, "full"}, {200, 5, 5, "min = max"}};
    // Every meter aims at 1000 and differs in how many smoothing steps it has had. The step is
    // called directly, so no time has to pass. The captions' 50 and 97.5 are what closing a
    // twentieth of the remaining distance gives: 0 + 50, then 50 + 47.5. The last meter has a
    // range of zero width.
    for (const auto& m : meters) {
      auto* meter = new VNTLevelView(scheduler, &sheet);
      meter->resize(110, 14);
      meter->minValue = m.min;
      meter->maxValue = m.max;
      meter->integerValue = 1000;
      for (int i = 0; i < m.ticks; ++i) meter->__smoothingTimer();
      sheet.place(meter, m.caption, 120);
    }
    sheet.newRow();
    for (bool highlight : {false, true}) {
      auto* v = new VNTView(&sheet);
      v->resize(140, 70);
      v->setBackgroundColor(QColor(233, 233, 233));
      v->setBorderColor(QColor(200, 200, 200));
      v->setDropTarget(true);
      v->setShowDropTarget(highlight);
      sheet.place(v, highlight ? "drop target, dragging" : "drop target", 150);
    }
    auto* g = new VNTView(&sheet);
    g->resize(140, 70);
    g->setBackgroundGradient(std::make_shared<VNTGradient>(QColor(242, 103, 35), QColor(250, 250, 250), 90));
    sheet.place(g, "gradient 90", 150);
    sheet.newRow();
    auto* popup = new VNTPopUpButtonCell(&sheet);
    popup->addItem("My workspace");
    popup->resize(320, 20);  // as in the file-drop pane
    sheet.place(popup, "pop-up button", 330);
    for (bool enabled : {true, false}) {
      auto* text = new VNTTextView(&sheet);
      text->setPlainText("A comment");
      text->resize(140, 40);
      text->setEnabled(enabled);
      sheet.place(text, enabled ? "text view" : "text view disabled", 150);
    }
    failures += !save(&sheet, folder, "controls-views");
  }
  {  // The status item's images: light, dark, greyed out and the 33 frames.
    Sheet sheet(640);
    for (const char* name : {"statusItemGreyedOut", "statusItemLightMode"}) {
      auto* l = new QLabel(&sheet);
      l->setPixmap(vnt_imageNamed(name));
      l->resize(24, 24);
      sheet.place(l, name, 110);
    }
    auto* dark = new QLabel(&sheet);
    dark->setPixmap(onDark(vnt_imageNamed("statusItemDarkMode")));
    dark->resize(24, 24);
    sheet.place(dark, "statusItemDarkMode", 110);
    auto* tmpl = new QLabel(&sheet);
    // The greyed-out picture serves as a template, tinted with white at about half opacity (128 of
    // 255), then laid on the dark ground.
    tmpl->setPixmap(onDark(vnt_templateImage(vnt_imageNamed("statusItemGreyedOut"), QColor(255, 255, 255, 128))));
    tmpl->resize(24, 24);
    sheet.place(tmpl, "greyed, dark", 110);
    sheet.newRow();
    for (int i = 0; i < 33; ++i) {
      auto* l = new QLabel(&sheet);
      // The frame number is padded with zeros to five digits, so frame 7 is "V-icon2_00007". At 40
      // per cell the 640 wide sheet takes 16 frames a row, and the 33 need three rows.
      l->setPixmap(vnt_imageNamed(QString("V-icon2_%1").arg(i, 5, 10, QChar('0'))));
      l->resize(24, 24);
      sheet.place(l, QString::number(i), 40);
    }
    failures += !save(&sheet, folder, "status-item-images");
  }
  {  // The tab bar: each tab selected, transfer activity, badges and a disabled tab.
    Sheet sheet(380);
    // Allows every tab, so that each bar can be put in whatever state its caption names. It is
    // declared before `bars`, whose controllers point to it, and so outlives them.
    struct AllTabs : TabSelectorViewControllerDelegate {
      bool tabSelectorViewControllerTabSupported(TabSelectorViewController&, int) override { return true; }
      bool tabSelectorViewControllerShouldSelectTab(TabSelectorViewController&, int) override { return true; }
      void tabSelectorViewControllerDidSelectTab(TabSelectorViewController&, int) override {}
      void tabSelectorViewControllerDidReceiveDroppedFiles(TabSelectorViewController&,
                                                           const std::vector<std::string>&) override {}
      void consumeVisibleAd() override {}
    } allTabs;
    // Makes one bar in a plain holder of the real size, which is what the sheet moves and
    // captions. The delegate and the parent are set before `setUp` runs, so the bar is connected
    // when a tab is selected. The controller is returned as a plain pointer, and the caller must
    // store it in `bars`, which owns it.
    auto addBar = [&](const QString& caption, const std::function<void(TabSelectorViewController&)>& setUp) {
      auto* holder = new QWidget(&sheet);
      holder->resize(360, kTabBarHeight);
      auto* bar = new TabSelectorViewController;
      bar->delegate = &allTabs;
      Platform::setParentView(bar->view(), holder);
      setUp(*bar);
      sheet.place(holder, caption, 380);
      sheet.newRow();
      return bar;
    };
    // Declared after the sheet, so the controllers are destroyed while the holders of their views
    // still exist.
    std::vector<std::unique_ptr<TabSelectorViewController>> bars;
    for (int tab : {kTabFileDrop, kTabWorkspaces, kTabMarketplace, kTabTransfers, kTabSettings}) {
      bars.emplace_back(addBar(QString("tab %1 selected").arg(tab), [tab](auto& b) { b.selectTab(tab); }));
    }
    const char* activity[] = {"no transfers", "uploads", "downloads", "uploads and downloads"};
    // `a` is read as two bits, 1 for uploads and 2 for downloads, in step with the captions: 0 is
    // neither and 3 is both. Each is pictured with the transfers tab selected and with another one
    // selected.
    for (int a = 0; a < 4; ++a) {
      for (bool selected : {false, true}) {
        bars.emplace_back(addBar(QString("%1%2").arg(activity[a], selected ? ", transfers selected" : ""),
                                 [a, selected](auto& b) {
                                   b.selectTab(selected ? kTabTransfers : kTabFileDrop);
                                   b.showActiveUploads(a & 1, a & 2);
                                 }));
      }
    }
    bars.emplace_back(addBar("badges: transfers 7, marketplace 120, settings warning", [](auto& b) {
      b.selectTab(kTabWorkspaces);
      b.setBadgeValue(7, kTabTransfers, false);
      b.setBadgeValue(120, kTabMarketplace, false);
      b.setBadgeValue(1, kTabSettings, true);
    }));
    bars.emplace_back(addBar("hover on file drop; marketplace disabled", [](auto& b) {
      b.selectTab(kTabWorkspaces);
      b.button(kTabMarketplace)->setEnabled(false);
      hover(*b.button(kTabFileDrop));
    }));
    failures += !save(&sheet, folder, "tab-bar");
  }
  {  // List rows: every header type, separators, light and dark content rows.
    QWidget list;
    list.setFixedWidth(360);
    auto* layout = new QVBoxLayout(&list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Holds the controllers of all the rows until the list is saved; the layout knows only their
    // views.
    std::vector<std::unique_ptr<ViewController>> rows;
    for (uint64_t type = 1; type <= 9; ++type) {
      auto header = std::make_unique<ListDividerViewController>();
      header->setType(type);
      layout->addWidget(header->view());
      // Only the header of this type has its button pictured under the mouse.
      if (type == ListDividerTypeUpdates) hover(*header->button());
      rows.push_back(std::move(header));
      for (bool dark : {false, true}) {
        auto sep = std::make_unique<ListSeparatorViewController>();
        layout->addWidget(sep->view());
        rows.push_back(std::move(sep));
        auto row = std::make_unique<RowViewController>();
        row->setDarkBackground(dark);
        row->view()->setFixedHeight(24);
        auto* text = new QLabel(dark ? "  dark row" : "  light row", row->view());
        text->resize(200, 24);
        // The view goes into the layout before the controller is moved into `rows`, since `row` is
        // null after the move.
        layout->addWidget(row->view());
        rows.push_back(std::move(row));
      }
    }
    failures += !save(&list, folder, "list-rows");
  }
  return failures;
}

}  // namespace

// The transfers pane at its real size: rows in every state, one hovered and
// one selected, both panel modes, and the notices of states 1 and 2.
int saveTransfers(const QString& folder, const AppEnvironment& env, const std::shared_ptr<Platform::VantrelSDK>& sdk,
                  const std::shared_ptr<Platform::Workspace>& workspace) {
  // The pane asks this hub whether to show a notice. The flags start false, so the lists are
  // pictured first; what the pane reports about transfers is ignored.
  struct Hub : TransfersViewControllerDelegate {
    bool email = false, loading = false;
    void transfersViewControllerDidClearCompleted(TransfersViewController&) override {}
    void transfersViewControllerDidPauseTransfers(TransfersViewController&, bool) override {}
    void transfersViewControllerRestartedUpload(TransfersViewController&, const Transfer&) override {}
    void transfersViewControllerRestartedDownload(TransfersViewController&, const Transfer&) override {}
    void transfersViewControllerMovedUploads(TransfersViewController&, const Platform::VNTTransferList&,
                                             const Transfer&) override {}
    void transfersViewControllerMovedDownloads(TransfersViewController&, const Platform::VNTTransferList&,
                                               const Transfer&) override {}
    bool transfersViewControllerEmailNeedsConfirmation() override { return email; }
    bool transfersViewControllerLoading() override { return loading; }
  } hubDelegate;
  // Builds a transfer of 48.3 MB, type 1 for uploads and 2 for downloads. A fraction of 0.42 thus
  // stands for about 20.3 MB. Finished, failed and paused are independent of each other: a
  // transfer can be finished and failed at once.
  auto make = [](const char* id, int type, const char* file, double fraction, bool finished, bool failed,
                 bool paused = false, int subType = 0) {
    auto t = std::make_shared<Platform::VNTTransfer>();
    t->identifier = id;
    t->type = type;
    t->subType = subType;
    t->fileURL = std::string("/home/demo/Music/") + file;
    t->totalBytes = 48'300'000;
    t->setFractionCompleted(fraction);
    t->setFinished(finished);
    if (failed) t->setError(Platform::VNTError{"VNTFrameworkErrorDomain", 5, "The server closed the connection."});
    t->setPaused(paused);
    return t;
  };
  // One upload for each look: under way, not begun, paused at 70 percent, failed at 30 percent,
  // and one with another subtype.
  const Platform::VNTTransferList uploads = {
      make("u1", 1, "Chorus take 3.wav", 0.42, false, false), make("u2", 1, "Bridge.wav", 0.0, false, false),
      make("u3", 1, "Verse.aif", 0.7, false, false, true), make("u4", 1, "Intro.flac", 0.3, false, true),
      make("u5", 1, "Session.vproj", 0.5, false, false, false, 2)};
  const Platform::VNTTransferList downloads = {make("d1", 2, "Drums stem.wav", 0.05, false, false),
                                               make("d2", 2, "Bass stem.wav", 0.0, false, false)};
  Platform::VNTTransferList completed;
  // Uploads and downloads take turns, even numbers being uploads. Number 2, "Mix 3.wav", is the
  // one that finished with an error.
  for (int i = 0; i < 6; ++i)
    completed.push_back(make(("c" + std::to_string(i)).c_str(), i % 2 ? 2 : 1,
                             ("Mix " + std::to_string(i + 1) + ".wav").c_str(), 1, true, i == 2));
  int failures = 0;
  TransfersViewController pane(env, sdk, workspace);
  // Set before view() is first called, so the pane can ask its hub while the view loads.
  pane.delegate = &hubDelegate;
  QWidget* view = pane.view();
  view->resize(360, 436);
  view->show();
  pane.setUploads(uploads);
  pane.setDownloads(downloads);
  pane.setCompleted(completed);
  pane.updateUploadThroughput(2400);
  pane.updateUploadTimeRemaining(754, true);
  pane.updateDownloadThroughput(850.5);
  pane.updateDownloadTimeRemaining(40, true);
  // Selects the first upload by its identifier. The tab numbers used here and in rows() are 1 for
  // uploads, 2 for downloads and 3 for completed.
  pane.showTab(1, std::string("u1"));
  pane.rows(1)[0]->mouseEntered(*pane.rows(1)[0]->nameView());  // the selected row, hovered
  pane.rows(1)[3]->mouseEntered(*pane.rows(1)[3]->nameView());  // the failed one, hovered
  QApplication::processEvents();
  // Grabs the view at the size set above, without fitting it to its contents, and returns 1 for a
  // failed write so that the result can be added up.
  auto shot = [&](const QString& name) {
    QApplication::processEvents();
    if (!view->grab().save(folder + "/" + name + ".png")) {
      std::fprintf(stderr, "vantrel-snapshot: cannot write %s\n", qPrintable(name));
      return 1;
    }
    std::printf("%s\n", qPrintable(folder + "/" + name + ".png"));
    return 0;
  };
  failures += shot("transfers-1-uploads-hovered-selected");
  pane.showTab(2, std::nullopt);
  // Not undone later, so the pictures that follow are taken with transfers paused as well.
  pane.setTransfersPaused(true);
  failures += shot("transfers-2-downloads-paused");
  pane.showTab(3, std::nullopt);
  pane.rows(3)[1]->mouseEntered(*pane.rows(3)[1]->nameView());
  failures += shot("transfers-3-completed-with-panel");
  // Cuts the completed list from six to its first two, which also drops the failed one, for the
  // look without the panel.
  pane.setCompleted({completed[0], completed[1]});
  failures += shot("transfers-4-completed-without-panel");
  hubDelegate.loading = true;
  pane.updateState();
  failures += shot("transfers-5-state-loading");
  // Loading is still true here, so this picture shows what the pane does when both conditions hold
  // at once.
  hubDelegate.email = true;
  pane.updateState();
  failures += shot("transfers-6-state-needs-confirmation");
  return failures;
}

// The file-drop pane's controls slide on the host's real clock (at most
// 1.5 s): pictures show the layout once they are in place.
void waitForSlides(FileDropViewController& pane) {
  QElapsedTimer waited;
  waited.start();
  // Ends when the slides are over or after 5 seconds, more than three times their longest run, so
  // a slide that never ends delays the run but cannot hang it. Each pass handles events for up to
  // 20 ms, which lets the animation advance, and the short sleep keeps the loop from using a whole
  // processor.
  while (pane.isAnimating() && waited.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // One more round, for layout or paint events posted by the last step of a slide.
  QApplication::processEvents();
}

// The file-drop pane alone at its real size: publish mode with 0, 1 and 2
// files, create mode with and without files, the notices of states 1, 2 (as
// pushed and as found when the view loads), and a workspace just created here
// that no list holds yet, with the pop-up's items open.
int saveFileDrop(const QString& folder, AppEnvironment& env) {
  // Holds the state flags, and also keeps the answer function of a creation request so that the
  // code below can decide when the workspace comes into being.
  struct Hub : FileDropViewControllerDelegate {
    bool email = false, loading = false;
    // Empty until the pane asks for a new workspace.
    CreateCompletion created;
    void fileDropViewControllerUploadedFiles(FileDropViewController&, const std::optional<std::vector<std::string>>&,
                                             const Platform::VNTWorkspace&, const std::string&, bool,
                                             Completion) override {}
    void fileDropViewControllerCreatedWorkspaceNamed(FileDropViewController&, const std::string&,
                                                     const std::vector<std::string>&, const std::string&,
                                                     CreateCompletion done) override {
      created = std::move(done);
    }
    void fileDropViewControllerWantsPopUpToggled(FileDropViewController&) override {}
    bool fileDropViewControllerEmailNeedsConfirmation() override { return email; }
    bool fileDropViewControllerLoading() override { return loading; }
  } hubDelegate;
  // Real files for the pane to list, in a folder that is removed when this function returns. It is
  // declared before the pane, so the files exist for as long as the pane does.
  QTemporaryDir files;
  const std::string one = (files.path() + "/Chorus take 3.wav").toStdString();
  const std::string two = (files.path() + "/Lyrics.txt").toStdString();
  // The temporary stream closes at the end of the statement, so the file has its full 2.4 million
  // bytes before the pane is told of it.
  std::ofstream(one) << std::string(2'400'000, 'x');
  std::ofstream(two) << "la la";
  FileDropViewController pane(env);
  pane.setServices(env.notifications, env.sdk, env.workspace);
  pane.delegate = &hubDelegate;
  QWidget* view = pane.view();
  view->resize(360, 436);
  view->show();
  const Platform::VNTWorkspaceList listed = {std::make_shared<Platform::VNTWorkspace>("w1", "Album sessions"),
                                             std::make_shared<Platform::VNTWorkspace>("w2", "Live at the Hall")};
  pane.updateWorkspaces(listed);
  int failures = 0;
  // Waits for the slides of the pane it is given, because the same steps serve both the main pane
  // and the new ones made at the end.
  auto shotOf = [&](FileDropViewController& of, const QString& name) {
    waitForSlides(of);
    const bool ok = of.view()->grab().save(folder + "/" + name + ".png");
    std::printf("%s\n", qPrintable(folder + "/" + name + ".png"));
    failures += !ok;
  };
  auto shot = [&](const QString& name) { shotOf(pane, name); };
  shot("file-drop-1-publish-no-files");
  pane.updateFiles({one});
  pane.commentView()->setPlainText("Second chorus, new harmony.");
  shot("file-drop-2-publish-one-file");
  // The whole list is passed each time, so the first file has to be named again.
  pane.updateFiles({one, two});
  shot("file-drop-3-publish-two-files");
  // The two listed workspaces have the indexes 0 and 1; 2 is the entry after them, which switches
  // the pane to creating a new one.
  pane.workspaceSelectionChanged(2);
  pane.newWorkspaceNameField()->setText("New EP");
  shot("file-drop-4-create-two-files");
  pane.clearFields();
  shot("file-drop-5-create-no-files");
  hubDelegate.email = true;
  pane.updateState();
  shot("file-drop-6-state-needs-confirmation");
  hubDelegate.email = false;
  hubDelegate.loading = true;
  pane.updateState();
  shot("file-drop-7-state-loading");
  // Both flags are down again before the creation below, so that it runs in the pane's normal
  // state and not behind a notice.
  hubDelegate.loading = false;
  pane.updateState();

  // Created here, answered before any list holds it: offered after the listed
  // ones and chosen, in publish mode with the file and comment kept for it.
  pane.workspaceSelectionChanged(2);
  pane.updateFiles({one});
  pane.newWorkspaceNameField()->setText("New EP");
  // Has the pane ask its hub for the workspace, which fills `created`. The request must arrive
  // during this call, as it is looked for right after it.
  pane.buttonClicked();
  if (hubDelegate.created) {
    // Answers with a workspace that is not in `listed`, and no updateWorkspaces() follows, which
    // is the very case to be pictured.
    hubDelegate.created(std::make_shared<Platform::VNTWorkspace>("w3", "New EP"), std::nullopt);
  } else {
    std::fprintf(stderr, "vantrel-snapshot: the file-drop pane asked for no creation\n");
    ++failures;
  }
  pane.commentView()->setPlainText("First mixes.");
  shot("file-drop-8-created-not-listed-yet");
  {  // The same with the pop-up's items open over the pane, where the user sees them.
    QComboBox& popUp = *pane.workspacePopUp();
    popUp.showPopup();
    QApplication::processEvents();
    // The open items live in a window of their own, so a grab of the pane does not contain them.
    // The window is found through the item view.
    QWidget* items = popUp.view() ? popUp.view()->window() : nullptr;
    QPixmap picture = view->grab();
    if (items && items->isVisible()) {
      // The items are drawn at the distance between the two windows on the screen: if the pane
      // starts at (100, 50) and the items at (120, 350), they go to (20, 300) in the picture. The
      // painter ends with this block, before the pixmap is saved.
      QPainter painter(&picture);
      painter.drawPixmap(items->mapToGlobal(QPoint(0, 0)) - view->mapToGlobal(QPoint(0, 0)), items->grab());
    } else {
      std::fprintf(stderr, "vantrel-snapshot: the file-drop pane's pop-up did not open\n");
      ++failures;
    }
    popUp.hidePopup();
    const QString path = folder + "/file-drop-9-created-not-listed-yet-items.png";
    failures += !picture.save(path);
    std::printf("%s\n", qPrintable(path));
  }

  // The first look of a pane whose hub is loading, or waits for the e-mail
  // confirmation: the notice is there before any state is pushed.
  for (bool email : {false, true}) {
    // Exactly one flag is up in each pass: loading in the first, the e-mail confirmation in the
    // second. The hub is connected before view() is first called and updateState() is not called
    // here, so the notice has to come from the loading of the view itself.
    Hub atLoad;
    atLoad.loading = !email;
    atLoad.email = email;
    FileDropViewController fresh(env);
    fresh.setServices(env.notifications, env.sdk, env.workspace);
    fresh.delegate = &atLoad;
    fresh.view()->resize(360, 436);
    fresh.view()->show();
    shotOf(fresh, email ? "file-drop-11-at-load-needs-confirmation" : "file-drop-10-at-load-loading");
  }
  return failures;
}

// Declared by hand, without a header, so the signature has to be kept equal to the definition or
// the program will not link.
int saveWorkspaces(const QString& folder, Vantrel::AppEnvironment& env);  // WorkspacesSnapshots.cpp

// Sets up the environment variables, then Qt, then the application objects on a manual clock, and
// takes the pictures in an order in which each state follows from the one before. Exits with 0
// when every picture was written, 1 when something failed and 2 for a wrong command line.
int main(int argc, char** argv) {
  const char* const usage =
      "usage: vantrel-snapshot FOLDER\n"
      "\n"
      "Renders the application's status item, popover, panes, the notice beside\n"
      "the status item and control sheets offscreen to PNG files in FOLDER (made\n"
      "when missing).\n";
  // Answered before Qt starts, so help needs no display platform and leaves no folder behind.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  // A platform chosen by the caller is kept; "offscreen" is only the default.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Before Qt starts, which makes a runtime folder (/tmp/runtime-<user>) where
  // XDG_RUNTIME_DIR names none: one of this run's own, gone when it ends.
  QTemporaryDir runtime(QDir::tempPath() + "/vantrel-snapshot-XXXXXX");
  // If the folder could not be made, the variable stays as it was. `runtime` is declared before
  // `app` and so is removed only after Qt has shut down.
  if (runtime.isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  QApplication app(argc, argv);
  // Counted only now because QApplication takes the options it knows out of argc and argv. With
  // "-platform minimal FOLDER" the folder is the one argument left.
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "vantrel-snapshot: cannot create %s\n", argv[1]);
    return 1;
  }
  // Holds the settings and serves as the home folder, so the user's own are not used. Being
  // declared before `env`, it outlasts the objects that write there.
  QTemporaryDir settings;
  using namespace Vantrel;
  AppEnvironment env;
  auto scheduler = std::make_shared<Platform::ManualScheduler>();
  env.scheduler = scheduler;
  std::string error;
  auto sdk = std::make_shared<Platform::SimulatedSDK>(scheduler, *Platform::parseScenario(Platform::kDemoScenario, &error),
                                                      nullptr);
  env.sdk = sdk;
  // What would act on the desktop is replaced by recording or fake parts. The popover, panels and
  // row tables further down come from the host, because they have to be drawn.
  env.workspace = std::make_shared<Platform::RecordingWorkspace>();
  env.loginItems = std::make_shared<Platform::RecordingLoginItems>();
  env.processLimits = std::make_shared<Platform::FakeProcessLimits>();
  env.notificationCenter = std::make_shared<Platform::RecordingNotificationCenter>();
  env.defaults = std::make_shared<UserDefaults>(settings.path().toStdString());
  connectNotifications(env);
  env.makeStatusItem = [] { return std::make_unique<Platform::RecordingStatusItem>(); };
  env.makePopover = [] { return Platform::AppEnv::host().makePopover(); };
  // The toolkit's own panes' parts; animations run on its clock.
  env.makeOpenPanel = [] { return Platform::AppEnv::host().makeOpenPanel(); };
  env.makeRowTable = [](std::vector<Platform::RowTable::Column> columns, int rowHeight) {
    return Platform::AppEnv::host().makeRowTable(std::move(columns), rowHeight);
  };
  env.makeAnimationGroup = [] { return Platform::AppEnv::host().makeAnimationGroup(); };
  // Runs the work at once on the calling thread, so its result is there when the call returns and
  // no picture has to wait for another thread.
  env.runInBackground = [](std::function<void()> work) { work(); };
  // No main loop is running here: events are handled in short bursts between the pictures, so
  // there is nothing to quit.
  env.quitMainLoop = [] {};
  env.homeFolder = settings.path().toStdString();

  int failures = 0;
  {
    AppDelegate delegate(env);
    // The delegate is set up in the order of a real launch, and only then asked for its main view
    // controller.
    delegate.awakeFromNib();
    delegate.applicationDidFinishLaunching(false);
    MainViewController& hub = *delegate.mainViewController();
    scheduler->advance(std::chrono::seconds(1));  // the popover opens by itself

    StatusItemImageView* icon = delegate.statusItemView();
    failures += !save(icon, folder, "status-item-1-signed-out");
    failures += !save(hub.view(), folder, "popover-signed-out");

    // The sign-in and verification panes in each of their states.
    LoginViewController& login = hub.loginViewController();
    // Fills in both fields and signs in. With `answer` false the request is left waiting on the
    // manual clock, which keeps the pane in its in-flight look until runPending() is called.
    auto signInAs = [&](const char* email, const char* password, bool answer) {
      login.emailField()->setText(email);
      login.passwordField()->setText(password);
      login.controlTextDidBeginEditing(login.emailField());  // as typing would
      login.controlTextDidBeginEditing(login.passwordField());
      login.signIn();
      if (answer) scheduler->runPending();
    };
    failures += !save(hub.paneView(kTabSignIn), folder, "sign-in-1-empty");
    signInAs("", "", true);
    failures += !save(hub.paneView(kTabSignIn), folder, "sign-in-2-missing-email");
    signInAs("demo@vantrel.test", "", true);
    failures += !save(hub.paneView(kTabSignIn), folder, "sign-in-3-missing-password");
    signInAs("demo@vantrel.test", "wrong", true);
    failures += !save(hub.paneView(kTabSignIn), folder, "sign-in-4-wrong-password");
    // Opens the list of environments for the fifth picture; the second call, after the reply,
    // closes it again.
    login.toggleEnvironmentPopUp();
    signInAs("demo@vantrel.test", "demo", false);
    failures += !save(hub.paneView(kTabSignIn), folder, "sign-in-5-in-flight-with-environments");
    scheduler->runPending();  // the demo account asks for a code
    login.toggleEnvironmentPopUp();
    LoginMfaViewController& mfa = hub.loginMfaViewController();
    failures += !save(hub.paneView(kTabVerificationCode), folder, "verification-1-empty");
    mfa.mfaCodeField()->setText("000000");
    // The request waits on the clock until runPending(), so the picture in between shows the code
    // being verified and the one after it shows the refusal.
    mfa.signIn();
    failures += !save(hub.paneView(kTabVerificationCode), folder, "verification-2-verifying");
    scheduler->runPending();
    failures += !save(hub.paneView(kTabVerificationCode), folder, "verification-3-wrong-code");
    mfa.mfaCodeField()->setText("123456");
    mfa.signIn();
    scheduler->runPending();
    failures += !save(hub.view(), folder, "popover-signed-in-by-code");

    // Hands the hub a session made directly by the SDK, in place of the one from the sign-in
    // above, for the active icon and the tabs.
    hub.sessionDidChange(sdk->makeSession(""));
    scheduler->advance(kStatusItemFramePeriod * 6);  // a few frames into the animation
    failures += !save(icon, folder, "status-item-3-active");
    for (int tab = 0; tab < kTabCount; ++tab) {
      // The advertisement tab is only ever shown with its picture, which the
      // demo has not got here; marketplace-7-advertisement-card shows it.
      if (tab == kTabAdvertisement) continue;
      // Tabs are selected by number, the sign-in and verification ones included, although a
      // session is present.
      hub.tabSelectorViewController().selectTab(tab);
      // As a user sees it: pictures loaded, controls in place.
      scheduler->advance(std::chrono::seconds(2));
      // Two clocks are at work: advancing the scheduler finishes what runs on the manual one, but
      // the slides of this pane need real time.
      waitForSlides(hub.fileDropViewController());
      // Each tab gives two files, the whole popover and the pane alone: tab 1 makes
      // "popover-tab-1-file-drop" and "pane-1-file-drop".
      failures += !save(hub.view(), folder, QString("popover-tab-%1-%2").arg(tab).arg(kTabNames[tab]));
      failures += !save(hub.paneView(tab), folder, QString("pane-%1-%2").arg(tab).arg(kTabNames[tab]));
    }
    failures += saveTransfers(folder, env, sdk, env.workspace);
    failures += saveFileDrop(folder, env);
    failures += saveWorkspaces(folder, env);
    failures += VantrelSnapshot::saveMarketplace(folder, env, *scheduler);
    auto idle = sdk->makeSession("");
    // The session is emptied of current and listed transfers before the hub receives it, so the
    // hub sees it without activity from the start.
    idle->uploader()->setCurrentTransfer(nullptr);
    idle->downloader()->setCurrentTransfer(nullptr);
    idle->uploader()->setTransfers({});
    idle->downloader()->setTransfers({});
    hub.sessionDidChange(idle);
    scheduler->advance(kStatusItemFramePeriod * kStatusItemAnimationFrames);  // the turn ends
    failures += !save(icon, folder, "status-item-2-idle");
    hub.sessionDidChange(nullptr);
    failures += saveControls(folder, scheduler);
    { int savePreferencesSnapshots(const QString&, AppEnvironment&); failures += savePreferencesSnapshots(folder, env); }
    { int saveNoticeSnapshots(const QString&); failures += saveNoticeSnapshots(folder); }
  }
  // The count is not used as the exit status itself, because only its low eight bits reach the
  // caller on Unix: 256 failures would look like success.
  return failures == 0 ? 0 : 1;
}
