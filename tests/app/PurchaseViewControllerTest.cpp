// The purchases page: the card check and its one notice, the order of rows,
// the renewal line of a purchase row, and manage links through the URL gate.
#include "app/views/PurchaseViewController.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QPixmap>

#include <chrono>
#include <functional>

#include "app/views/MarketplaceViewController.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/BlackPng.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Vantrel;
using Platform::MKTLicense;
using std::chrono::hours;
using std::chrono::seconds;

// A purchases pane in its own test environment, with its services set and its view loaded before a
// test pushes licences. Each Pane starts with no notices and no opened links, so the tests make a
// new one wherever they count either.
struct Pane {
  Pane() {
    // The tests count scheduled notices, so the setting is put on here and not left to its
    // default.
    t.env.defaults->setBool(VNTUserDefaultsKeyShowNotifications, true);
    pane.setServices(services());
    pane.view();
  }
  MarketplaceServices services() { return {t.env.notifications, t.sdk, t.workspace, t.scheduler}; }
  Platform::TimePoint now() const { return t.scheduler->now(); }
  // Builds one licence. The card's expiry is an offset from the scheduler's clock, not the wall
  // clock, and a negative one lies in the past. With the defaults the record has a manage page and
  // a credit card without an expiry date.
  MKTLicense record(const std::string& name, std::optional<std::string> manage = std::string("https://vantrel.io/m/x"),
                    std::optional<std::chrono::seconds> cardExpiresIn = std::nullopt, bool card = true) {
    MKTLicense l("id-" + name, name);
    l.product.vendor = Platform::MKTVendor{"Vendor of " + name};
    l.subscription = Platform::MKTSubscription{};
    l.subscription->manageUrl = manage;
    // Three outcomes: a true card flag gives a credit card, with or without a date; a false flag
    // with an offset gives a paypal profile that carries the date; a false flag without an offset
    // leaves the payment profile unset.
    if (card || cardExpiresIn) {
      Platform::MKTPaymentProfile p{card ? "credit_card" : "paypal", std::nullopt};
      if (cardExpiresIn) p.expiresAt = now() + *cardExpiresIn;
      l.subscription->paymentProfile = p;
    }
    return l;
  }
  // The list as text: "-" separator, "!0"/"!1" warning of that type, else the product's name.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    // The casts try the warning row first and the purchase row second; a controller that is
    // neither is taken for a separator.
    for (ViewController* vc : pane.purchaseViewControllers()) {
      if (auto* w = dynamic_cast<PurchaseAlertViewController*>(vc)) out.push_back("!" + std::to_string(w->type()));
      else if (auto* r = dynamic_cast<PurchaseViewController*>(vc)) out.push_back(r->productName());
      else out.push_back("-");
    }
    return out;
  }
  // Null when the list has no warning row, so the tests check it before they follow the pointer.
  PurchaseAlertViewController* warning() const {
    for (ViewController* vc : pane.purchaseViewControllers())
      if (auto* w = dynamic_cast<PurchaseAlertViewController*>(vc)) return w;
    return nullptr;
  }

  // Declared before the pane, which is built from t.env: members are made in this order and
  // destroyed in reverse, so the environment outlasts the controller that uses it.
  VantrelTest::AppTestEnvironment t;
  MarketplaceViewController pane{t.env};
};

TEST(PurchaseViewControllerTest, CardCheckFindsTheFirstCardInListOrder) {
  const auto day = hours(24);
  struct Case {
    const char* name;
    // An entry without a value is a credit card with no expiry date, not a record without a card.
    std::vector<std::optional<std::chrono::seconds>> cards;  // each record's card expiry from now
    // No value means that neither a warning row nor a notice is expected; the title is null then
    // and is not read.
    std::optional<int64_t> type;
    const char* title;
  } cases[] = {
      {"expired a second ago", {-seconds(1)}, 0, "Your credit card has expired!"},
      {"29 days ahead", {29 * day}, 1, "Your credit card is about to expire!"},
      {"31 days ahead", {31 * day}, std::nullopt, nullptr},
      {"about to expire, then expired", {29 * day, -day}, 1, "Your credit card is about to expire!"},
      {"no expiry: the walk goes on", {std::nullopt, -day}, 0, "Your credit card has expired!"},
  };
  // The first finding wins, not the gravest. With cards at +29 days and -1 day the walk stops at
  // the first and reports type 1, although the second has already expired. A card without a date
  // is no finding, so there the walk reaches the expired one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    std::vector<MKTLicense> list;
    // The index goes into both the name and the manage URL, so each record has an address of its
    // own and the notice can be tied to the record behind the warning.
    for (size_t i = 0; i < c.cards.size(); ++i) list.push_back(p.record("p" + std::to_string(i), "https://vantrel.io/m/" + std::to_string(i), c.cards[i]));
    p.pane.updateLicenses(list);
    // Asserted because the warning is dereferenced further down whenever a type is expected.
    ASSERT_EQ(p.warning() != nullptr, c.type.has_value());
    EXPECT_EQ(p.pane.purchaseWarning(), c.type.has_value());
    if (!c.type) {
      EXPECT_TRUE(p.t.center->scheduled.empty());
      continue;
    }
    EXPECT_EQ(p.warning()->type(), *c.type);
    // Exactly one notice, even where two cards in the list would each give a finding.
    ASSERT_EQ(p.t.center->scheduled.size(), 1u);
    const auto& n = *p.t.center->scheduled[0];
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.informativeText, "Click here to update it.");
    EXPECT_EQ(n.userInfo.at(VNTUserNotificationTypeKey),
              *c.type == 0 ? VNTUserNotificationTypeCCExpired : VNTUserNotificationTypeCCAboutToExpire);
    // The manage URL of the record that gave the finding.
    EXPECT_EQ(p.warning()->manageUrl(), n.userInfo.at(VNTUserNotificationObjectIdentifierKey));
  }
  // Other payment types are passed over.
  Pane p;
  // The false flag together with an offset makes a paypal profile that ran out a day ago. On a
  // credit card the same date would give the expired warning.
  p.pane.updateLicenses({p.record("x", std::string("https://vantrel.io/m"), -day, false)});
  EXPECT_FALSE(p.pane.purchaseWarning());
}

// The notice marks the change from no warning to a warning, not each push of the list. Pushing the
// expired card twice gives one notice; a good card in between ends the warning, so the next
// expired push gives the second.
TEST(PurchaseViewControllerTest, OneNoticePerStandingWarning) {
  Pane p;
  const auto expired = p.record("a", std::string("https://vantrel.io/m/a"), -hours(1));
  // Same name, so same ID and manage URL as the expired record: only the card's date differs
  // between the pushes.
  const auto fine = p.record("a", std::string("https://vantrel.io/m/a"), hours(24 * 365));
  p.pane.updateLicenses({expired});
  p.pane.updateLicenses({expired});
  EXPECT_EQ(p.t.center->scheduled.size(), 1u);
  p.pane.updateLicenses({fine});
  p.pane.updateLicenses({expired});
  EXPECT_EQ(p.t.center->scheduled.size(), 2u);
  // Signing out keeps it standing.
  p.pane.setLoggedIn(false, nullptr);
  // The count stays at two, so a sign-out does not count as the end of the warning and the same
  // card is not announced again after it.
  p.pane.updateLicenses({expired});
  EXPECT_EQ(p.t.center->scheduled.size(), 2u);
}

TEST(PurchaseViewControllerTest, RowsSortedWithTheWarningFirst) {
  struct Case {
    const char* name;
    bool warning;
    std::vector<std::string> names;
    // The expected list in the notation of shown(). Each row has a separator above it and the last
    // purchase row has one below it too; a warning with no purchases after it has no closing
    // separator, and an empty list has no separator at all.
    std::vector<std::string> shown;
  } cases[] = {
      {"b, a with a warning", true, {"b", "a"}, {"-", "!0", "-", "a", "-", "b", "-"}},
      {"b, a", false, {"b", "a"}, {"-", "a", "-", "b", "-"}},
      {"the warning alone", true, {}, {"-", "!0"}},
      {"nothing", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    std::vector<MKTLicense> list;
    // These records have no payment profile, so a warning in this test can only come from the card
    // of the record added below.
    for (const auto& n : c.names) list.push_back(p.record(n, std::string("https://vantrel.io/m/" + n), std::nullopt, false));
    // A record without a manage page is left out, but its card still counts.
    if (c.warning) list.push_back(p.record("nomanage", std::nullopt, -seconds(5)));
    // Added in every case, so even the one named nothing pushes a licence and still has to show no
    // rows.
    list.push_back(p.record("also-without", std::nullopt, std::nullopt, false));
    p.pane.updateLicenses(list);
    EXPECT_EQ(p.shown(), c.shown);
    // The table is the recording one, which keeps the row count and the heights it was given.
    auto& table = static_cast<Platform::RecordingRowTable&>(p.pane.purchasesTableView());
    EXPECT_EQ(table.rows, int(c.shown.size()));
    // Separators are 6 high; warning and purchase rows are both 111.
    for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(table.heights[int(i)], c.shown[i] == "-" ? 6 : 111) << i;
    if (c.warning) {
      // No manage page: the notice has no object and the button opens nothing.
      EXPECT_EQ(p.t.center->scheduled[0]->userInfo.count(VNTUserNotificationObjectIdentifierKey), 0u);
      // Called directly, as a press of the button would, to show that a missing address ends here
      // and does not reach the workspace.
      p.warning()->onAlertButton();
      EXPECT_TRUE(p.t.workspace->openedURLs.empty());
    }
  }
}

// Checks which state wins. A violation beats a past date and is the one state in red; a past date
// beats the choice between expiring and renewing; a date that is missing or can't be read leaves
// the line empty.
TEST(PurchaseViewControllerTest, RenewalLine) {
  const auto day = hours(24);
  struct Case {
    const char* name;
    // A plus sign is replaced by a date ten days ahead when the case runs; anything else is handed
    // over as it stands.
    std::optional<std::string> ends;  // relative days, or a raw text
    std::optional<bool> cancelAtEnd;
    bool violation;
    std::string prefix;
    bool red;
  } cases[] = {
      {"violation whatever the dates", "2000-01-01T00:00:00Z", true, true, "Contract Violation", true},
      {"unparsable", "next tuesday", std::nullopt, false, "", false},
      {"no date", std::nullopt, std::nullopt, false, "", false},
      {"past", "2000-01-01T00:00:00Z", std::nullopt, false, "EXPIRED", false},
      {"ends with the period", "+", true, false, "Expires: ", false},
      {"present but false renews", "+", false, false, "Renews: ", false},
      {"absent renews", "+", std::nullopt, false, "Renews: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    MKTLicense l = p.record("P");
    // The date is cut to its day and moved to noon: if the clock reads 15:30 UTC on 1 March, the
    // text says 12:00 on 11 March.
    if (c.ends && *c.ends == "+") {
      // Ten days ahead, at noon UTC so the day is the same in every zone nearby.
      const auto when = std::chrono::floor<std::chrono::days>(p.now() + 10 * day) + hours(12);
      const std::time_t tt = std::chrono::system_clock::to_time_t(when);
      char text[32];
      // The Z in the format is a literal letter, so the fields have to come from gmtime; local
      // time would be labelled as UTC and could name another day.
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
      l.subscription->currentPeriodEndsAt = std::string(text);
    } else {
      l.subscription->currentPeriodEndsAt = c.ends;
    }
    l.subscription->cancelAtEndOfPeriod = c.cancelAtEnd;
    l.subscription->inViolationOfContract = c.violation;
    PurchaseViewController row(l, p.services(), p.now());
    const std::string text = row.renewsAtField()->text().toStdString();
    EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
    // An empty prefix matches any text in the check above, so this branch demands an empty line.
    // It also has to come first, because back() may not be called on an empty string.
    if (c.prefix.empty()) {
      EXPECT_EQ(text, "");
    } else if (c.prefix.back() == ' ') {
      EXPECT_GT(text.size(), c.prefix.size());  // followed by the date
    }
    // Compared as a truth value, so a row in any other state must not have this red.
    EXPECT_EQ(row.renewsAtColor() == QColor(255, 59, 48), c.red);
    EXPECT_EQ(row.productNameField()->text(), "P");
    EXPECT_EQ(row.manufacturerField()->text(), "Vendor of P");
  }
}

// Both places that open a manage page, the purchase row and the warning row, are given the same
// address. The https one reaches the workspace; the file and javascript ones are dropped without
// opening anything.
TEST(PurchaseViewControllerTest, ManageLinksOnlyOpenWebAddresses) {
  struct Case {
    std::string url;
    std::vector<std::string> opened;
  } cases[] = {{"https://vantrel.io/account/subscriptions/1", {"https://vantrel.io/account/subscriptions/1"}},
               {"file:///etc/passwd", {}},
               {"javascript:alert(1)", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Pane p;
    PurchaseViewController row(p.record("P", c.url), p.services(), p.now());
    EXPECT_TRUE(row.manageButton()->isHidden());
    // The manage button shows only while the mouse is over the row, so the click falls between
    // entering and leaving.
    row.mouseEntered(*row.view());
    EXPECT_FALSE(row.manageButton()->isHidden());
    row.manageButton()->click();
    row.mouseExited(*row.view());
    EXPECT_TRUE(row.manageButton()->isHidden());
    PurchaseAlertViewController alert(kPurchaseAlertCardAboutToExpire, c.url, p.services());
    alert.alertButton()->click();
    // Both rows write to one workspace, so an address that is let through is expected twice in a
    // row, and a refused one leaves the list empty.
    std::vector<std::string> twice = c.opened;
    twice.insert(twice.end(), c.opened.begin(), c.opened.end());
    EXPECT_EQ(p.t.workspace->openedURLs, twice);
  }
}

// Only type 0 gets the red look of an expired card. Type 7 stands for a number without a look of
// its own and is drawn like type 1.
TEST(PurchaseViewControllerTest, WarningRowLooksByType) {
  Pane p;
  struct Case {
    int64_t type;
    QColor background;
    const char* image;
    const char* text;
  } cases[] = {{0, QColor(249, 109, 109), "marketplace_cc_expired", "Your credit card has expired."},
               {1, QColor(255, 206, 0), "marketplace_cc_about_to_expire", "Your credit card is about to expire."},
               {7, QColor(255, 206, 0), "marketplace_cc_about_to_expire", "Your credit card is about to expire."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PurchaseAlertViewController alert(c.type, "https://vantrel.io/m", p.services());
    EXPECT_EQ(alert.backgroundView()->backgroundColor(), c.background);
    EXPECT_EQ(alert.warningImageName(), c.image);
    EXPECT_EQ(alert.alertText()->text(), c.text);
  }
}

// Purchase rows come at once with the drawn tile, however many there are and
// whatever their pictures hold; the pictures fill in as they are decoded off
// the main thread, once for every row that shows them, a row gone by then
// being passed over. The main loop answers throughout.
TEST(PurchaseViewControllerTest, RowsShowTheTileAtOnceAndTheirPicturesWhenDecoded) {
  // The main thread's own time (its CPU time: a loaded machine's waits are not its work).
  const auto mainThread = VantrelTest::thread_cpu_time;
  const auto kLongestStretch = std::chrono::seconds(2);  // the old rows decoded for 4 to 10 s here
  struct Case {
    const char* name;
    std::function<std::string()> file;
    // With one file all the rows ask for the same picture; with 1000 each row has its own, so
    // nothing can be shared between them.
    int files;  // 1: one file shared by every row, else one each
    int rows;
    QSize drawn;  // empty: the tile stands in
  } cases[] = {
      {"50 rows of 100 zTXt chunks of 8 MiB", [] { return VantrelTest::text_bomb_png(100, "zTXt"); }, 1, 50, {64, 64}},
      {"50 rows of 512 x 512 whose image data inflates to 1 GiB",
       [] { return VantrelTest::image_data_bomb_png(512, 1024); }, 1, 50, {}},
      {"1,000 rows, each its own 512 x 512", [] { return VantrelTest::black_png(512); }, 1000, 1000, {120, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::AppTestEnvironment t;
    VantrelTest::TempDir dir;
    // The pictures go on disk before the SDK is made, since the scenario names this folder as
    // their source.
    std::filesystem::create_directories(dir / "images");
    const std::string bytes = c.file();
    dir.write("images/pic0.png", bytes);
    // Hard links give up to 1000 separate names without writing the bytes again. With a single
    // file the loop does nothing.
    for (int f = 1; f < c.files; ++f)  // the same bytes under names of their own
      std::filesystem::create_hard_link(dir / "images/pic0.png", dir / ("images/pic" + std::to_string(f) + ".png"));
    Json::Value scenario;
    scenario["marketplace"]["images_folder"] = (dir / "images").string();
    if (c.files == 1) scenario["marketplace"]["pictures"]["pic0.png"] = "#3498db";
    auto sdk = std::make_shared<Platform::SimulatedSDK>(t.scheduler, scenario, nullptr);
    const MarketplaceServices services{t.env.notifications, sdk, t.workspace, t.scheduler};

    std::vector<std::unique_ptr<PurchaseViewController>> rows;
    // Only the making and loading of the rows is timed; writing the files and building the SDK
    // come before it.
    auto t0 = mainThread();
    for (int i = 0; i < c.rows; ++i) {
      MKTLicense l("id-" + std::to_string(i), "Product " + std::to_string(i));
      // With one file the remainder is 0 for every row; with 1000 files and 1000 rows, row i gets
      // picture i.
      l.product.imageUrl = "https://cdn.vantrel.test/pic" + std::to_string(i % c.files) + ".png";
      rows.push_back(std::make_unique<PurchaseViewController>(l, services, t.scheduler->now()));
      rows.back()->view();
    }
    auto longest = mainThread() - t0;  // as the pane makes them: all in one turn
    // The drawn tile: its size, clear at its corners.
    auto isTile = [](const QImage& image) { return image.size() == QSize(120, 120) && qAlpha(image.pixel(0, 0)) == 0; };
    if (c.files == 1) {
      EXPECT_TRUE(isTile(rows[0]->productImageView()->pixmap().toImage()));
    }
    // Dropping the last ten destroys their controllers while their pictures are still wanted. With
    // 1000 rows those are 990 to 999, whose files are still asked for below, so an answer for a
    // row that is gone must do no harm.
    rows.resize(rows.size() - 10);  // gone before their pictures are
    // The test asks for each picture itself to give the wait an end. The callback counts whatever
    // image it receives, because the picture that is too large to draw must be answered as well.
    int answered = 0;
    for (int f = 0; f < c.files; ++f)
      sdk->imageWithVantrelURL("pic" + std::to_string(f) + ".png", [&](const QImage&) { ++answered; });
    EXPECT_TRUE(VantrelTest::turn_until([&] { t.scheduler->runPending(); }, [&] { return answered == c.files; }, longest,
                                        std::chrono::seconds(200)));
    // The longest stretch starts from the time spent building the rows, so making up to 1000 of
    // them in one turn has to fit the limit too.
    EXPECT_LT(longest, kLongestStretch);
    for (const auto& row : rows) {
      const QImage shown = row->productImageView()->pixmap().toImage();
      if (c.drawn.isEmpty()) {
        EXPECT_TRUE(isTile(shown)) << row->productName();
      } else {
        ASSERT_EQ(shown.size(), c.drawn) << row->productName();
        // The size alone can't tell the picture from the tile when both are 120 x 120, as in the
        // last case. The tile is clear at its corner, so an opaque corner proves that the picture
        // took its place.
        EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 255) << row->productName();
      }
    }
  }
}

}  // namespace
