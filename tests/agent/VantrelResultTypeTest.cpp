/*
 * Checks that build_json produces, byte for byte, the text that jsoncpp's writer makes from the
 * same status, format string and parameters. Each table row goes through both, so no expected text
 * is written by hand.
 */
#include "agent/VantrelResultType.h"

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The reply as jsoncpp's compact writer makes it from a tree, plus "\n".
std::string written_by_jsoncpp(int status, const std::string& format, const std::vector<std::string>& params) {
  // jsoncpp keeps members sorted by key, so the order of assignment does not matter: the text has
  // format_string, then params, then status.
  Json::Value root(Json::objectValue);
  root["status"] = status;
  root["format_string"] = format;
  // An empty list leaves the key out altogether, as in {"format_string":"OK","status":200}.
  if (!params.empty()) {
    Json::Value list(Json::arrayValue);
    for (const std::string& p : params) list.append(p);
    root["params"] = list;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::ostringstream out;
  // The caller owns the new writer; the temporary unique_ptr frees it at the end of this
  // statement.
  std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter())->write(root, &out);
  return out.str() + "\n";
}

TEST(VantrelResultTypeTest, ReplyBytesMatchTheJsonWriter) {
  struct Case {
    const char* what;
    int status;
    std::string format;
    std::vector<std::string> params;
  };
  const std::string long_text(300, 'x');
  // Texts that hold a zero byte are built with an explicit length, because a bare literal would
  // stop at the zero: "a\0b" with length 3 keeps its "b".
  const Case cases[] = {
      {"plain", 200, "OK", {}},
      {"negative status, empty text", -1, "", {}},
      {"quotes, backslash, slash", 500, "a \"b\" \\c/ d", {"\"q\"", "\\"}},
      {"control characters", 200, "t\tn\nr\rb\bf\f", {std::string("\x01\x1f\x7f", 3)}},
      {"UTF-8 and astral", 200, "caf\xc3\xa9", {"\xf0\x9f\x98\x80", "\xe2\x82\xac"}},
      {"invalid UTF-8", 200, "bad \xff\xc3", {"\xc0\xaf", "\xed\xa0\x80"}},
      {"zero byte", 200, std::string("a\0b", 3), {std::string("c\0", 2)}},
      {"empty params", 200, "Notifications", {"", ""}},
      {"long list", 200, "Notifications", {"1", long_text, "{\"data_id\":\"d\",\"status\":200}\n", long_text}},
      {"many", 200, "Prefs", std::vector<std::string>(40, "{\"segment_cache_bytes\":1}\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Vantrel::VantrelResultType::build_json(c.status, c.format, c.params),
              written_by_jsoncpp(c.status, c.format, c.params));
  }
}

}  // namespace
