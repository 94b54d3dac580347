/*
 * Checks a table of sizes in decimal units: a count moves to the next unit only above 1000 (1000
 * is "1000 B", 1001 is "1 KB"), negatives read as zero, and 1025 TB is written in plain bytes.
 */
#include "app/ByteCountFormatter.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteCountFormatterTest, Table) {
  struct Case {
    int64_t count;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {1, "1 B"},
      {1000, "1000 B"},
      {1001, "1 KB"},
      {1500, "2 KB"},
      {1000000, "1000 KB"},
      {1000001, "1 MB"},
      {1500000, "1.5 MB"},
      {1234567890, "1.23 GB"},
      {2000000000, "2 GB"},
      {2050000000, "2.05 GB"},
      {2100000000, "2.1 GB"},
      {1100000000000, "1.1 TB"},
      {1024000000000000, "1024 TB"},
      {1025000000000000, "1025000000000000 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(Vantrel::sizeFormatWithInt(c.count), c.text);
  }
}

}  // namespace
