// The marketplace's pictures: installer rows in every section and progress
// state (idle and hovered), the installers and purchases pages, the warning
// rows, the loading picture and the advertisement card.
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/AppEnvironment.h"
#include "app/views/AdViewController.h"
#include "app/views/InstallerViewController.h"
#include "app/views/MarketplaceViewController.h"
#include "app/views/PurchaseViewController.h"
#include "platform/sdk/SimulatedSDK.h"
#include "platform/ui/fake/ManualScheduler.h"

namespace {

using namespace Vantrel;
using Platform::VNTInstaller;
using Platform::VNTOperation;
using Phase = VNTInstaller::Phase;

// Builds marketplace widgets in chosen states and saves each picture as a numbered PNG.
// saveMarketplace drives it: first a sheet of installer rows, then one pane moved step by step
// through its pages, then an advertisement card, and last pictures decoded from real files by a
// separate simulated SDK. Each picture goes through writeMarketplaceShot, which prints the path it
// wrote or reports the failure. Failures are added up rather than stopping the run, so one bad
// picture does not prevent the later ones. The order of steps in the pane matters, because each
// picture inherits the state left by the one before.
bool writeMarketplaceShot(QWidget* w, const QString& folder, const QString& name) {
  // Showing and laying out a widget posts events, and handling those can post more. Several passes
  // let them settle before the grab.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "vantrel-snapshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// An advertisement card's delegate that only lets the card be drawn.
struct AdHub : AdViewControllerDelegate {
  void adWasClicked(const Platform::MKTAd&) override {}
  void adWasConsumed(const std::optional<Platform::MKTAd>&) override {}
  void adDidClose() override {}
};

// A white sheet of rows, each under a small caption.
class CaptionedSheet {
 public:
  // `widget` must stay declared above `layout_`: members are built in declaration order, and the
  // layout is given a widget that has to exist already.
  CaptionedSheet() : layout_(new QVBoxLayout(&widget)) {
    widget.setAutoFillBackground(true);
    QPalette pal = widget.palette();
    pal.setColor(QPalette::Window, Qt::white);
    widget.setPalette(pal);
    layout_->setContentsMargins(6, 6, 6, 6);
    layout_->setSpacing(2);
  }
  // Adding the row to the layout makes `widget` its Qt parent, so a row still there when the sheet
  // is destroyed would be deleted with it. Callers therefore drop the row controllers first.
  void add(const QString& caption, QWidget* row) {
    auto* label = new QLabel(caption, &widget);
    QFont f = label->font();
    // A size in pixels keeps the caption the same height whatever the screen's dots per inch.
    f.setPixelSize(10);
    label->setFont(f);
    layout_->addWidget(label);
    layout_->addWidget(row);
  }
  QWidget widget;

 private:
  QVBoxLayout* layout_;
};

// A product picture: a coloured tile with the name's first letter.
QImage tile(const QString& name, QColor color) {
  QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, and the tile leaves a 4-pixel margin and rounded corners
  // unpainted, so they must be cleared first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 120, 120);
  g.setColorAt(0, color.lighter(130));
  g.setColorAt(1, color.darker(130));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(4, 4, 112, 112), 18, 18);
  QFont font;
  font.setPixelSize(64);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, 120, 120), Qt::AlignCenter, name.left(1));
  return image;
}

// Builds an installer with only the parts that were given: a null publisher, a missing name or a
// missing version leaves that part unset. The unnamed row in saveRowSheet uses this to get an
// installer with neither picture nor revision.
std::shared_ptr<VNTInstaller> product(const std::string& id, std::optional<std::string> name, const char* publisher,
                                      int64_t size, std::optional<std::string> latest, std::optional<std::string> installed,
                                      QColor color) {
  auto i = std::make_shared<VNTInstaller>();
  i->ID = id;
  i->name = name;
  if (publisher) i->publisher = Platform::VNTPublisher{publisher};
  // Either value alone is enough for a revision; only size 0 together with no version leaves it
  // out.
  if (size || latest) i->latestPublicRevision = Platform::VNTRevision{size, latest};
  if (name) i->image = tile(QString::fromStdString(*name), color);
  i->setInstalledVersionString(installed);
  return i;
}

// One row per state, each under its caption, in one column.
int saveRowSheet(const QString& folder, const MarketplaceServices& services) {
  // Sizes are in bytes: 52'428'800 is 50 x 1024 x 1024 and 157'286'400 is 150 x 1024 x 1024. The
  // two verifying rows share phase and fraction but differ in size and in `isUpdate`. `fraction`
  // and `cancelled` are read only when `running` is true.
  struct State {
    const char* caption;
    bool isUpdate, isUpToDate, hovered;
    Phase phase;  // None with `running` false: idle
    bool running;
    double fraction;
    int64_t size;
    bool cancelled;
    bool unnamed;
  } states[] = {
      {"NOT INSTALLED, idle", false, false, false, Phase::None, false, 0, 52'428'800, false, false},
      {"NEW / NOT INSTALLED, hovered", false, false, true, Phase::None, false, 0, 52'428'800, false, false},
      {"UPDATES, hovered", true, false, true, Phase::None, false, 0, 157'286'400, false, false},
      {"INSTALLED, hovered", false, true, true, Phase::None, false, 0, 24'117'248, false, false},
      {"queued, hovered", false, false, true, Phase::Download, true, 0, 52'428'800, false, false},
      {"downloading 50%, hovered", false, false, true, Phase::Download, true, 0.5, 52'428'800, false, false},
      {"verifying, 150 MB (bar)", true, false, false, Phase::Verify, true, 0.4, 157'286'400, false, false},
      {"verifying, 50 MB (no bar)", false, false, false, Phase::Verify, true, 0.4, 52'428'800, false, false},
      {"unpacking, hovered", false, false, true, Phase::Extract, true, 0.5, 52'428'800, false, false},
      {"installing", false, false, false, Phase::Install, true, 0.5, 52'428'800, false, false},
      {"cancelling", false, false, false, Phase::None, true, 0.2, 52'428'800, true, false},
      {"no name, no revision, hovered", false, false, true, Phase::None, false, 0, 0, false, true},
  };
  CaptionedSheet sheet;
  std::vector<std::unique_ptr<InstallerViewController>> rows;
  // Holds the operations until the picture has been taken, independently of what the installers
  // and rows keep.
  std::vector<std::shared_ptr<VNTOperation>> ops;
  for (const auto& s : states) {
    auto inst = s.unnamed ? product("p", std::nullopt, nullptr, 0, std::nullopt, std::nullopt, Qt::gray)
                          : product("p", "Synth One.pkg", "Vantrel Labs", s.size, "2.0",
                                    s.isUpdate || s.isUpToDate ? std::optional<std::string>(s.isUpdate ? "1.0" : "2.0")
                                                               : std::nullopt,
                                    QColor(242, 103, 35));
    auto row = std::make_unique<InstallerViewController>(inst, services);
    row->setIsUpdate(s.isUpdate);
    row->setIsUpToDate(s.isUpToDate);
    if (s.running) {
      // Two operations are needed: `op` stands for the whole install and `phaseOp` for the current
      // phase. The state's fraction goes to the phase, while the whole is put at 0.3 in each
      // running row.
      auto op = std::make_shared<VNTOperation>();
      auto phaseOp = std::make_shared<VNTOperation>();
      phaseOp->setFractionCompleted(s.fraction);
      inst->setOverallOperation(op);
      inst->setPhase(s.phase, phaseOp);
      row->monitorProgress(op);
      if (s.cancelled) op->cancel();
      // Set after the row has been given the operation and after any cancel, so this change
      // happens with the final state in place.
      op->setFractionCompleted(0.3);
      ops.push_back(phaseOp);
      ops.push_back(op);
    }
    // The hover handler is called directly, so the picture does not depend on where the pointer
    // is.
    if (s.hovered) row->mouseEntered(*row->view());
    sheet.add(QString::fromUtf8(s.caption), row->view());
    rows.push_back(std::move(row));
  }
  sheet.widget.adjustSize();
  sheet.widget.show();
  const bool ok = writeMarketplaceShot(&sheet.widget, folder, "marketplace-1-installer-rows");
  rows.clear();  // before the sheet takes their views down
  return ok ? 0 : 1;
}

// A photograph-like picture of `size`: a gradient, a few discs and a label,
// so that scaling shows in the result.
QImage photo(QSize size, QColor from, QColor to, const QString& label) {
  // No clearing is needed here, unlike in tile(): the gradient below covers the full rectangle.
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, size.width(), size.height());
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  p.fillRect(image.rect(), g);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 90));
  // Discs and label scale with the shorter side, so they fit a wide picture and the discs stay
  // round. For 500 x 250 the unit is 250, giving radii of 55 and 37.5 and 62-pixel text.
  const int unit = std::min(size.width(), size.height());
  p.drawEllipse(QPointF(size.width() * 0.3, size.height() * 0.35), unit * 0.22, unit * 0.22);
  p.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.65), unit * 0.15, unit * 0.15);
  QFont font;
  // Qt wants a pixel size above zero, and the integer division gives 0 for sides under 4. The 8 x
  // 8 picture gets 2.
  font.setPixelSize(std::max(1, unit / 4));
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(image.rect(), Qt::AlignCenter, label);
  return image;
}

// A 512 x 512 PNG whose image data inflates to 64 MiB, far more than its
// pixels take: never decoded, its tile stands in.
std::string inflatingPng() {
  // PNG stores its integers with the most significant byte first, whatever the machine's own
  // order.
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  // The length counts the data alone, but the checksum covers type and data: for IHDR that is a
  // length of 13 and a checksum over 17 bytes. A mismatch would make the file invalid for a reason
  // other than its inflated size.
  auto chunk = [&](const char* type, const std::string& data) {
    const std::string typed = std::string(type, 4) + data;
    return be32(uint32_t(data.size())) + typed +
           be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
  };
  // By comparison, 512 rows of 512 RGB pixels, each row with its filter byte, need 512 x 1537 =
  // 786,944 bytes.
  const std::string zeros(64u << 20, '\0');
  std::string packed(compressBound(uLong(zeros.size())), '\0');
  // Goes in as the room available and comes back as the length used. compressBound gives the worst
  // case, so the buffer is large enough; the resize below cuts off the unused rest.
  uLongf size = uLongf(packed.size());
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()),
                uLong(zeros.size()), 9) != Z_OK)
    return {};
  packed.resize(size);
  // The explicit length 5 matters: the header fields end in zero bytes, at which a plain C string
  // would stop.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(512) + be32(512) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

// Runs the clock's posted answers until every picture named has come in, and
// `session`'s advertisement has its own.
bool waitForPictures(Platform::SimulatedSDK& sdk, Platform::ManualScheduler& clock, const std::vector<std::string>& names,
                     const Platform::VNTUserSession& session) {
  size_t answered = 0;
  for (const auto& name : names) sdk.imageWithVantrelURL(name, [&](const QImage&) { ++answered; });
  // A session without an advertisement has nothing more to wait for.
  auto done = [&] { return answered == names.size() && (!session.ad || !session.ad->image.isNull()); };
  // Decoding takes real time on another thread, so the limit runs on the real clock and not on the
  // manual scheduler. After 60 seconds the wait gives up and counts as a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Answers are delivered on this thread, and only when the scheduler is run; the short sleep
    // leaves time for decoding between rounds.
    clock.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!done()) std::fprintf(stderr, "vantrel-snapshot: pictures were not decoded in time\n");
  return done();
}

// The pictures as sign-in reads them from the scenario's images folder: each
// decoded off the main thread no larger than where it is drawn, one that
// declares too many pixels or whose image data inflates too far replaced by
// the drawn tile of its colour, and the advertisement's own; and purchase
// rows as they come (the tiles) and once their pictures are decoded.
int savePicturesFromFiles(const QString& folder, const MarketplaceServices& services) {
  // Deletes the folder and its files when it goes out of scope. Being declared first, it outlives
  // the SDK, the session and the views below.
  QTemporaryDir images;
  if (!images.isValid()) return 1;
  const QString at = images.path() + "/";
  struct File {
    const char* name;
    QSize size;
    QColor from, to;
    const char* label;
  } files[] = {
      {"square.png", {480, 480}, QColor(242, 103, 35), QColor(120, 40, 90), "480"},
      {"wide.png", {500, 250}, QColor(52, 152, 219), QColor(20, 60, 110), "500x250"},
      {"tiny.png", {8, 8}, QColor(92, 184, 92), QColor(30, 90, 30), ""},
      {"huge.png", {2000, 2000}, QColor(0, 0, 0), QColor(60, 60, 60), "2000"},
      {"ad.png", {680, 832}, QColor(120, 80, 160), QColor(242, 103, 35), "Spring"},
  };
  for (const auto& f : files)
    if (!photo(f.size, f.from, f.to, f.label).save(at + f.name)) return 1;
  {
    // The inner scope closes the file, which writes out buffered bytes before the SDK reads it.
    QFile inflating(at + "inflating.png");
    const std::string bytes = inflatingPng();
    // An empty string means that compression failed. A short write counts as a failure as well,
    // since a truncated file would be a different case from the one wanted.
    if (bytes.empty() || !inflating.open(QIODevice::WriteOnly) || inflating.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
      return 1;
  }
  // "pictures" gives a colour to the huge, square and inflating files only. The inflating one
  // belongs to no installer, so it is seen just in the purchase rows, and the advertisement names
  // its file as the last part of a web address.
  const std::string scenario = R"({"marketplace": {"images_folder": ")" + images.path().toStdString() +
                               R"(", "pictures": {"huge.png": "#9b59b6", "square.png": "#f26723", "inflating.png": "#16a085"}},
      "accounts": [{"email": "a@b.test", "password": "p", "user": {"identifier": "u"},
        "installers": [
          {"id": "square", "name": "Square 480 x 480.pkg", "latest_version": "1.0", "image": "square.png"},
          {"id": "wide", "name": "Wide 500 x 250.pkg", "latest_version": "1.0", "image": "wide.png"},
          {"id": "tiny", "name": "Tiny 8 x 8.pkg", "latest_version": "1.0", "image": "tiny.png"},
          {"id": "huge", "name": "Huge 2000 x 2000.pkg", "latest_version": "1.0", "image": "huge.png"}],
        "ad": {"identifier": "ad1", "title": "Spring", "url": "https://vantrel.io/offer", "image": "https://cdn.vantrel.test/ad.png"}}]})";
  std::string error;
  const auto json = Platform::parseScenario(scenario, &error);
  if (!json) {
    std::fprintf(stderr, "vantrel-snapshot: %s\n", error.c_str());
    return 1;
  }
  // A clock and SDK of its own keep this scenario's pending answers apart from those of the
  // caller's environment.
  auto clock = std::make_shared<Platform::ManualScheduler>();
  auto sdk = std::make_shared<Platform::SimulatedSDK>(clock, *json, nullptr);
  int failures = 0;

  // Purchase rows made at once: the tiles stand in while the pictures are decoded.
  const MarketplaceServices fromFiles{services.notifications, sdk, services.workspace, clock};
  std::vector<std::unique_ptr<PurchaseViewController>> purchases;
  QWidget purchaseSheet;
  auto* purchaseLayout = new QVBoxLayout(&purchaseSheet);
  purchaseLayout->setContentsMargins(0, 0, 0, 0);
  purchaseLayout->setSpacing(0);
  // Each name becomes both the licence's product name and the last part of its image address, for
  // example "tiny" gives tiny.png, matching a file written above.
  for (const char* name : {"square", "tiny", "huge", "inflating"}) {
    Platform::MKTLicense l(std::string("id-") + name, std::string(name) + ".png");
    l.product.vendor = Platform::MKTVendor{"Pictures from files"};
    l.product.imageUrl = std::string("https://cdn.vantrel.test/") + name + ".png";
    purchases.push_back(std::make_unique<PurchaseViewController>(l, fromFiles, clock->now()));
    purchaseLayout->addWidget(purchases.back()->view());
  }
  purchaseSheet.adjustSize();
  purchaseSheet.show();
  // Must come before waitForPictures, which is the first to run this clock; afterwards the decoded
  // pictures could already be in.
  failures += !writeMarketplaceShot(&purchaseSheet, folder, "marketplace-9-purchase-pictures-at-once");
  auto session = sdk->makeSession("a@b.test");
  failures += !waitForPictures(*sdk, *clock, {"square.png", "wide.png", "tiny.png", "huge.png", "inflating.png"}, *session);
  // The same widgets are photographed again without being rebuilt, so a difference from the first
  // picture comes from rows updating in place.
  failures += !writeMarketplaceShot(&purchaseSheet, folder, "marketplace-10-purchase-pictures-decoded");

  CaptionedSheet sheet;
  std::vector<std::unique_ptr<InstallerViewController>> rows;
  // The wait above is over, so the installers' images can be measured for the captions. If it
  // timed out, the sheet is still drawn with whatever is there.
  for (const auto& inst : session->installers()) {
    rows.push_back(std::make_unique<InstallerViewController>(inst, services));
    sheet.add(QString("decoded at %1 x %2").arg(inst->image.width()).arg(inst->image.height()), rows.back()->view());
  }
  // Declared before the card that points to it, so that it outlives the card.
  AdHub adHub;
  AdViewController card;
  card.delegate = &adHub;
  if (session->ad) {
    // Fixed, because the sheet's layout would otherwise choose the size; 360 x 436 is also the
    // size given to the pane in saveMarketplace.
    card.view()->setFixedSize(360, 436);
    sheet.add(QString("advertisement, decoded at %1 x %2").arg(session->ad->image.width()).arg(session->ad->image.height()),
              card.view());
    card.setAd(*session->ad);
  }
  sheet.widget.adjustSize();
  sheet.widget.show();
  failures += !writeMarketplaceShot(&sheet.widget, folder, "marketplace-8-pictures-from-files");
  rows.clear();  // before the sheets take their views down
  purchases.clear();
  // A count of failed steps, which the caller adds to its own; the early returns above give 1.
  return failures;
}

// Lets the caller switch the pane into its loading state: the pane asks this delegate, so changing
// `loading` needs an updateState() afterwards to show.
struct PaneHub : MarketplaceViewControllerDelegate {
  bool loading = false;
  void marketplaceViewControllerDidChangeUpdateCount(MarketplaceViewController&, int, bool) override {}
  bool marketplaceViewControllerLoading() override { return loading; }
};

// Builds a licence with a subscription. `cancel` has three states, where nullopt means the service
// said nothing, and without a `card` date there is no payment profile at all. `ends` is an ISO
// 8601 time in UTC.
Platform::MKTLicense purchase(const std::string& name, const char* vendor, const std::string& ends, std::optional<bool> cancel,
                              bool violation, std::optional<Platform::TimePoint> card) {
  Platform::MKTLicense l("id-" + name, name);
  l.product.vendor = Platform::MKTVendor{vendor};
  l.product.imageUrl = "https://cdn.vantrel.test/" + name + ".png";
  Platform::MKTSubscription s;
  s.manageUrl = "https://vantrel.io/account/subscriptions/" + name;
  s.currentPeriodEndsAt = ends;
  s.cancelAtEndOfPeriod = cancel;
  s.inViolationOfContract = violation;
  if (card) s.paymentProfile = Platform::MKTPaymentProfile{"credit_card", card};
  l.subscription = s;
  return l;
}

}  // namespace

namespace VantrelSnapshot {

// Returns the number of failed steps, 0 when all pictures were written.
int saveMarketplace(const QString& folder, AppEnvironment& env, Platform::ManualScheduler& scheduler) {
  int failures = 0;
  // Away from every view: hover is shown only where a picture asks for it.
  QCursor::setPos(5000, 5000);
  const MarketplaceServices services{nullptr, env.sdk, env.workspace, env.scheduler};
  failures += saveRowSheet(folder, services);

  // Must outlive the pane, which keeps a pointer to it, hence its place above.
  PaneHub hub;
  MarketplaceViewController pane(env);
  pane.setServices(services);
  pane.delegate = &hub;
  QWidget* view = pane.view();
  view->resize(360, 436);
  view->show();
  // The weak pointer is empty, so this session has no backend; it only puts the pane in its
  // signed-in state, and the lists are filled by hand below.
  auto session = std::make_shared<Platform::VNTUserSession>(std::weak_ptr<Platform::VNTSessionBackend>());
  pane.setLoggedIn(true, session);
  // One product per section: drums and piano have no installed version, synth goes from 1.0 to
  // 2.0, and reverb is current at 1.2. Piano's size is 2^31 bytes, one more than a signed 32-bit
  // integer holds, so sizes must stay 64-bit.
  auto drums = product("drum-kit", "Drum Kit", "Hall Audio", 52'428'800, "3.1", std::nullopt, QColor(52, 152, 219));
  auto synth = product("synth-one", "Synth One.pkg", "Vantrel Labs", 157'286'400, "2.0", "1.0", QColor(242, 103, 35));
  auto piano = product("piano-hall", "Piano Hall", "Hall Audio", 2'147'483'648, "1.0", std::nullopt, QColor(120, 80, 160));
  auto reverb = product("reverb-one", "Reverb One", "Vantrel Labs", 24'117'248, "1.2", "1.2", QColor(92, 184, 92));
  pane.updateNewInstallers({drums});
  pane.updateInstallerUpdates({synth});
  pane.updateNotInstalled({piano});
  // The full list repeats the three products above and adds reverb, which is in none of the other
  // lists.
  pane.updateInstallers({drums, synth, piano, reverb});
  // The manual scheduler runs posted work only on request, so anything pending is run before rows
  // are looked up and photographed.
  scheduler.runPending();
  pane.showUpdatesTab();
  // The result is used unchecked, so the ID must be that of a product handed to the pane above.
  pane.rowForID("synth-one")->mouseEntered(*pane.rowForID("synth-one")->view());
  failures += !writeMarketplaceShot(view, folder, "marketplace-2-installers-page-hovered-update");
  // An install running in the list.
  auto op = std::make_shared<VNTOperation>();
  auto download = std::make_shared<VNTOperation>();
  download->setFractionCompleted(0.42);
  drums->setOverallOperation(op);
  drums->setPhase(Phase::Download, download);
  pane.rowForID("drum-kit")->monitorProgress(op);
  // Undoes the hover from the previous picture, which would otherwise still show in this one.
  pane.rowForID("synth-one")->mouseExited(*pane.rowForID("synth-one")->view());
  op->setFractionCompleted(0.1);
  failures += !writeMarketplaceShot(view, folder, "marketplace-3-installers-page-downloading");

  // Card expiry dates are offsets from the scheduler's time, so a card stays expired or valid
  // relative to that clock. The subscription periods, in contrast, are fixed dates.
  const auto now = scheduler.now();
  // Each licence shows one case: a card good for another 400 days, a cancelled subscription whose
  // card ran out a day ago, a period that ended in 2020, and a contract violation.
  pane.updateLicenses({purchase("Synth One", "Vantrel Labs", "2027-06-30T12:00:00Z", false, false, now + std::chrono::hours(24 * 400)),
                       purchase("Drum Kit", "Hall Audio", "2027-01-15T12:00:00Z", true, false, now - std::chrono::hours(24)),
                       purchase("Piano Hall", "Hall Audio", "2020-01-01T00:00:00Z", std::nullopt, false, std::nullopt),
                       purchase("Bass Station", "Low End", "2027-03-01T00:00:00Z", std::nullopt, true, std::nullopt)});
  pane.tabSelector().selectTab(kMarketplacePurchases);
  failures += !writeMarketplaceShot(view, folder, "marketplace-4-purchases-card-expired");
  if (auto* row = dynamic_cast<PurchaseViewController*>(pane.purchaseViewControllers().at(3)))
    row->mouseEntered(*row->view());
  // Replaces the four licences with a single one whose card has 20 days left, for the warning
  // about an approaching expiry.
  pane.updateLicenses({purchase("Synth One", "Vantrel Labs", "2027-06-30T12:00:00Z", false, false, now + std::chrono::hours(24 * 20))});
  failures += !writeMarketplaceShot(view, folder, "marketplace-5-purchases-card-about-to-expire");
  hub.loading = true;
  // Makes the pane look at its state again now that the delegate answers differently.
  pane.updateState();
  failures += !writeMarketplaceShot(view, folder, "marketplace-6-loading");

  AdHub adHub;
  AdViewController card;
  card.delegate = &adHub;
  QWidget* adView = card.view();
  adView->resize(360, 436);
  adView->show();
  Platform::MKTAd ad{"ad1", "Winter offer", "https://vantrel.io/offer", "https://vantrel.io/offer"};
  ad.image = QImage(680, 840, QImage::Format_ARGB32_Premultiplied);
  {
    // The braces end the painter before the image is handed to the card, as painting must be
    // finished before the image is used elsewhere.
    QPainter p(&ad.image);
    QLinearGradient g(0, 0, 680, 840);
    g.setColorAt(0, QColor(242, 103, 35));
    g.setColorAt(1, QColor(120, 40, 90));
    p.fillRect(ad.image.rect(), g);
    QFont font;
    font.setPixelSize(72);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text keeps 40 pixels from each edge and wraps within that; the line feed forces a break
    // after the first line.
    p.drawText(ad.image.rect().adjusted(40, 40, -40, -40), Qt::AlignCenter | Qt::TextWordWrap, "Winter sale\n-40% on all synths");
  }
  card.setAd(ad);
  failures += !writeMarketplaceShot(adView, folder, "marketplace-7-advertisement-card");
  // Works on its own files, clock and SDK, and takes only the notifications and workspace, plus
  // the services for its installer rows, from here.
  failures += savePicturesFromFiles(folder, services);
  return failures;
}

}  // namespace VantrelSnapshot
