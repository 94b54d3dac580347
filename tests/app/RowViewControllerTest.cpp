// List rows: content row backgrounds, section headers with their buttons, separators.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/Images.h"
#include "app/RowViewController.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/QtEvents.h"

using namespace Vantrel;
using namespace VantrelTest;

TEST(RowViewControllerTest, ContentRowsLightAndDark) {
  testApplication();
  RowViewController row;
  // Dark comes first, so the second pass also shows that a row already made dark goes back to the
  // light colour.
  for (bool dark : {true, false}) {
    row.setDarkBackground(dark);
    EXPECT_EQ(row.darkBackground(), dark);
    EXPECT_EQ(row.rowView()->backgroundColor(), dark ? QColor(233, 233, 233) : QColor(250, 250, 250));
  }
}

// Types 6 and 7 are the ones with a button; 0 and 10 lie on either side of the named types and
// give an empty label without one.
TEST(RowViewControllerTest, HeaderLabelsAndButtons) {
  testApplication();
  // Declared outside the loop, so it outlives every header that points to it.
  struct Clicks : ListDividerViewControllerDelegate {
    std::vector<std::pair<ListDividerViewController*, VNTButton*>> seen;
    void listDividerViewControllerHadButtonClick(ListDividerViewController& h, VNTButton& b) override {
      seen.emplace_back(&h, &b);
    }
  } clicks;
  struct Case {
    uint64_t type;
    const char* label;
    const char* image;  // the button's rest image, or none
  } cases[] = {{0, "", nullptr},
               {1, "TODAY", nullptr},
               {2, "YESTERDAY", nullptr},
               {3, "THIS WEEK", nullptr},
               {4, "LAST WEEK", nullptr},
               {5, "EARLIER", nullptr},
               {6, "NEW", "marketplace_install_all_inactive"},
               {7, "UPDATES", "marketplace_update_all_inactive"},
               {8, "INSTALLED", nullptr},
               {9, "NOT INSTALLED", nullptr},
               {10, "", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ListDividerViewController header;
    // Set before view(), because the label and the button are settled when the view loads.
    header.setType(c.type);
    header.delegate = &clicks;
    header.view();
    EXPECT_EQ(header.label()->text(), c.label);
    EXPECT_EQ(header.label()->palette().color(QPalette::WindowText), QColor(151, 151, 151));
    EXPECT_EQ(header.view()->height(), kListDividerRowHeight);
    // The header is never put on screen, so isVisible() would be false for every type.
    // isVisibleTo() asks whether the button would show if the header did.
    EXPECT_EQ(header.button()->isVisibleTo(header.view()), c.image != nullptr);
    if (!c.image) continue;
    EXPECT_EQ(header.button()->currentImage().toImage(), vnt_imageNamed(c.image).toImage());
    EXPECT_EQ(header.button()->mouseOverStyle(), VNTButtonStyleImage);
    clicks.seen.clear();
    // A press and its release together make one click, which must reach the delegate once.
    sendPress(*header.button());
    sendRelease(*header.button());
    ASSERT_EQ(clicks.seen.size(), 1u);
    EXPECT_EQ(clicks.seen[0].first, &header);
    EXPECT_EQ(clicks.seen[0].second, header.button());
  }
}

// Changing the type after the load changes what type() returns and nothing on screen: the header
// still says TODAY and gets no update button. A caller therefore sets the type before asking for
// the view.
TEST(RowViewControllerTest, TypeSetAfterLoadKeepsTheLabelAndSeparatorsAreThinGreyRows) {
  testApplication();
  ListDividerViewController header;
  header.setType(ListDividerTypeToday);
  header.view();
  header.setType(ListDividerTypeUpdates);
  EXPECT_EQ(header.type(), ListDividerTypeUpdates);
  EXPECT_EQ(header.label()->text(), "TODAY");
  EXPECT_FALSE(header.button()->isVisibleTo(header.view()));

  ListSeparatorViewController separator;
  // view() gives a plain widget, and the background colour is read through VNTView.
  auto* view = dynamic_cast<VNTView*>(separator.view());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->height(), kListSeparatorRowHeight);
  EXPECT_EQ(view->backgroundColor(), QColor(233, 233, 233));
}

// A row's view may still sit in a table (its holder, or the table's parking
// place) when the row goes: it goes too, at the loop's next turn, so rows
// rebuilt on every push do not pile up.
TEST(RowViewControllerTest, AnEmbeddedViewGoesWithItsController) {
  AppTestEnvironment env;
  QWidget table;
  // A QPointer turns null when its widget is destroyed, so the test can ask about views whose
  // controllers are gone.
  QPointer<QWidget> embedded, loose;
  {
    ListSeparatorViewController inTable;
    // From here the table is the view's parent, while the controller that made it is about to go
    // out of scope.
    inTable.view()->setParent(&table);
    embedded = inTable.view();
    ListSeparatorViewController alone;
    loose = alone.view();
  }
  EXPECT_TRUE(loose.isNull());  // at once
  ASSERT_FALSE(embedded.isNull());
  // Hidden at once, so that the doomed row does not stay visible in the table until the deletion
  // runs.
  EXPECT_TRUE(embedded->isHidden());
  // No event loop is running here to carry out deferred deletions, so they are sent by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(embedded.isNull());
}
