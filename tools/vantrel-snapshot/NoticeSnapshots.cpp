// The notice shown beside the status item's window where the desktop has
// neither a notification service nor a tray: the host's window item with the
// application's icon in it and the notice below, pictured together as they
// sit in the top right corner of the screen, with a text, without one and
// with a text that wraps.
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <chrono>
#include <cstdio>

#include "app/AppDelegate.h"
#include "app/StatusItemImageView.h"
#include "platform/appenv/AppEnv.h"
#include "platform/notify/linux/StatusItemNotificationCenter.h"
#include "platform/ui/fake/ManualScheduler.h"

using namespace Vantrel;

namespace {

// The windows' region of the screen, from a margin left of and below them to
// the screen's top right corner, each window drawn where it is.
QPixmap corner(const std::vector<QWidget*>& windows) {
  QRect around;
  for (QWidget* w : windows) around |= w->geometry();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->geometry() : around;
  const QRect region(QPoint(around.left() - 16, area.top()), QPoint(area.right(), around.bottom() + 16));
  QPixmap out(region.size());
  out.fill(QColor(92, 112, 138));  // a plain desktop
  QPainter painter(&out);
  for (QWidget* w : windows) painter.drawPixmap(w->geometry().topLeft() - region.topLeft(), w->grab());
  return out;
}

}  // namespace

int saveNoticeSnapshots(const QString& folder) {
  auto scheduler = std::make_shared<Platform::ManualScheduler>();
  std::unique_ptr<Platform::StatusItem> item = Platform::AppEnv::host().makeStatusItem(false);
  auto icon = std::make_unique<StatusItemImageView>(QRect(0, 0, kStatusItemViewSide, kStatusItemViewSide), false,
                                                    scheduler);
  item->setView(icon.get());
  if (icon->parent()) icon.release();  // its window owns it now
  QWidget* itemWindow = item->view() ? item->view()->window() : nullptr;
  Platform::StatusItemNotificationCenter centre(scheduler, nullptr);
  centre.setStatusItem(item.get());

  struct Case {
    const char* name;
    const char* title;
    const char* text;
  } cases[] = {
      {"notice-1-title-and-text", "Installation complete!", "Reverb Plate has been successfully installed."},
      {"notice-2-title-only", "Error installing", ""},
      {"notice-3-long-text", "Error publishing to \"Live at the Hall \u2013 second night, acoustic set\"",
       "The server closed the connection before the upload finished. Check the network connection, then publish "
       "the files again."},
  };
  int failures = 0;
  for (const auto& c : cases) {
    auto n = std::make_shared<Platform::UserNotification>();
    n->title = c.title;
    n->informativeText = c.text;
    n->deliveryDate = scheduler->now();
    centre.scheduleNotification(n);
    scheduler->advance(std::chrono::seconds(0));
    QApplication::processEvents();
    QWidget* notice = centre.noticeWindow();
    const QString path = folder + "/" + c.name + ".png";
    if (!notice || !itemWindow || !item->isOnScreen()) {
      std::fprintf(stderr, "vantrel-snapshot: no notice beside the status item for %s\n", qPrintable(path));
      ++failures;
      continue;
    }
    if (!corner({itemWindow, notice}).save(path)) {
      std::fprintf(stderr, "vantrel-snapshot: cannot write %s\n", qPrintable(path));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return failures;
}
