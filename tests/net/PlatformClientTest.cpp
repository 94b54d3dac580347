#include "vantrel/net/PlatformClient.h"

#include <gtest/gtest.h>

#include "vantrel/net/Url.h"

using Vantrel::PlatformClient;
using Vantrel::Net::HttpTransferInfo;
using Vantrel::Net::Url;

namespace {

TEST(PlatformClientTest, ClientKeyTravelsOnlyOverTlsOrToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.vantrel.example/client_user/ping", true},
      {"https://longpoll.vantrel.example:8443?timeout=50", true},
      {"http://localhost?timeout=50", true},
      {"http://localhost:8080?timeout=50", true},
      {"http://127.0.0.1:9000/x", true},
      {"http://127.1.2.3/x", true},
      {"http://vantrel.example?timeout=50", false},
      {"http://localhost.vantrel.example/x", false},
      {"http://127.0.0.1.vantrel.example/x", false},
      {"ftp://localhost/x", false},
      {"localhost:80/x", false},
      // A user-info part: libcurl connects to the host after the '@'.
      {"http://127.0.0.1:80@vantrel.example/x", false},
      {"http://localhost:8080@vantrel.example?timeout=50", false},
      {"http://user@127.0.0.1:9000/x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(PlatformClient::may_carry_client_key(Url(c.url)), c.allowed);
  }
}

TEST(PlatformClientTest, OutcomeByStatus) {
  using Outcome = PlatformClient::Outcome;
  using Ending = HttpTransferInfo::Ending;
  struct Case {
    const char* name;
    int64_t status;
    Ending ending;
    int32_t curl_code;
    Outcome outcome;
    int64_t reported;
  } cases[] = {
      {"200", 200, Ending::Finished, 0, Outcome::Success, 200},
      {"204", 204, Ending::Finished, 0, Outcome::Success, 204},
      {"299", 299, Ending::Finished, 0, Outcome::Success, 299},
      {"100", 100, Ending::Finished, 0, Outcome::Failure, 100},
      {"302", 302, Ending::Finished, 0, Outcome::Failure, 302},
      {"400", 400, Ending::Finished, 0, Outcome::Stop, 400},
      {"401", 401, Ending::Finished, 0, Outcome::Stop, 401},
      {"403", 403, Ending::Finished, 0, Outcome::Failure, 403},
      {"404", 404, Ending::Finished, 0, Outcome::Stop, 404},
      {"429", 429, Ending::Finished, 0, Outcome::Stop, 429},
      {"499", 499, Ending::Finished, 0, Outcome::Stop, 499},
      {"500", 500, Ending::Finished, 0, Outcome::Failure, 500},
      {"503", 503, Ending::Finished, 0, Outcome::Failure, 503},
      {"no answer", 0, Ending::Finished, 7, Outcome::Failure, 0},
      // Headers arrived, then the body was cut or the deadline passed: the
      // answer is not whole, so it is neither queued nor acknowledged.
      {"200 cut short", 200, Ending::Finished, 18, Outcome::Failure, 0},
      {"200 timed out", 200, Ending::TimedOut, 0, Outcome::Failure, 0},
      {"404 timed out", 404, Ending::TimedOut, 0, Outcome::Failure, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransferInfo info;
    info.status = c.status;
    info.ending = c.ending;
    info.curl_code = c.curl_code;
    EXPECT_EQ(PlatformClient::classify(info), c.outcome);
    EXPECT_EQ(PlatformClient::reported_status(info), c.reported);
  }
}

}  // namespace
