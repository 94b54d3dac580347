// The request and response dumps of HttpClient, read back from a real logging
// system: when they appear, what they hold, and that no credential reaches a
// log line in clear.
#include "vantrel/net/HttpClient.h"

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"
#include "tests/support/HttpTestUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

using namespace Vantrel::Net;
using namespace VantrelTest;

namespace {

// The mask has twelve asterisks whatever it hides: the nine characters of "tk-SECRET" and a token
// of 200000 characters are both expected to turn into this same text, so a dump does not give away
// a length.
const char kMask[] = "************";

class HttpClientDumpTest : public HttpClientFixture {
 protected:
  // Runs one request to completion; the response dump is written before
  // on_complete runs.
  std::shared_ptr<HttpClientResponse> run(const std::shared_ptr<HttpClientRequest>& request) {
    // The callback writes into this local object, so the function waits for the completion before
    // it returns.
    Completion done;
    client->async_request(request, done.callback());
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value. The callers check the returned pointer themselves.
    EXPECT_TRUE(wait_until([&] { return done.count == 1; }));
    std::lock_guard<std::mutex> lock(done.mutex);
    return done.response;
  }
};

// The dump entries among the captured ones.
std::vector<LogLine> dumps(const std::vector<LogLine>& lines) {
  // rfind with position 0 matches at the start of the text and nowhere else, so a line that quotes
  // one of the prefixes further in does not count as a dump.
  std::vector<LogLine> out;
  for (const auto& line : lines)
    if (line.text.rfind("HTTP REQUEST: ", 0) == 0 || line.text.rfind("HTTP RESPONSE: ", 0) == 0)
      out.push_back(line);
  return out;
}

// Searches the raw lines of the whole capture and not just the dumps, so a leak through another
// log category fails too. Both tests call it after finish().
void expect_no_secret(const LogCapture& capture, const std::vector<std::string>& secrets) {
  for (const auto& line : capture.raw_lines())
    for (const auto& secret : secrets)
      EXPECT_EQ(line.find(secret), std::string::npos) << "'" << secret << "' in: " << line;
}

}  // namespace

TEST_F(HttpClientDumpTest, DumpsFollowTheCategoryAndLevel) {
  // The token stands before the name here. The full dump is expected with the name first, which
  // shows that the body is parsed and printed anew, not copied.
  HttpReply json = reply(200, R"({"token":"tk-SECRET","name":"n"})");
  json.headers = {{"Content-Type", "application/json"}};
  server.route("/json", json);
  const std::string url = server.url("/json");

  // None means no dump lines at all, Short one line for each direction, Full the same first lines
  // followed by headers and bodies.
  enum class Dump { None, Short, Full };
  struct Case {
    const char* name;
    std::string config;
    Dump dump;
  };
  const Case cases[] = {
      {"default level INFO", "", Dump::None},
      {"only another category lowered", R"({"Levels":{"main":"DEBUG-EXTRA"}})", Dump::None},
      {"category compared by exact text", R"({"Levels":{"httprequests":"DEBUG-EXTRA"}})", Dump::None},
      {"DEBUG: one line each", R"({"Levels":{"HTTPRequests":"DEBUG"}})", Dump::Short},
      {"DEBUG as the default", R"({"Levels":{"Default":"DEBUG"}})", Dump::Short},
      {"DEBUG-EXTRA: headers and bodies", R"({"Levels":{"HTTPRequests":"DEBUG-EXTRA"}})", Dump::Full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case, made before the request, so that the entries counted below belong
    // to this configuration alone.
    LogCapture capture(c.config);
    auto request = HttpClientRequest::GET(url);
    request->headers["x-mam-client-key"] = "ck-SECRET";
    request->headers["x-mam-client-version"] = "7.1";
    auto response = run(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->info.status, 200);
    const auto found = dumps(capture.finish());
    expect_no_secret(capture, {"ck-SECRET", "tk-SECRET"});
    // The dump reads the request's Content-Type without adding it.
    EXPECT_EQ(request->headers.count("Content-Type"), 0u);
    // The secrets are checked before this branch, so the cases without a dump are searched as
    // well.
    if (c.dump == Dump::None) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    // The request's dump comes first and the response's second; the checks below rely on that
    // order.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].level, "DEBUG");
    EXPECT_EQ(found[1].level, "DEBUG");
    if (c.dump == Dump::Short) {
      EXPECT_EQ(found[0].text, "HTTP REQUEST: GET " + url);
      EXPECT_EQ(found[1].text, "HTTP RESPONSE: 200 for request: " + url);
      continue;
    }
    // The headers are kept in a std::map, so they appear sorted by name: the key, masked, before
    // the version, which stays readable. A GET has an empty body section.
    EXPECT_EQ(found[0].text, "HTTP REQUEST: GET " + url + "\n*** HEADERS: *** \n" +
                                 "x-mam-client-key: " + kMask + "\n" +
                                 "x-mam-client-version: 7.1\n" + "\n*** BODY: *** \n");
    // Even the full response dump has no header section. The JSON is indented by three blanks,
    // with its keys sorted.
    EXPECT_EQ(found[1].text, "HTTP RESPONSE: 200 for request: " + url + "\n*** BODY: *** \n" +
                                 "{\n   \"name\" : \"n\",\n   \"token\" : \"" + kMask + "\"\n}\n\n");
  }
}

TEST_F(HttpClientDumpTest, NoCredentialReachesTheLog) {
  struct Case {
    const char* name;
    std::string request_body;  // empty: a GET
    HeaderList type;           // the response's content-type header, if any
    std::string response_body;
    std::vector<std::string> secrets;
    std::vector<std::string> shown;  // texts the dumps do hold
  };
  // The spacing in the expected texts tells how a secret was masked. Parsed JSON is printed anew
  // with a blank on both sides of the colon, as in "token" : "...". A body that does not parse
  // keeps its own spacing, as in "token": "...", so there the mask was put into the raw text.
  const Case cases[] = {
      {"request JSON, compact", R"({"password":"pw-SECRET","token":"tk-SECRET","user":"u"})", {}, "",
       {"pw-SECRET", "tk-SECRET"}, {R"("user" : "u")", R"("password" : "************")"}},
      {"request JSON, values with blanks and escapes, nested",
       "{ \"login\" : { \"password\" :\n \"two words SECRET\" },\n \"token\":\"a\\\"b SECRET\" }", {}, "",
       {"SECRET", "two words", "a\\\"b"}, {R"("token" : "************")"}},
      {"response JSON with a media type parameter", "", {{"Content-Type", "application/json; charset=utf-8"}},
       R"({"token":"tk-SECRET","short_lived_token":"slt-SECRET","id":7})", {"tk-SECRET", "slt-SECRET"},
       {R"("short_lived_token" : "************")", R"("id" : 7)"}},
      {"response JSON after other media types, secrets in an array", "",
       {{"Content-Type", "text/plain, application/json"}},
       R"([{"token":"t1-SECRET"},{"deep":{"password":"p w SECRET"}}])", {"SECRET", "p w"},
       {R"("password" : "************")"}},
      {"response that claims JSON and does not parse", "", {{"Content-Type", "application/json"}},
       "{\"token\": \"raw value SECRET\", \"password\":\"pw-SECRET\"", {"SECRET", "raw value"},
       {R"("token": "************")"}},
      {"header name in another case: not taken for JSON", "", {{"content-type", "application/json"}},
       R"({"token":"tk-SECRET"})", {"tk-SECRET"}, {"<body does not contain json data...>"}},
      {"response that is not JSON", "", {{"Content-Type", "application/octet-stream"}}, R"({"token":"tk-SECRET"})",
       {"tk-SECRET"}, {"<body does not contain json data...>"}},
      {"response that claims JSON, does not parse, long session token", "", {{"Content-Type", "application/json"}},
       "{\"short_lived_token\" : \"" + std::string(200000, 's') + "\"", {std::string(64, 's')},
       {R"("short_lived_token" : "************")"}},
      {"response that claims JSON, does not parse, escaped quote in the session token", "",
       {{"Content-Type", "application/json"}}, "{\"short_lived_token\" : \"ab\\\"cd TAILSECRET\"",
       {"TAILSECRET"}, {R"("short_lived_token" : "************")"}},
      {"response JSON nested deeper than the parser goes: dumped raw, still completes", "",
       {{"Content-Type", "application/json"}},
       std::string(1500, '[') + R"({"token":"tk-SECRET"})" + std::string(1500, ']'), {"tk-SECRET"},
       {std::string(1500, '[')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply answer = reply(200, c.response_body);
    answer.headers = c.type;
    server.route("/answer", answer);
    // Every category at DEBUG-EXTRA: libcurl's own output and the service's
    // lines must not carry a credential either.
    LogCapture capture(R"({"Levels":{"Default":"DEBUG-EXTRA"}})");
    // An empty body selects GET. POST sets the JSON content type itself, so the cases with a
    // request body need not name one.
    auto request = c.request_body.empty() ? HttpClientRequest::GET(server.url("/answer"))
                                          : HttpClientRequest::POST(server.url("/answer"), c.request_body);
    request->headers["x-mam-client-key"] = "ck-SECRET";
    ASSERT_TRUE(run(request));
    const auto found = dumps(capture.finish());
    ASSERT_EQ(found.size(), 2u);
    std::vector<std::string> secrets = c.secrets;
    // The client key goes out with each request, so every case looks for it besides its own
    // secrets.
    secrets.push_back("ck-SECRET");
    expect_no_secret(capture, secrets);
    // A shown text may stand in either dump. The newline between them keeps a match from spanning
    // the end of one and the start of the other.
    const std::string both = found[0].text + "\n" + found[1].text;
    EXPECT_NE(both.find(std::string("x-mam-client-key: ") + kMask), std::string::npos);
    for (const auto& text : c.shown) EXPECT_NE(both.find(text), std::string::npos) << text << " not in: " << both;
  }
}

TEST_F(HttpClientDumpTest, FailedTransferDumpCarriesTheErrorText) {
  LogCapture capture(R"({"Levels":{"HTTPRequests":"DEBUG"}})");
  // Nothing listens on this port, so the transfer fails before there is a status and the dump
  // reports 0.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/gone";
  auto response = run(HttpClientRequest::GET(url));
  ASSERT_TRUE(response);
  const auto found = dumps(capture.finish());
  ASSERT_EQ(found.size(), 2u);
  // Plain DEBUG, which leaves out headers and bodies, still adds the error section.
  EXPECT_EQ(found[1].text, "HTTP RESPONSE: 0 for request: " + url + "\n*** ERROR MESSAGE: *** " +
                               response->error_buffer);
  // Without this check the comparison above would also hold for an error section with no text in
  // it.
  EXPECT_FALSE(response->error_buffer.empty());
}
