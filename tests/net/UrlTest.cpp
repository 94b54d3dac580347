#include "vantrel/net/Url.h"

#include <stdexcept>

#include <gtest/gtest.h>

using Vantrel::Net::Url;
using Vantrel::Net::UrlEncode;

TEST(UrlTest, SplitsTextIntoParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
    const char* query;
  } cases[] = {
      {"", "", "", 0, "", ""},
      {"file:///tmp/a", "file", "", 0, "/tmp/a", ""},
      {"host:8080/a/b?x=1", "", "host", 8080, "/a/b", "?x=1"},
      {"https://api.example.test?next=/a/b", "https", "api.example.test", 0, "", "?next=/a/b"},
      {"http://h:70000/p", "http", "h", 70000 & 0xFFFF, "/p", ""},
      {"http://h/p#frag?q#f", "http", "h", 0, "/p#frag", "?q#f"},
      {"http://h: 81/x", "http", "h", 81, "/x", ""},
      {"http://127.0.0.1:5000", "http", "127.0.0.1", 5000, "", ""},
      {"http://[::1]:8080/seg", "http", "::1", 8080, "/seg", ""},
      {"http://[fe80::1]/seg", "http", "fe80::1", 0, "/seg", ""},
      {"http://user:pass@host:81/p", "http", "host", 81, "/p", ""},
      {"http://a:b@c:d@[::1]/p", "http", "::1", 0, "/p", ""},
      {"FILE:///tmp/a", "file", "", 0, "/tmp/a", ""},
      {"HtTpS://h/p", "https", "h", 0, "/p", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Url url(c.text);
    EXPECT_EQ(url.url, c.text);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
  }
}

TEST(UrlTest, RejectsPortsThatAreNoNumber) {
  EXPECT_THROW(Url("http://"), std::invalid_argument);
  EXPECT_THROW(Url("http://[::1]:x/"), std::invalid_argument);
  EXPECT_THROW(Url("http://user:secret@host:port/"), std::invalid_argument);
  EXPECT_THROW(Url("http://h:/p"), std::invalid_argument);
  EXPECT_THROW(Url("http://h:99999999999/p"), std::out_of_range);
}

TEST(UrlTest, EncodesReservedAndExtraCharacters) {
  struct Case {
    std::string text;
    std::string also;
    std::string expected;
  } cases[] = {
      {"a /~", "", "a%20%2f~"},
      {"\xC3\xA9", "", "%c3%a9"},
      {"?#", "", "?#"},
      {"?#", "?#", "%3f%23"},
      {"a1,-._~", "a1,-._~", "a1,-._~"},
      {"!'()*", "", "!'()*"},
      {std::string("\0\x7f", 2), "", "%00%7f"},
      {" \"$%&+/:;<=>@[\\]^`{|}", "", "%20%22%24%25%26%2b%2f%3a%3b%3c%3d%3e%40%5b%5c%5d%5e%60%7b%7c%7d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string out = "x=";
    UrlEncode(c.text, c.also, out);
    EXPECT_EQ(out, "x=" + c.expected);
  }
}
