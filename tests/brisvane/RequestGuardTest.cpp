/*
 * Parses a list of allowed origins from one string of settings text, then asks it about origins in
 * a table of near misses, expecting a changed port, suffix or path to be refused.
 */
#include "brisvane/RequestGuard.h"

#include <gtest/gtest.h>

namespace Vantrel {
namespace {

TEST(OriginAllowList, SettingEntriesWithPortsAndWildcards) {
  const OriginAllowList list =
      OriginAllowList::parse(default_allowed_origins("vantrel.com") + " http://localhost:3000, bogus *.x https://*");
  // The added text alone holds four words, so 3 means malformed ones are dropped.
  EXPECT_EQ(list.size(), 3u);
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"https://vantrel.com", true},   {"HTTPS://Vantrel.COM", true},     {"https://a.b.vantrel.com", true},
      {"https://vantrel.com:444", false}, {"https://vantrel.com.evil", false}, {"https://.vantrel.com", false},
      {"http://localhost:3000", true}, {"http://localhost", false},       {"http://localhost:3000/x", false},
      {"https://*.vantrel.com", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(list.allows(c.origin), c.allowed);
  }
}

}  // namespace
}  // namespace Vantrel
