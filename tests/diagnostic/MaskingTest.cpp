/*
 * Passes texts through mask_secrets and compares the whole result, so changes outside the secret
 * values are caught too. String values of the password and token members are replaced by twelve
 * asterisks whatever their length, also in JSON that is itself held inside a string.
 * may_contain_secrets is the check made beforehand: it may say yes to a text with nothing to mask,
 * but must not say no to one that masking would change.
 */
#include "vantrel/diagnostic/Masking.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(MaskingTest, MasksPasswordAndTokenValues) {
  // Backslashes in the raw strings are part of the text. They decide where a value ends: after two
  // backslashes, as in "ab\\", the quote closes the value. In nested JSON a value opened by \"
  // runs past \\\" and ends at the next \". A value cut off by the end of the text is masked and
  // gains a closing quote.
  const Case cases[] = {
      {"both members", R"({"user":"ann","password":"s3cret!","token":"abc:def","n":1})",
       R"({"user":"ann","password":"************","token":"************","n":1})"},
      {"white space around the colon kept", "{\"password\" \t:\n \"x\"}", "{\"password\" \t:\n \"************\"}"},
      {"value with blanks", R"({"password":"correct horse battery"})", R"({"password":"************"})"},
      {"value with an escaped quote", R"({"token":"ab\"cd","x":"y"})", R"({"token":"************","x":"y"})"},
      {"value ending in an escaped backslash", R"({"token":"ab\\","x":"y"})", R"({"token":"************","x":"y"})"},
      {"value cut off by the end of the text", R"({"password":"abc def)", R"({"password":"************")"},
      {"every occurrence", R"([{"token":"a"},{"token":"b"}])", R"([{"token":"************"},{"token":"************"}])"},
      {"closing quote shared with the next name", R"("token":"x"password":"y")",
       R"("token":"************"password":"************")"},
      {"session token, escaped quote inside", R"({"short_lived_token" : "ab\"cd TAIL","x":"y"})",
       R"({"short_lived_token" : "************","x":"y"})"},
      {"empty value stays", R"({"token":"","x":"y"})", R"({"token":"","x":"y"})"},
      {"name is case-sensitive", R"({"Password":"x"})", R"({"Password":"x"})"},
      {"longer name is another member", R"({"password2":"x","mytoken":"y"})", R"({"password2":"x","mytoken":"y"})"},
      {"not a member", R"(["password","token"])", R"(["password","token"])"},
      {"number value", R"({"token":12})", R"({"token":12})"},
      {"JSON held in a string", R"({"params":["{\"token\":\"ID:SECRET\",\"n\":1}"]})",
       R"({"params":["{\"token\":\"************\",\"n\":1}"]})"},
      {"JSON held in a string, pretty-printed", R"("{\n   \"password\" : \"pw d\"\n}")",
       R"("{\n   \"password\" : \"************\"\n}")"},
      {"JSON held in a string, value with a quote", R"("{\"token\":\"a\\\"b\",\"n\":1}")",
       R"("{\"token\":\"************\",\"n\":1}")"},
      {"JSON held in a string held in a string", R"("[\"{\\\"token\\\":\\\"x\\\"}\"]")",
       R"("[\"{\\\"token\\\":\\\"************\\\"}\"]")"},
      {"escaped empty value stays", R"("{\"token\":\"\"}")", R"("{\"token\":\"\"}")"},
      {"plain text", "nothing to see", "nothing to see"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Log::mask_secrets(c.input), c.expected);
    // Where nothing is masked, the check beforehand may answer either way, so it is tested only
    // for texts that change.
    if (c.input == c.expected) continue;
    EXPECT_TRUE(Log::may_contain_secrets(c.input));
  }
}

TEST(MaskingTest, PreCheckRejectsTextsWithoutNames) {
  EXPECT_FALSE(Log::may_contain_secrets("GET /files?id=3 HTTP/1.1"));
  EXPECT_FALSE(Log::may_contain_secrets(R"({"user":"ann"})"));
  EXPECT_FALSE(Log::may_contain_secrets(""));
  // The bare name has no value to mask, but finding it is enough for a yes.
  EXPECT_TRUE(Log::may_contain_secrets(R"("token")"));
}

TEST(MaskingTest, LongValueIsMaskedWhole) {
  // Long enough to overflow the stack of a recursive matcher.
  const std::string value(1 << 20, 'k');
  // The blank and "tail" after the million k's show that the value is followed to its closing
  // quote and replaced in one piece.
  EXPECT_EQ(Log::mask_secrets("{\"token\": \"" + value + " tail\"}"), "{\"token\": \"************\"}");
}

}  // namespace
