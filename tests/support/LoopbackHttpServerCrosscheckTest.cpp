// The loopback server and test certificates checked against independent
// clients: the curl and openssl command-line tools.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace VantrelTest {
namespace {

// -sS hides the progress meter but keeps error text, and --max-time turns a transfer that hangs
// into a non-zero exit code. Callers append arguments directly, hence the trailing space.
const std::string kCurl = "curl -sS --max-time 10 ";

TEST(LoopbackHttpServerCrosscheckTest, CurlGetsPlainAndChunkedBodiesOverOneConnection) {
  TempDir dir;
  LoopbackHttpServer server;
  HttpReply plain;
  plain.body = "plain body";
  server.route("/plain", plain);
  HttpReply chunked;
  chunked.body = std::string(100000, 'c') + "end";
  chunked.chunked = true;
  // The 100003 bytes go out as 24 full pieces of 4096 and a last one of 1699 that carries "end",
  // so a lost final piece changes the downloaded file.
  chunked.trickle_bytes = 4096;
  server.route("/chunked", chunked);

  // curl pairs each -o with a URL in order, so the bodies land in files and the output holds only
  // the -w lines. num_connects counts the connections newly opened for a transfer.
  const auto r = run(kCurl + "-o " + shell_quoted(dir / "a") + " -o " + shell_quoted(dir / "b") +
                     " -w '%{http_code} %{num_connects}\\n' " + server.url("/plain") + " " +
                     server.url("/chunked?x=1"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The second transfer reuses the first one's connection.
  EXPECT_EQ(r.output, "200 1\n200 0\n");
  EXPECT_EQ(TempDir::read(dir / "a"), plain.body);
  EXPECT_EQ(TempDir::read(dir / "b"), chunked.body);
  EXPECT_EQ(server.connections_accepted(), 1u);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/chunked?x=1");
}

TEST(LoopbackHttpServerCrosscheckTest, RecordsCurlUploadsWithHeadersInOrder) {
  TempDir dir;
  const std::string body(300000, 'u');
  const auto file = dir.write("upload", body);
  LoopbackHttpServer server;
  server.route("/up", [](const RecordedRequest& r) {
    HttpReply reply;
    reply.body = std::to_string(r.body.size());
    return reply;
  });

  struct Case {
    const char* name;
    std::string extra;  // curl options choosing the body framing
  };
  const Case cases[] = {
      {"content length", ""},
      {"chunked behind 100-continue",
       "-H 'Transfer-Encoding: chunked' -H 'Expect: 100-continue' "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share the server, so the first upload's record must go before exactly one can be
    // expected below.
    server.clear_requests();
    // --data-binary posts the file byte for byte and implies POST. With no extra options curl
    // announces a Content-Length; the Transfer-Encoding header makes it send chunks instead.
    const auto r = run(kCurl + "-H 'X-Zeta: 1' -H 'X-Alpha: 2' --data-binary @" + shell_quoted(file) +
                       " " + c.extra + server.url("/up"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "300000");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    // curl adds headers of its own, so only the X- names are compared. Zeta is sent before Alpha,
    // so a record sorted by name would fail.
    std::vector<std::string> custom;
    for (const auto& h : requests[0].headers)
      if (h.first.rfind("X-", 0) == 0) custom.push_back(h.first + "=" + h.second);
    EXPECT_EQ(custom, (std::vector<std::string>{"X-Zeta=1", "X-Alpha=2"}));
  }
}

TEST(LoopbackHttpServerCrosscheckTest, TlsVerifiesOnlyAgainstTheTestCa) {
  struct Case {
    const char* name;
    std::vector<std::string> dns_names;
    bool self_signed;
    std::string host;  // host name in the URL
    int curl_exit;     // 60: peer certificate cannot be authenticated
    bool openssl_verifies;
  };
  const Case cases[] = {
      {"by IP address", {"localhost"}, false, "127.0.0.1", 0, true},
      {"by DNS name", {"first.test", "vantrel.test"}, false, "vantrel.test", 0, true},
      {"wrong name", {"other.test"}, false, "vantrel.test", 60, true},
      {"self-signed", {"vantrel.test"}, true, "vantrel.test", 60, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto certs = TestCertificates::make(dir.path(), c.dns_names, c.self_signed);
    EXPECT_EQ(certs.ca_file, dir / "ca.pem");
    EXPECT_EQ(TempDir::read(certs.ca_file), certs.ca_pem);
    const auto server_pem = dir.write("server.pem", certs.server_cert_pem);

    const auto verify = run("openssl verify -CAfile " + shell_quoted(certs.ca_file) + " " +
                            shell_quoted(server_pem));
    EXPECT_EQ(verify.exit_code == 0, c.openssl_verifies) << verify.output;

    LoopbackHttpServer::Options options;
    options.tls = true;
    options.cert_pem = certs.server_cert_pem;
    options.key_pem = certs.server_key_pem;
    LoopbackHttpServer server(options);
    HttpReply reply;
    reply.body = "secret";
    server.route("/s", reply);
    // --resolve pins the name and port to loopback without a DNS lookup, while curl still checks
    // the certificate against the name in the URL.
    const std::string resolve =
        "--resolve " + c.host + ":" + std::to_string(server.port()) + ":127.0.0.1 ";
    const auto r = run(kCurl + "--cacert " + shell_quoted(certs.ca_file) + " " + resolve +
                       server.url("/s", c.host));
    EXPECT_EQ(r.exit_code, c.curl_exit) << r.output;
    if (c.curl_exit == 0) {
      EXPECT_EQ(r.output, "secret");
      EXPECT_EQ(server.request_count("/s"), 1u);
    } else {
      // curl rejects the certificate during the handshake, before it sends any HTTP, so nothing
      // may be recorded.
      EXPECT_EQ(server.request_count(), 0u);
    }
  }
}

TEST(LoopbackHttpServerCrosscheckTest, CertificateCarriesNamesAndValidity) {
  TempDir dir;
  const auto certs = TestCertificates::make(dir.path(), {"vantrel.test"});
  const auto pem = shell_quoted(dir.write("server.pem", certs.server_cert_pem));

  const auto names = run("openssl x509 -noout -ext subjectAltName -in " + pem);
  ASSERT_EQ(names.exit_code, 0) << names.output;
  EXPECT_NE(names.output.find("DNS:vantrel.test, IP Address:127.0.0.1"), std::string::npos)
      << names.output;

  // Valid now and for four more weeks, expired within thirty days.
  struct Case {
    const char* seconds_ahead;
    bool still_valid;
  };
  // -checkend exits with 0 when the certificate will still be valid after that many seconds.
  // 2419200 is 28 days and 2592000 is 30, so the end date must fall between them.
  const Case cases[] = {{"0", true}, {"2419200", true}, {"2592000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds_ahead);
    const auto r = run(std::string("openssl x509 -noout -checkend ") + c.seconds_ahead + " -in " +
                       pem);
    EXPECT_EQ(r.exit_code == 0, c.still_valid) << r.output;
  }
  // Already valid since yesterday (clients with a slightly slow clock accept it).
  const long now = static_cast<long>(std::time(nullptr));
  // -attime replaces the current time in the check. Twelve hours ago must pass and two days ago
  // must fail, which places the start of validity between the two. The CA certificate must also be
  // valid at the time that passes.
  for (const auto& [at, verifies] : {std::pair{now - 12 * 3600, true}, {now - 2 * 86400, false}}) {
    SCOPED_TRACE(at);
    const auto r = run("openssl verify -attime " + std::to_string(at) + " -CAfile " +
                       shell_quoted(certs.ca_file) + " " + pem);
    EXPECT_EQ(r.exit_code == 0, verifies) << r.output;
  }
}

}  // namespace
}  // namespace VantrelTest
