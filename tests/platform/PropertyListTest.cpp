#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Vantrel::Platform {
namespace {

TEST(PropertyList, EveryClassSurvivesTheArchive) {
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
  EXPECT_EQ(decoded->find("date")->kind(), PropertyList::Kind::kDate);
}

TEST(PropertyList, DecodingAdmitsOnlyPropertyListClasses) {
  struct Case {
    const char* name;
    std::string archive;
  };
  const std::string head = R"({"archiver":"VantrelKeyedArchiver","version":1,"root":)";
  std::string deep;
  for (int i = 0; i <= kMaxArchiveDepth; ++i) deep += R"({"array":[)";
  deep += R"({"null":null})";
  for (int i = 0; i <= kMaxArchiveDepth; ++i) deep += "]}";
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
  EXPECT_TRUE(decode_archive(head + R"({"data":"YQ=="}})"));
  EXPECT_FALSE(decode_archive(std::string(kMaxArchiveBytes + 1, ' ')));
}

}  // namespace
}  // namespace Vantrel::Platform
