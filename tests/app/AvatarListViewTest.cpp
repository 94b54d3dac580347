// The row of members' pictures: how many slots a size gives, which avatars
// fill them, the ellipsis and its tool tip, and redrawing after a resize.
#include <gtest/gtest.h>

#include "app/Images.h"
#include "app/views/VNTAvatarListView.h"
#include "tests/support/QtTestApplication.h"

using namespace Vantrel;

// Stands in the global namespace, where QString itself lives, because GoogleTest finds PrintTo by
// argument-dependent lookup; inside the unnamed namespace below it would be missed.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Needs the application to exist first, since it draws pixmaps. Each index gives the same name and
// colour on each call, so a test can build a second list and compare pictures with the first; the
// red part, 8 per step, repeats only after 32 avatars.
std::vector<VNTAvatar> avatars(int count) {
  std::vector<VNTAvatar> list;
  for (int i = 0; i < count; ++i) {
    QPixmap image(8, 8);
    image.fill(QColor(i * 8 % 256, 40, 90));
    list.push_back({image, QString("m%1").arg(i)});
  }
  return list;
}

// The views' tool tips in slot order. A slot pointer that has become null reads "(gone)", so a
// deleted view fails the comparison instead of crashing it.
QStringList tips(const VNTAvatarListView& view) {
  QStringList out;
  for (const auto& slot : view.slotViews()) out << (slot ? slot->toolTip() : QString("(gone)"));
  return out;
}

QString names(int from, int to) {
  QStringList lines;
  for (int i = from; i <= to; ++i) lines << QString("m%1").arg(i);
  return lines.join("\n");
}

}  // namespace

// Slots start 1.25 heights apart, but the last needs only its own height, without the gap. At
// height 20 six slots take 5 * 25 + 20 = 145, so 144 still gives five.
TEST(AvatarListViewTest, SlotsFromWidthAndHeight) {
  struct Case {
    int width, height, expected;
  } cases[] = {{120, 20, 5}, {144, 20, 5}, {145, 20, 6}, {20, 20, 1}, {19, 20, 0},
               {100, 0, 0},  {100, -4, 0}, {0, 20, 0},   {10, 30, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(VNTAvatarListView::slotCount(c.width, c.height), c.expected);
  }
}

// When there are too many avatars the ellipsis takes slot 0 and the pictures move one to the
// right. Its tool tip names at most 20 hidden ones: 30 avatars in 5 slots show m0 to m3, name m4
// to m23 and count the other 6.
TEST(AvatarListViewTest, AvatarsFillTheSlotsAndTheEllipsisNamesTheRest) {
  VantrelTest::testApplication();
  struct Case {
    const char* name;
    int count, width, height;
    QStringList shown;
  } cases[] = {
      {"3 in 5 slots", 3, 120, 20, {"m0", "m1", "m2"}},
      {"5 in 5 slots", 5, 120, 20, {"m0", "m1", "m2", "m3", "m4"}},
      {"6 in 5 slots", 6, 120, 20, {"m4\nm5", "m0", "m1", "m2", "m3"}},
      {"30 in 5 slots", 30, 120, 20, {names(4, 23) + "\n+ 6 more", "m0", "m1", "m2", "m3"}},
      {"24 in 5 slots: all hidden named", 24, 120, 20, {names(4, 23), "m0", "m1", "m2", "m3"}},
      {"3 in 1 slot", 3, 20, 20, {"m0\nm1\nm2"}},
      {"height 0", 6, 120, 0, {}},
      {"narrower than high", 6, 10, 30, {}},
      {"none", 0, 120, 20, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VNTAvatarListView view;
    view.resize(c.width, c.height);
    view.setAvatars(avatars(c.count));
    view.redraw();
    EXPECT_EQ(tips(view), c.shown);
    const bool overflow = size_t(c.count) > size_t(std::max(0, VNTAvatarListView::slotCount(c.width, c.height)));
    for (size_t k = 0; k < view.slotViews().size(); ++k) {
      const VNTRoundImageView& slot = *view.slotViews()[k];
      EXPECT_EQ(slot.geometry(), QRect(int(k * 1.25 * c.height), 0, c.height, c.height)) << k;
      // With an ellipsis in front, slot k holds avatar k - 1; otherwise it holds avatar k.
      const QImage expected = k == 0 && overflow ? vnt_imageNamed("ellipsisAvatar").toImage()
                                                 : avatars(c.count)[k - (overflow ? 1 : 0)].image.toImage();
      EXPECT_EQ(slot.image().toImage(), expected) << k;
    }
  }
}

TEST(AvatarListViewTest, ShrinkingLeavesNoEarlierPictureBehind) {
  VantrelTest::testApplication();
  VNTAvatarListView view;
  view.setAvatars(avatars(8));
  view.resize(200, 20);  // 8 slots
  view.redraw();
  EXPECT_EQ(view.slotViews().size(), 8u);
  view.resize(70, 20);  // 3 slots
  view.redraw();
  EXPECT_EQ(tips(view), (QStringList{"m2\nm3\nm4\nm5\nm6\nm7", "m0", "m1"}));
  // Counts the child widgets as well as the slot list, because a view dropped from the list but
  // still a child would go on being painted.
  EXPECT_EQ(view.findChildren<VNTRoundImageView*>().size(), 3);
  view.resize(70, 0);
  view.redraw();
  EXPECT_TRUE(view.findChildren<VNTRoundImageView*>().isEmpty());
  view.resize(200, 20);
  view.redraw();
  EXPECT_EQ(view.findChildren<VNTRoundImageView*>().size(), 8);
  view.setAvatars({});
  view.redraw();
  EXPECT_TRUE(view.findChildren<VNTRoundImageView*>().isEmpty());
  // Shown, a resize draws again by itself.
  view.setAvatars(avatars(8));
  // Until here the view was hidden and each redraw was asked for by hand.
  view.show();
  view.resize(20, 20);
  QApplication::processEvents();
  EXPECT_EQ(tips(view), (QStringList{"m0\nm1\nm2\nm3\nm4\nm5\nm6\nm7"}));
}
