// The transfer record: libcurl's microseconds as whole milliseconds, and the
// record made without an easy handle.
#include "vantrel/net/HttpTransferInfo.h"

#include <gtest/gtest.h>

namespace {

using Vantrel::Net::HttpTransferInfo;
using Vantrel::Net::MicrosecondsToMilliseconds;

TEST(HttpTransferInfoTest, MillisecondsRoundHalvesAwayFromZero) {
  struct Case {
    int64_t microseconds;
    int64_t milliseconds;
  } cases[] = {
      {1250000, 1250}, {400, 0}, {600, 1}, {500, 1}, {499, 0}, {0, 0}, {-600, -1}, {-400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microseconds);
    EXPECT_EQ(MicrosecondsToMilliseconds(c.microseconds), c.milliseconds);
  }
}

TEST(HttpTransferInfoTest, RecordWithoutAHandleCarriesOnlyTheCode) {
  const HttpTransferInfo info(nullptr, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(info.curl_code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.total_time_ms, 0);
  EXPECT_TRUE(info.effective_url.empty());
  EXPECT_TRUE(info.primary_ip.empty());
  EXPECT_EQ(info.ending, HttpTransferInfo::Ending::None);
  EXPECT_EQ(info.error_text, curl_easy_strerror(CURLE_COULDNT_CONNECT));
  EXPECT_FALSE(info.succeeded());
}

}  // namespace
