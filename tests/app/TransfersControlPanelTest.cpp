// The transfers control panel: speed and time texts, modes, pause-all images, clicks.
#include <gtest/gtest.h>

#include <QLabel>

#include <cmath>
#include <limits>

#include "app/Images.h"
#include "app/views/TransfersControlPanelViewController.h"
#include "tests/support/QtEvents.h"
#include "tests/support/QtTestApplication.h"

using namespace Vantrel;
using namespace VantrelTest;
using Panel = TransfersControlPanelViewController;

// Checks the control panel from its text functions up to its buttons. Speed and time are turned
// into text by static functions that need no widgets, and a panel joins the two with " | "
// whenever one of them is set. The mode decides whether the label and the pause button or the
// clear button is visible. A click on the pause button just tells the delegate; its images and its
// next meaning change when setTransfersPaused() is called from outside.
TEST(TransfersControlPanelTest, SpeedTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Units step by 1000, and gigabits are the last one, so 3e9 stays "3000 Gbps". Fractions are
  // kept below 1000 and cut off above, which makes 1999.9 "1 Mbps". Infinity is held to the
  // largest signed 64-bit number, 9223372036854775807, and dividing that by 1e6 gives the text
  // shown.
  struct Case {
    double kbps;
    const char* text;
  } cases[] = {{999.5, "999.5 kbps"}, {1000, "1 Mbps"},     {1999.9, "1 Mbps"},  {999999, "999 Mbps"},
               {1e6, "1 Gbps"},       {3e9, "3000 Gbps"},   {0, "---"},          {-1, "---"},
               {nan, "---"},          {-inf, "---"},        {0.25, "0.25 kbps"}, {inf, "9223372036854 Gbps"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kbps);
    EXPECT_EQ(Panel::speedText(c.kbps), c.text);
  }
}

TEST(TransfersControlPanelTest, TimeTexts) {
  // Times are rounded down to whole minutes or hours, so 119 seconds is still "1 Minute". The
  // value 2^32 + 60 guards against a cut to 32 bits, which would leave 60 seconds and read "1
  // Minute" as well.
  struct Case {
    uint64_t seconds;
    const char* text;
  } cases[] = {{0, "---"},
               {1, "Less than a minute"},
               {59, "Less than a minute"},
               {60, "1 Minute"},
               {119, "1 Minute"},
               {120, "2 Minutes"},
               {3599, "59 Minutes"},
               {3600, "1 Hour"},
               {7199, "1 Hour"},
               {7200, "2 Hours"},
               {(uint64_t(1) << 32) + 60, "1193046 Hours"},
               {std::numeric_limits<uint64_t>::max(), "5124095576030431 Hours"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Panel::timeText(c.seconds), c.text);
  }
  EXPECT_EQ(Panel::labelText(0, 0), "--- | ---");
}

TEST(TransfersControlPanelTest, LabelFollowsSpeedAndTime) {
  testApplication();
  Panel panel;
  panel.setActiveTransfersMode(true);
  panel.setTransferSpeed(1500);
  panel.setSecondsLeft(150);
  EXPECT_EQ(panel.speedTimeLeftLabel()->text(), "1 Mbps | 2 Minutes");
  // An unusable speed blanks its own half of the label; the 150 seconds set before stay as "2
  // Minutes".
  panel.setTransferSpeed(std::nan(""));
  EXPECT_EQ(panel.speedTimeLeftLabel()->text(), "--- | 2 Minutes");
}

TEST(TransfersControlPanelTest, ModesShowTheirControls) {
  testApplication();
  for (bool active : {true, false}) {
    SCOPED_TRACE(active);
    Panel panel;
    panel.setActiveTransfersMode(active);
    QWidget* v = panel.view();
    // Measured against the panel's own view, since the panel is never shown on screen.
    EXPECT_EQ(panel.speedTimeLeftLabel()->isVisibleTo(v), active);
    EXPECT_EQ(panel.pauseResumeAllButton()->isVisibleTo(v), active);
    EXPECT_EQ(panel.clearCompletedButton()->isVisibleTo(v), !active);
    if (active) {
      try {
        panel.showClearCompletedButton(true);
        // ADD_FAILURE() records the failure and goes on, so the visibility check after the try
        // block still runs.
        ADD_FAILURE() << "no exception";
      } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Wrong mode", 0), 0u) << e.what();
      }
      // The refused call must leave the button as it was.
      EXPECT_FALSE(panel.clearCompletedButton()->isVisibleTo(v));
    } else {
      // In this mode the clear button starts out visible, and the same call may hide it.
      panel.showClearCompletedButton(false);
      EXPECT_FALSE(panel.clearCompletedButton()->isVisibleTo(v));
    }
  }
}

TEST(TransfersControlPanelTest, PauseAllImagesAndClicks) {
  testApplication();
  struct Calls : TransfersControlPanelDelegate {
    std::vector<std::string> seen;
    void transfersControlPanelDidPauseAll(Panel&) override { seen.push_back("pause"); }
    void transfersControlPanelDidResumeAll(Panel&) override { seen.push_back("resume"); }
    void transfersControlPanelDidClearAll(Panel&) override { seen.push_back("clear"); }
  } calls;
  Panel panel;
  panel.delegate = &calls;
  panel.setActiveTransfersMode(true);
  VNTButton* b = panel.pauseResumeAllButton();
  EXPECT_EQ(b->defaultImage().toImage(), vnt_imageNamed("queue_button_pauseall_inactive").toImage());
  EXPECT_EQ(b->mouseOverImage().toImage(), vnt_imageNamed("queue_button_pauseall_active").toImage());
  sendPress(*b);
  sendRelease(*b);
  EXPECT_FALSE(panel.transfersPaused());  // the flag comes back from the pane
  // Plays the part of the owner answering the pause request; from here on the same button reports
  // resume.
  panel.setTransfersPaused(true);
  EXPECT_EQ(b->defaultImage().toImage(), vnt_imageNamed("queue_button_resumeall_active").toImage());
  EXPECT_EQ(b->clickedImage().toImage(), vnt_imageNamed("queue_button_resumeall_active").toImage());
  sendPress(*b);
  sendRelease(*b);
  // Called directly because the panel is in active mode, where the clear button is hidden.
  panel.clearCompleted();
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"pause", "resume", "clear"}));
}
