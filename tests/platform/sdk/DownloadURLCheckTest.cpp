/*
 * Runs a table of addresses through isAcceptedDownloadURL with the built-in environments and
 * compares each answer with the expected one.
 */
#include "platform/sdk/DownloadURLCheck.h"

#include <gtest/gtest.h>

#include "platform/sdk/SimulatedSDK.h"

namespace {

using namespace Vantrel::Platform;

TEST(DownloadURLCheckTest, DownloadsOnlyOverHttpsFromTheBuiltInHosts) {
  // Two refused hosts contain an accepted name: evilvantrel.io ends with it and
  // vantrel.io.evil.test starts with it, so comparing bare text is not enough.
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://vantrel.io/p/1", true},
      {"https://www.staging.vantrel.io/p/1", true},
      {"https://localhost/p", true},
      {"HTTPS://VANTREL.IO/p", true},
      {"http://vantrel.io/p", false},
      {"https://evilvantrel.io/p", false},
      {"https://vantrel.io.evil.test/p", false},
      {"https://me:pw@vantrel.io/p", false},
      {"vantrel://project/1", false},
      {"file:///home/me/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isAcceptedDownloadURL(c.url, builtInEnvironments()), c.accepted);
  }
}

}  // namespace
