/*
 * Checks the archive form of a property list from three sides: a tree of mixed values must come
 * back equal through encode_archive and decode_archive, malformed text must be refused with a
 * message, and the encoded text must match what jsoncpp writes for the same tree. For the last
 * check tagged_tree builds the expected tree on its own, recursing through arrays and dictionaries
 * and wrapping each value in an object whose one member name is the type tag.
 */
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <json/value.h>

#include "vantrel/base/Base64.h"
#include "vantrel/base/JsonText.h"

namespace Vantrel::Platform {
namespace {

TEST(PropertyList, EveryClassSurvivesTheArchive) {
  // The text and data entries pass explicit lengths because their literals contain a NUL byte,
  // where a plain conversion from const char* would stop. The text is 12 bytes: the accented
  // letter takes two, and the x after the NUL is the last.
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
  EXPECT_EQ(decoded->find("real")->kind(), PropertyList::Kind::kReal);
  // A date and a real both carry a double, so the tag is what tells them apart after decoding.
  EXPECT_EQ(decoded->find("date")->kind(), PropertyList::Kind::kDate);
}

TEST(PropertyList, DecodingAdmitsOnlyPropertyListClasses) {
  struct Case {
    const char* name;
    std::string archive;
  };
  // Stops just before the root value with the outer object still open, so a case that uses it
  // supplies the root and the closing brace.
  const std::string head = R"({"archiver":"VantrelKeyedArchiver","version":1,"root":)";
  std::string deep;
  // The <= opens kMaxArchiveDepth + 1 arrays: with a limit of 2, three would surround the
  // innermost null. The second loop closes the same number, so the text stays well-formed JSON.
  for (int i = 0; i <= kMaxArchiveDepth; ++i) deep += R"({"array":[)";
  deep += R"({"null":null})";
  for (int i = 0; i <= kMaxArchiveDepth; ++i) deep += "]}";
  // The case with stray bits differs from YQ== only in unused bits: Y is 24 and R is 17, or 011000
  // 010001, whose first eight bits give 0x61 while the last four, 0001, are not zero.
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
    EXPECT_FALSE(error.empty());
  }
  // The same head with a valid root decodes, which shows that the refusals above do not come from
  // the shared prefix or its member order.
  EXPECT_TRUE(decode_archive(head + R"({"data":"YQ=="}})"));
  EXPECT_FALSE(decode_archive(std::string(kMaxArchiveBytes + 1, ' ')));
}

// The archive as jsoncpp's compact UTF-8 writer writes the tagged tree: the
// form the other side of the port has always read.
Json::Value tagged_tree(const PropertyList& value) {
  // JSON has no literal for NaN or the infinities, so they become strings, while finite values
  // stay numbers.
  const auto real = [](double r) {
    if (std::isnan(r)) return Json::Value("nan");
    if (std::isinf(r)) return Json::Value(r > 0 ? "inf" : "-inf");
    return Json::Value(r);
  };
  Json::Value tagged(Json::objectValue);
  switch (value.kind()) {
    case PropertyList::Kind::kNull: tagged["null"] = Json::Value(); break;
    case PropertyList::Kind::kBool: tagged["bool"] = value.bool_value(); break;
    case PropertyList::Kind::kInteger: tagged["integer"] = Json::Int64(value.integer_value()); break;
    case PropertyList::Kind::kReal: tagged["real"] = real(value.real_value()); break;
    case PropertyList::Kind::kString: tagged["string"] = value.text(); break;
    case PropertyList::Kind::kData: tagged["data"] = base64_encode(value.text()); break;
    case PropertyList::Kind::kDate: tagged["date"] = real(value.real_value()); break;
    case PropertyList::Kind::kArray:
      // Set before the loop so that an empty array still yields its tag with []; otherwise nothing
      // would be added and the result would be {}.
      tagged["array"] = Json::Value(Json::arrayValue);
      for (const PropertyList& item : value.items()) tagged["array"].append(tagged_tree(item));
      break;
    case PropertyList::Kind::kDictionary:
      tagged["dict"] = Json::Value(Json::objectValue);
      for (const auto& [key, item] : value.entries()) tagged["dict"][key] = tagged_tree(item);
      break;
  }
  return tagged;
}

TEST(PropertyList, TheArchiveIsJsoncppsCompactText) {
  std::string every_byte;
  // The counter is an int because an eight-bit char could not reach 256 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  struct Case {
    const char* name;
    PropertyList value;
  };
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
    archive["archiver"] = "VantrelKeyedArchiver";
    archive["version"] = 1;
    archive["root"] = tagged_tree(c.value);
    // Compares whole texts, so member order, spacing, escapes and number formatting all count.
    // jsoncpp sorts object members by key, so root is written before version although it is
    // assigned after it.
    EXPECT_EQ(encode_archive(c.value), compact_json_utf8(archive));
  }
}

}  // namespace
}  // namespace Vantrel::Platform
