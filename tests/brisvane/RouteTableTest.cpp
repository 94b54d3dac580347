/*
 * Checks how a selector name is turned into an HTTP method, a path and, for paths with a variable
 * part, a pattern. The service's own list of names drives the loop.
 */
#include "brisvane/RouteTable.h"

#include <gtest/gtest.h>

namespace Vantrel {
namespace {

TEST(RouteTable, EveryServiceMethodGivesItsRoute) {
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;  // "" for none
  };
  // Rows follow the order of selector_names_of_protocol(). A "_" in the path stands for one
  // variable part: /v1/projects/w-1 fits the pattern of /v1/projects/_.
  const Case cases[] = {
      {"GET", "/v1/sessions/vantrel", ""},
      {"POST", "/v1/sessions/vantrel", ""},
      {"DELETE", "/v1/sessions/vantrel", ""},
      {"POST", "/v1/ossessions", ""},
      {"POST", "/v1/ossessions/challenge", ""},
      {"GET", "/v1/account/quotas", ""},
      {"GET", "/v1/projects", ""},
      {"POST", "/v1/projects", ""},
      {"GET", "/v1/projects/_", "/v1/projects/([-_A-Za-z0-9]+)"},
      {"PUT", "/v1/projects/_", "/v1/projects/([-_A-Za-z0-9]+)"},
      {"DELETE", "/v1/projects/_", "/v1/projects/([-_A-Za-z0-9]+)"},
      {"GET", "/v2/projects", ""},
      {"GET", "/v1/projects/_/checkpoints", "/v1/projects/([-_A-Za-z0-9]+)/checkpoints"},
      {"GET", "/v1/transfers", ""},
      {"GET", "/v1/transfers/_", "/v1/transfers/([-_A-Za-z0-9]+)"},
      {"POST", "/v1/transfers", ""},
      {"PUT", "/v1/transfers/_", "/v1/transfers/([-_A-Za-z0-9]+)"},
      {"POST", "/v3/messages", ""},
      {"GET", "/v2/messages", ""},
  };
  const std::vector<std::string> names = selector_names_of_protocol();
  // Must stop the test: a longer list of names would index past the end of cases.
  ASSERT_EQ(names.size(), std::size(cases));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Route route = route_for_selector_name(names[i]);
    EXPECT_EQ(route.method, cases[i].method);
    EXPECT_EQ(route.path, cases[i].path);
    // value_or turns a missing pattern into "", the table's mark for none.
    EXPECT_EQ(route.path_regex.value_or(""), cases[i].pattern);
    EXPECT_EQ(route.selector_name, names[i]);
  }
}

TEST(RouteTable, NameWithoutSeparatorIsAllMethod) {
  // No version part follows the verb, so the whole name is upper-cased, colon included.
  const Route route = route_for_selector_name("ping:");
  EXPECT_EQ(route.method, "PING:");
  EXPECT_EQ(route.path, "");
  EXPECT_FALSE(route.path_regex);
}

}  // namespace
}  // namespace Vantrel
