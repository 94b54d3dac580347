#include "platform/launcher/linux/DetachedStart.h"

#include <gtest/gtest.h>

namespace Vantrel::Platform {
namespace {

// The middle process's report of the program's pid and the program's report
// of a failed exec arrive in either order; each is read for what it is.
TEST(DetachedStartRace, AFailedExecIsReportedWhicheverReportComesFirst) {
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const DetachedStart started = start_detached("/nonexistent/program", {});
    EXPECT_EQ(started.pid, 0);
    ASSERT_EQ(started.error, "/nonexistent/program: No such file or directory");
  }
}

}  // namespace
}  // namespace Vantrel::Platform
