/*
 * Checks the JSON reading and writing helpers against jsoncpp itself as well as against fixed
 * results. One list of edge-case texts goes both to the helpers and to readers set up directly,
 * the deprecated classic one or a configured CharReaderBuilder, and the two sides must agree on
 * acceptance and on values down to their types. Tables of literal results add depth and size
 * limits, error texts and written forms. The direct readers turn exceptions into refusals, so that
 * both sides can be compared.
 */
#include "base/JsonText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

using Vantrel::JsonParseMode;
using Vantrel::JsonReading;
using Vantrel::parse_json;
using Vantrel::read_json;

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
    // jsoncpp throws instead of returning false when nesting passes its stack limit, as the text
    // of 100000 opening brackets makes it do; without the catch that text would fail the test.
    return std::nullopt;
  }
  return value;
}

std::string styled(const Json::Value& value) { return Json::StyledWriter().write(value); }
#pragma GCC diagnostic pop

// A reader set up by hand, as callers did before the modes: a throw counts as
// a refusal, and `value` keeps what was read either way.
bool builder_reader(const std::string& text, const Json::CharReaderBuilder& builder, Json::Value& value) {
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

// nested(3) is "[[[]]]", so depth counts every array, the innermost empty one included. It has to
// be positive: 0 gives an empty text, and a negative count would convert to a huge length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Equal values of equal types all the way down (an int and a uint of the same
// number compare equal in jsoncpp).
bool same(const Json::Value& a, const Json::Value& b) {
  if (a.type() != b.type() || a != b) return false;
  if (a.isArray()) {
    // a and b are equal by now, so their lengths match and b[i] stays in range; only the types
    // inside are still open.
    for (Json::ArrayIndex i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
  } else if (a.isObject()) {
    for (const auto& name : a.getMemberNames())
      if (!same(a[name], b[name])) return false;
  }
  return true;
}

// Texts at the edges of what the readers accept.
std::vector<std::string> texts() {
  // The two texts with a NUL in them give their lengths, 4 and 3, because a plain literal would be
  // cut there and become "{}" and "[". The nested texts sit at a depth limit and just beyond it,
  // such as nested(132) and nested(133) for the limit of 132 used below. Both comparison tests run
  // the whole list, so a text added here needs no expected result but is tried in six
  // configurations.
  return {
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
      // nesting around the limits
      nested(100), nested(101), nested(132), nested(133), nested(200), nested(201),
      nested(999), nested(1000), nested(1001), std::string(100000, '['),
      // what comes before a break
      "{\"a\":1,\"b\":[2,", "{\"a\":{\"b\":1},\"c\":tru", "{\"a\":1,\"a\":2,\"b\"",
  };
}

}  // namespace

TEST(JsonTextTest, ClassicModesAcceptAndRefuseWhatTheClassicReaderDid) {
  for (const JsonParseMode mode : {JsonParseMode::Classic, JsonParseMode::ClassicWithComments}) {
    const bool comments = mode == JsonParseMode::ClassicWithComments;
    for (const std::string& text : texts()) {
      SCOPED_TRACE(::testing::Message() << (comments ? "with comments: " : "") << text.substr(0, 60));
      const std::optional<Json::Value> expected = classic_reader(text, comments);
      const std::optional<Json::Value> parsed = parse_json(text, mode);
      EXPECT_EQ(parsed.has_value(), expected.has_value());
      if (!expected || !parsed) continue;
      EXPECT_TRUE(same(*parsed, *expected)) << styled(*parsed) << " vs " << styled(*expected);
      // same() does not look at comments, but the styled form writes them, so this is where a
      // comment lost or attached elsewhere shows up.
      EXPECT_EQ(styled(*parsed), styled(*expected));
    }
  }
}

TEST(JsonTextTest, RelaxedAndStrictModes) {
  struct Case {
    const char* name;
    std::string text;
    JsonParseMode mode;
    // Levels allowed, inclusive: under 64, nested(64) is read and nested(65) is refused.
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
    // Fatal, because the next step dereferences c.value, which is empty for a refused case.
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
  // The two writers alternate twice so that a setting carried from one to the other would show, if
  // not at once then in the second round.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Vantrel::compact_json(value), "{\"a\":[1],\"b\":\"caf\\u00e9\"}\n");
    EXPECT_EQ(Vantrel::compact_json_utf8(value), "{\"a\":[1],\"b\":\"caf\xC3\xA9\"}");
  }
}

TEST(JsonTextTest, ModesReadAsTheReaderSettingsTheyReplace) {
  struct Case {
    const char* name;
    JsonParseMode mode;
    int max_depth;
    std::function<void(Json::CharReaderBuilder&)> settings;
  } cases[] = {
      {"relaxed: the builder's defaults", JsonParseMode::Relaxed, 1000, [](Json::CharReaderBuilder&) {}},
      {"relaxed: 100 levels", JsonParseMode::Relaxed, 100,
       [](Json::CharReaderBuilder& b) {
         b["collectComments"] = false;
         b["stackLimit"] = 100;
       }},
      {"relaxed whole: 200 levels", JsonParseMode::RelaxedWhole, 200,
       [](Json::CharReaderBuilder& b) {
         b["collectComments"] = false;
         b["stackLimit"] = 200;
         // Makes "{}{}" and "1 2" refusals, where the reader would otherwise stop after the first
         // value and accept.
         b["failIfExtra"] = true;
         b["rejectDupKeys"] = false;
       }},
      {"strict document", JsonParseMode::StrictDocument, 132,
       [](Json::CharReaderBuilder& b) {
         Json::CharReaderBuilder::strictMode(&b.settings_);
         // strictMode sets a stackLimit of its own, so this line has to come after it or the 132
         // would be overwritten.
         b["stackLimit"] = 132;
       }},
  };
  for (const Case& c : cases) {
    Json::CharReaderBuilder builder;
    c.settings(builder);
    for (const std::string& text : texts()) {
      SCOPED_TRACE(::testing::Message() << c.name << ": " << text.substr(0, 60));
      Json::Value expected;
      const bool accepted = builder_reader(text, builder, expected);
      const JsonReading reading = read_json(text, c.mode, {c.max_depth, Vantrel::kJsonMaxBytes});
      EXPECT_EQ(reading.ok, accepted);
      EXPECT_EQ(reading.error.empty(), reading.ok);
      // Also what a refused text held before its fault, which the log
      // configuration takes.
      EXPECT_TRUE(same(reading.value, expected)) << styled(reading.value) << " vs " << styled(expected);
    }
  }
}

TEST(JsonTextTest, LimitsAndFaultsAreErrorsNeverThrows) {
  // 5001 levels, the object plus 5000 arrays, in a text that is otherwise well formed, so depth is
  // the one reason to refuse it.
  const std::string deep = "{\"a\":" + nested(5000) + "}";
  for (const JsonParseMode mode : {JsonParseMode::Classic, JsonParseMode::ClassicWithComments, JsonParseMode::Relaxed,
                                   JsonParseMode::RelaxedWhole, JsonParseMode::Strict, JsonParseMode::StrictDocument}) {
    SCOPED_TRACE(static_cast<int>(mode));
    JsonReading reading;
    // jsoncpp reports excess depth by throwing, which read_json must not let through. The reading
    // is declared outside because the macro runs its statement in a scope of its own.
    ASSERT_NO_THROW(reading = read_json(deep, mode));
    EXPECT_FALSE(reading.ok);
    EXPECT_NE(reading.error, "");
    EXPECT_EQ(parse_json(deep, mode), std::nullopt);
  }

  struct Case {
    const char* name;
    std::string text;
    // The size limit is inclusive: the 3 bytes of "[1]" pass under 3 and fail under 2.
    Vantrel::JsonLimits limits;
    bool ok;
    // The broken text has 14 characters, and the missing array element is noticed just past the
    // last one, hence column 15.
    std::string error;  // the start of it
  } cases[] = {
      {"at the size limit", "[1]", {1000, 3}, true, ""},
      {"beyond the size limit", "[1]", {1000, 2}, false, "the text is larger than 2 bytes"},
      {"a syntax error", "{\"a\":1,\"b\":[2,", {}, false, "* Line 1, Column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonReading reading = read_json(c.text, JsonParseMode::Relaxed, c.limits);
    EXPECT_EQ(reading.ok, c.ok);
    // Just the start is compared, since the wording after the position is jsoncpp's own.
    EXPECT_EQ(reading.error.substr(0, c.error.size()), c.error) << reading.error;
  }
}

TEST(JsonTextTest, IndentedFormIsTheBuildersWithTwoBlanks) {
  Json::Value object(Json::objectValue);
  object["b"] = "caf\xC3\xA9";
  object["a"] = 1;
  EXPECT_EQ(Vantrel::indented_json(object), "{\n  \"a\" : 1,\n  \"b\" : \"caf\\u00e9\"\n}");

  Json::Value nested_value(Json::objectValue);
  nested_value["list"].append(1);
  nested_value["list"].append(object);
  nested_value["empty"] = Json::Value(Json::arrayValue);
  Json::StreamWriterBuilder indented;
  indented["indentation"] = "  ";
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  // A scalar comes out as its compact form.
  for (const Json::Value& value : {nested_value, Json::Value(-7), Json::Value(0.1), Json::Value("a\"b"),
                                   Json::Value(true), Json::Value()}) {
    SCOPED_TRACE(Json::writeString(compact, value));
    EXPECT_EQ(Vantrel::indented_json(value), Json::writeString(indented, value));
    // Only nested_value is an object; the other five, from -7 to null, have no structure to indent
    // and must match the compact form exactly.
    if (!value.isObject()) {
      EXPECT_EQ(Vantrel::indented_json(value), Json::writeString(compact, value));
    }
  }
}
