/*
 * Checks the archive format for property lists: JSON text in which each value is an object with
 * one member named for its type, wrapped with an archiver name and a version. Values are encoded
 * and decoded again, malformed archives must be refused with a message, and the encoder's output
 * is compared byte for byte with what jsoncpp writes for the same tree. The last test feeds the
 * same content to the decoder's quick and full readers and expects equal results and equal errors.
 * The depth and size limits come from the archive's own constants, so the tests follow when those
 * change.
 */
#include "platform/plist/PropertyListArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include <json/value.h>

#include "base/Base64.h"
#include "base/JsonText.h"

namespace Vantrel::Platform {
namespace {

// The values sit at the edges of their types. The text and data strings are built with explicit
// lengths, 12 and 3, because they contain a zero byte that would otherwise end them early. The
// empty key must survive as well.
TEST(PropertyListArchive, EveryClassSurvivesTheArchive) {
  PropertyList root = PropertyList::dictionary({
      {"null", PropertyList::null()},
      {"true", PropertyList::boolean(true)},
      {"min", PropertyList::integer(std::numeric_limits<int64_t>::min())},
      {"max", PropertyList::integer(std::numeric_limits<int64_t>::max())},
      {"real", PropertyList::real(-1.25e-300)},
      {"inf", PropertyList::real(std::numeric_limits<double>::infinity())},
      {"text", PropertyList::string(std::string("\xC3\xA9 \"q\" \\ \n\0x", 12))},
      {"data", PropertyList::data(std::string("\0\xff\x01", 3))},
      {"date", PropertyList::date(1700000000.5)},
      {"array", PropertyList::array({PropertyList::integer(1), PropertyList::dictionary()})},
      {"", PropertyList::string("empty key")},
  });
  const std::string archive = encode_archive(root);
  std::string error;
  const std::optional<PropertyList> decoded = decode_archive(archive, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(*decoded, root);
  // Integers stay integers and reals reals across the trip.
  EXPECT_EQ(decoded->find("max")->kind(), PropertyList::Kind::kInteger);
  // A real and a date both carry a double, so only the kind shows that the tag was kept.
  EXPECT_EQ(decoded->find("real")->kind(), PropertyList::Kind::kReal);
  EXPECT_EQ(decoded->find("date")->kind(), PropertyList::Kind::kDate);
}

TEST(PropertyListArchive, DecodingAdmitsOnlyPropertyListClasses) {
  struct Case {
    const char* name;
    std::string archive;
  };
  // Left open after "root": so that each case supplies the root value and the closing brace
  // itself. Every case built on it thus has a valid header, and the refusal must come from what
  // follows.
  const std::string head = R"({"archiver":"VantrelKeyedArchiver","version":1,"root":)";
  std::string deep;
  // The loop includes kMaxArchiveDepth, so it opens one array more than that number around the
  // innermost null. The closing loop must run just as often to keep the JSON well formed.
  for (int i = 0; i <= kMaxArchiveDepth; ++i) deep += R"({"array":[)";
  deep += R"({"null":null})";
  for (int i = 0; i <= kMaxArchiveDepth; ++i) deep += "]}";
  // Each case breaks one rule. In "YR==" the second character carries four bits that belong to no
  // byte: Q is 010000 and R is 010001, so R leaves a stray 1. The strict decoder refuses it and
  // accepts "YQ==", the one proper spelling of the letter a.
  const Case cases[] = {
      {"another class", head + R"({"NSURL":"file:///etc/passwd"}})"},
      {"two tags", head + R"({"string":"a","integer":1}})"},
      {"wrong payload", head + R"({"integer":"1"}})"},
      {"fraction as integer", head + R"({"integer":1.5}})"},
      {"bad base64", head + R"({"data":"abc"}})"},
      {"base64 with stray bits", head + R"({"data":"YR=="}})"},
      {"nested too deep", head + deep + "}"},
      {"other archiver", R"({"archiver":"X","version":1,"root":{"null":null}})"},
      {"other version", R"({"archiver":"VantrelKeyedArchiver","version":2,"root":{"null":null}})"},
      {"extra member", head + R"({"null":null},"x":1})"},
      {"trailing bytes", head + R"({"null":null}} x)"},
      {"not JSON", "bplist00"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(decode_archive(c.archive, &error));
    // A refusal must also give a reason; the string is new for each case, so an earlier message
    // can't satisfy this.
    EXPECT_FALSE(error.empty());
  }
  // The counterpart to the stray-bits case shows that the head itself is acceptable. These two
  // calls pass no error string, which is optional.
  EXPECT_TRUE(decode_archive(head + R"({"data":"YQ=="}})"));
  EXPECT_FALSE(decode_archive(std::string(kMaxArchiveBytes + 1, ' ')));
}

// The archive as jsoncpp's compact UTF-8 writer writes the tagged tree: the
// form the other side of the port has always read.
Json::Value tagged_tree(const PropertyList& value) {
  // JSON has no numbers for infinity or NaN, so they are written as texts. The kind tag around
  // them keeps them apart from real strings, and dates go through the same conversion.
  const auto real = [](double r) {
    if (std::isnan(r)) return Json::Value("nan");
    if (std::isinf(r)) return Json::Value(r > 0 ? "inf" : "-inf");
    return Json::Value(r);
  };
  Json::Value tagged(Json::objectValue);
  switch (value.kind()) {
    case PropertyList::Kind::kNull: tagged["null"] = Json::Value(); break;
    case PropertyList::Kind::kBool: tagged["bool"] = value.bool_value(); break;
    // The cast picks jsoncpp's signed 64-bit constructor, so the full range from the lowest to the
    // highest int64 is kept exactly.
    case PropertyList::Kind::kInteger: tagged["integer"] = Json::Int64(value.integer_value()); break;
    case PropertyList::Kind::kReal: tagged["real"] = real(value.real_value()); break;
    case PropertyList::Kind::kString: tagged["string"] = value.text(); break;
    // Data may hold any bytes, which JSON text can't carry directly, so it is stored as base64.
    case PropertyList::Kind::kData: tagged["data"] = base64_encode(value.text()); break;
    case PropertyList::Kind::kDate: tagged["date"] = real(value.real_value()); break;
    case PropertyList::Kind::kArray:
      // Set before the loop so that an empty array is written as [] and not as null; the
      // dictionary below needs the same for {}.
      tagged["array"] = Json::Value(Json::arrayValue);
      for (const PropertyList& item : value.items()) tagged["array"].append(tagged_tree(item));
      break;
    case PropertyList::Kind::kDictionary:
      tagged["dict"] = Json::Value(Json::objectValue);
      // Recursion tags each item in turn. The order of insertion doesn't matter, as jsoncpp keeps
      // object members sorted by key.
      for (const auto& [key, item] : value.entries()) tagged["dict"][key] = tagged_tree(item);
      break;
  }
  return tagged;
}

TEST(PropertyListArchive, TheArchiveIsJsoncppsCompactText) {
  std::string every_byte;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  struct Case {
    const char* name;
    PropertyList value;
  };
  // Chosen where two writers are likely to differ: control and non-ASCII bytes, signed zero, the
  // shortest digits of a double, numbers such as 1.0 that must still read as reals, and the
  // sorting of keys that are empty or contain a zero byte.
  const Case cases[] = {
      {"null", PropertyList::null()},
      {"false", PropertyList::boolean(false)},
      {"integers", PropertyList::array({PropertyList::integer(0), PropertyList::integer(-1),
                                        PropertyList::integer(std::numeric_limits<int64_t>::min()),
                                        PropertyList::integer(std::numeric_limits<int64_t>::max())})},
      {"reals", PropertyList::array({PropertyList::real(0.0), PropertyList::real(-0.0), PropertyList::real(1.0),
                                     PropertyList::real(0.1), PropertyList::real(-1.5e-300), PropertyList::real(1e16),
                                     PropertyList::real(123456789012345678.0), PropertyList::real(5e-324),
                                     PropertyList::real(std::numeric_limits<double>::max()),
                                     PropertyList::real(std::numeric_limits<double>::quiet_NaN()),
                                     PropertyList::real(-std::numeric_limits<double>::infinity()),
                                     PropertyList::date(1700000000.25), PropertyList::date(-3.0)})},
      {"every byte as text", PropertyList::string(every_byte)},
      {"every byte as data", PropertyList::data(every_byte)},
      {"empty containers", PropertyList::array({PropertyList::array(), PropertyList::dictionary()})},
      {"keys in byte order", PropertyList::dictionary({{"\xC3\xA9", PropertyList::integer(1)},
                                                       {"Z", PropertyList::string("")},
                                                       {"a\"\\\n", PropertyList::null()},
                                                       {"", PropertyList::dictionary({{"x", PropertyList::real(2)}})},
                                                       {std::string("\0k", 2), PropertyList::boolean(true)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value archive(Json::objectValue);
    // The members come out sorted whatever order they are set in: archiver, root, version. The
    // encoder must write them in that order too.
    archive["archiver"] = "VantrelKeyedArchiver";
    archive["version"] = 1;
    archive["root"] = tagged_tree(c.value);
    // Texts are compared instead of values, which also covers NaN, since NaN is not equal to
    // itself.
    EXPECT_EQ(encode_archive(c.value), compact_json_utf8(archive));
  }
}

// Compact archives are read by a quick path that leaves every text it is not
// sure of to the full JSON reader; a blank after the first brace takes the
// full reader, which must make the same of each text.
TEST(PropertyListArchive, BothReadersAgree) {
  const std::string head = R"({"archiver":"VantrelKeyedArchiver","root":)";
  const std::string tail = R"(,"version":1})";
  std::string deepest;
  std::string too_deep;
  // deepest holds exactly kMaxArchiveDepth arrays around a null, and too_deep one more, which it
  // opens and closes itself before the shared loop adds the outer brackets. The pair sits on both
  // sides of the limit.
  for (int i = 0; i < kMaxArchiveDepth; ++i) deepest += R"({"array":[)";
  too_deep = deepest + R"({"array":[{"null":null}]})";
  deepest += R"({"null":null})";
  for (int i = 0; i < kMaxArchiveDepth; ++i) {
    deepest += "]}";
    too_deep += "]}";
  }
  struct Case {
    const char* name;
    std::string root;
  };
  // Only the root value varies, and some are valid while others are not; the test asks for
  // agreement, not for a given outcome. The integers cover 18 digits, the int64 maximum
  // 9223372036854775807 and the next number, which no longer fits. The reals cover overflow at
  // 1e400, the smallest subnormal 5e-324 and 1e-400, which rounds to zero.
  const Case cases[] = {
      {"integers", R"({"array":[{"integer":0},{"integer":-0},{"integer":999999999999999999},)"
                   R"({"integer":-999999999999999999}]})"},
      {"integer of 19 digits", R"({"integer":9223372036854775807})"},
      {"integer beyond 64 bits", R"({"integer":9223372036854775808})"},
      {"integer written as real", R"({"integer":1.0})"},
      {"integer with leading zero", R"({"integer":01})"},
      {"reals", R"({"array":[{"real":0.1},{"real":-0.0},{"real":0e10},{"real":1E5},{"real":2.5e+3},)"
                R"({"real":-7},{"real":123456789012345678},{"date":1700000000.25},{"real":"-inf"}]})"},
      {"real out of range", R"({"real":1e400})"},
      {"subnormal real", R"({"real":5e-324})"},
      {"real rounding to zero", R"({"real":1e-400})"},
      {"real as other text", R"({"real":"NaN"})"},
      {"escapes", R"({"string":"\u0000\u001f\u007f\/\"\\\b\f\n\r\t"})"},
      {"escape beyond ASCII", R"({"string":"\u00e9\ud83d\ude00"})"},
      {"raw control byte", "{\"string\":\"a\x01\"}"},
      {"raw bytes beyond ASCII", "{\"string\":\"\xC3\xA9\xFF\"}"},
      {"repeated key", R"({"dict":{"a":{"null":null},"a":{"null":null}}})"},
      {"keys", R"({"dict":{"\u0000":{"bool":true},"\u00e9":{"bool":false},"":{"dict":{}},"z":{"array":[]}}})"},
      {"deepest", deepest},
      {"too deep", too_deep},
      {"bool as text", R"({"bool":"true"})"},
      {"escaped tag", R"({"nu\u006cl":null})"},
      {"unknown tag", R"({"uid":1})"},
      {"two tags", R"({"null":null,"bool":true})"},
      {"data", R"({"data":"AP8B"})"},
      {"bad data", R"({"data":"YR=="})"},
      {"unfinished", R"({"array":[{"null":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string compact = head + c.root + tail;
    // Drops the first brace and puts back a brace with a blank, so 32 bytes become 33 and the
    // meaning stays the same.
    const std::string spaced = "{ " + compact.substr(1);
    std::string quick_error;
    std::string full_error;
    const std::optional<PropertyList> quick = decode_archive(compact, &quick_error);
    const std::optional<PropertyList> full = decode_archive(spaced, &full_error);
    // Both errors are printed, since whichever reader refused explains the difference.
    ASSERT_EQ(quick.has_value(), full.has_value()) << quick_error << " / " << full_error;
    // The blank moves every column of the JSON reader's messages by one.
    const std::regex column("Column [0-9]+");
    EXPECT_EQ(std::regex_replace(quick_error, column, "Column"), std::regex_replace(full_error, column, "Column"));
    // Encoding both results compares every nested value, and unlike == on doubles it tells -0.0
    // from 0.0.
    if (quick) {
      EXPECT_EQ(encode_archive(*quick), encode_archive(*full));
    }
  }
  // Zeros keep their sign on either path.
  const std::optional<PropertyList> zero = decode_archive(head + R"({"real":-0.0})" + tail);
  ASSERT_TRUE(zero);
  // signbit is needed because -0.0 == 0.0 is true, so an ordinary comparison would not notice a
  // lost sign.
  EXPECT_TRUE(std::signbit(zero->real_value()));
}

}  // namespace
}  // namespace Vantrel::Platform
