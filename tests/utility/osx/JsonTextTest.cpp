/*
 * Compares parse_json with jsoncpp's classic reader and pins down the modes that differ from it.
 * For the classic modes there is no table of expected results: each text goes through both
 * parsers, which must agree on acceptance, values, types and styled output. The relaxed and strict
 * modes are checked against written-out compact forms, so those checks also depend on
 * compact_json. The last test covers the two compact writers themselves.
 */
#include "vantrel/utility/osx/JsonText.h"

#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

using Vantrel::JsonParseMode;
using Vantrel::parse_json;

namespace {

// The classic reader, which parse_json replaces for its callers: only here,
// to show that both accept and refuse the same texts with the same values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::optional<Json::Value> classic_reader(const std::string& text, bool keep_comments) {
  Json::Value value;
  try {
    Json::Reader reader;
    if (!reader.parse(text, value, keep_comments)) return std::nullopt;
  } catch (const std::exception&) {
    // The classic reader throws when nesting passes its limit, instead of returning false. Both
    // count as a refusal here, so the caller has a single outcome to compare.
    return std::nullopt;
  }
  return value;
}

std::string styled(const Json::Value& value) { return Json::StyledWriter().write(value); }
#pragma GCC diagnostic pop

// nested(2) gives "[[]]", so the depth is the number of arrays open at the innermost point.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Equal values of equal types all the way down (an int and a uint of the same
// number compare equal in jsoncpp).
bool same(const Json::Value& a, const Json::Value& b) {
  if (a.type() != b.type() || a != b) return false;
  if (a.isArray()) {
    // The comparison above has already shown equal sizes, so b has an element for each index of a.
    for (Json::ArrayIndex i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
  } else if (a.isObject()) {
    // Both objects hold the same names by now, so a's list serves for both.
    for (const auto& name : a.getMemberNames())
      if (!same(a[name], b[name])) return false;
  }
  return true;
}

}  // namespace

TEST(JsonTextTest, ClassicModesAcceptAndRefuseWhatTheClassicReaderDid) {
  // Two entries give their length explicitly because they contain a zero byte, at which a plain
  // literal would be cut: "{}\0x" has to arrive as four characters. The final run of 100000 open
  // brackets must be refused by the depth limit, before recursion can use up the stack.
  const std::string texts[] = {
      "{}", "[]", "", "   ", "null", "true", "1", "\"s\"", "{\"a\":{\"b\":[1,2,{\"c\":null}]}}",
      // text after the first value
      "{}{}", "{} trailing", "[1] ]", "1 2", "{\"a\":1}}", std::string("{}\0x", 4), std::string("[\0]", 3),
      // comments
      "{\"a\":1} // after", "/* before */ {\"a\": /* inside */ 1} // after", "// only a comment", "/* open",
      "{\"a\":1 /* c */, \"b\":2}", "[1, // c\n 2]", "{\"a\":1}/",
      // byte-order mark and odd white space
      "\xEF\xBB\xBF{}", "\f{}", "\v1", "\t\r\n{ }",
      // trailing commas and dropped values
      "{\"a\":1,}", "[1,]", "{\"\":1,}", "[,1]", "[1,,2]", "{,}",
      // special floats and huge or odd numbers
      "NaN", "{\"a\":NaN}", "Infinity", "-Infinity", "/* c */ -Infinity", "-Inf x", "[-Infinity]", "+Infinity", "[nan]", "1e400", "-1e400", "0.1e-400",
      "18446744073709551615", "18446744073709551616", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "2147483647", "2147483648", "-2147483649",
      "4294967296", "1.5", "-0", "01", "1.", ".5", "+1", "[+1]", "{\"a\":+1.5}", "+", "1e", "-", "1e+", "[1e5]", "123456789012345678901234567890",
      // strings: invalid UTF-8, escapes, raw control characters
      "\"\xff\xfe\"", "\"\xc3\"", "\"\\ud800\"", "\"\\ud83d\\ude00\"", "\"\\x\"", "\"\\u12\"", "\"a\nb\"",
      "\"abc", "'single'", "{'a':1}", "{a:1}", "{1:2}", "{\"a\" 1}", "{\"a\":1,\"a\":2}",
      // broken off
      "{\"a\":1", "[1", "{\"a\":", "tru", "nul", "[true false]",
      // nesting around the limit
      nested(999), nested(1000), nested(1001), std::string(100000, '['),
  };
  for (const JsonParseMode mode : {JsonParseMode::Classic, JsonParseMode::ClassicWithComments}) {
    const bool comments = mode == JsonParseMode::ClassicWithComments;
    for (const std::string& text : texts) {
      // Cut to 60 characters, as the longest text would otherwise flood a failure message.
      SCOPED_TRACE(::testing::Message() << (comments ? "with comments: " : "") << text.substr(0, 60));
      const std::optional<Json::Value> expected = classic_reader(text, comments);
      const std::optional<Json::Value> parsed = parse_json(text, mode);
      EXPECT_EQ(parsed.has_value(), expected.has_value());
      // A disagreement has been recorded by now, and both values are needed below. Going on to the
      // next text lets one run show every difference.
      if (!expected || !parsed) continue;
      EXPECT_TRUE(same(*parsed, *expected)) << styled(*parsed) << " vs " << styled(*expected);
      // Adds what same() leaves out: comments kept in one value but not in the other show up in
      // the written text.
      EXPECT_EQ(styled(*parsed), styled(*expected));
    }
  }
}

TEST(JsonTextTest, RelaxedAndStrictModes) {
  struct Case {
    const char* name;
    std::string text;
    JsonParseMode mode;
    // The limit is inclusive: with 64, nested(64) is accepted and nested(65) refused. The limit
    // given also governs the classic mode, where 11 levels against a limit of 10 are refused.
    int max_depth;
    std::optional<std::string> value;  // compact form; nothing: refused
  } cases[] = {
      {"relaxed: byte-order mark", "\xEF\xBB\xBF{\"a\":1}", JsonParseMode::Relaxed, 1000, "{\"a\":1}\n"},
      {"relaxed: trailing comma", "[1,2,]", JsonParseMode::Relaxed, 1000, "[1,2]\n"},
      {"relaxed: comments", "/* c */ {\"a\":1} // d", JsonParseMode::Relaxed, 1000, "{\"a\":1}\n"},
      {"relaxed: text after the value", "{}{}", JsonParseMode::Relaxed, 1000, "{}\n"},
      {"strict: plain object", "{\"a\":[1,true,null]}", JsonParseMode::Strict, 64, "{\"a\":[1,true,null]}\n"},
      {"strict: bare value", "7", JsonParseMode::Strict, 64, "7\n"},
      {"strict: repeated name keeps the last", "{\"a\":1,\"a\":2}", JsonParseMode::Strict, 64, "{\"a\":2}\n"},
      {"strict: comment", "{\"a\":1} // c", JsonParseMode::Strict, 64, std::nullopt},
      {"strict: text after the value", "{}{}", JsonParseMode::Strict, 64, std::nullopt},
      {"strict: trailing comma", "[1,]", JsonParseMode::Strict, 64, std::nullopt},
      {"strict: at the depth limit", nested(64), JsonParseMode::Strict, 64, nested(64) + "\n"},
      {"strict: beyond the depth limit", nested(65), JsonParseMode::Strict, 64, std::nullopt},
      {"classic: beyond a given depth", nested(11), JsonParseMode::Classic, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Json::Value> parsed = parse_json(c.text, c.mode, c.max_depth);
    // Stops the test on a mismatch, because the code below reads c.value whenever a value was
    // parsed and so needs both to be present.
    ASSERT_EQ(parsed.has_value(), c.value.has_value());
    if (parsed) {
      EXPECT_EQ(Vantrel::compact_json(*parsed), *c.value);
    }
  }
}

TEST(JsonTextTest, CompactFormsStayApartWhenWrittenInTurn) {
  Json::Value value(Json::objectValue);
  value["b"] = "caf\xC3\xA9";
  value["a"] = Json::Value(Json::arrayValue);
  value["a"].append(1);
  // In the second round each writer runs after the other has been used, so a setting carried over
  // between them would show. Besides the escaping, they differ in the line break that only
  // compact_json adds at the end.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Vantrel::compact_json(value), "{\"a\":[1],\"b\":\"caf\\u00e9\"}\n");
    EXPECT_EQ(Vantrel::compact_json_utf8(value), "{\"a\":[1],\"b\":\"caf\xC3\xA9\"}");
  }
}
