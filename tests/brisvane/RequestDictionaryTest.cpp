/*
 * Checks how an HTTP request is turned into the property-list dictionary that goes to the session
 * owner. Requests are built by hand, with no server or socket. Body parameters and path ids are
 * first tested on their own, through json_body_parameters() and path_id_parameters().
 * request_dictionary() is then tested for how it merges them with the query under "params", beside
 * the URL and the headers. One test also takes its result through the archive encoding and back.
 */
#include "brisvane/RequestDictionary.h"

#include <gtest/gtest.h>

namespace Vantrel {
namespace {

using Platform::PropertyList;

// Sets no query and no headers, so with a null pattern whatever lands in "params" comes from the
// body.
HttpRequest post(const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.path = "/v1/projects";
  request.body = body;
  return request;
}

TEST(RequestDictionary, OnlyAJsonObjectBodyAddsParameters) {
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::size_t members;
  };
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Case cases[] = {
      {"object", std::string(R"({"name":"a","x":2})"), 2},
      {"array", std::string("[1,2]"), 0},
      {"bare number", std::string("42"), 0},
      {"bare string", std::string("\"x\""), 0},
      {"not JSON", std::string("name=a"), 0},
      {"object and garbage", std::string(R"({"a":1} x)"), 0},
      {"empty", std::string(""), 0},
      {"not read (GET, DELETE)", std::nullopt, 0},
      {"nested beyond the limit", deep, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = post("");
    // Set after post(), which takes only a string: a body that was not read (nullopt) is a
    // different input from an empty one.
    request.body = c.body;
    const PropertyList params = json_body_parameters(request);
    EXPECT_TRUE(params.is_dictionary());
    EXPECT_EQ(params.entries().size(), c.members);
  }
}

// The deepest body the bridge reads must still fit the archive it is sent
// in: otherwise the owner cannot decode it and the caller waits for a 504.
TEST(RequestDictionary, TheDeepestBodyReadStillDecodesOnTheOtherSide) {
  // Builds `depth` nested objects: nested(1) is {"a":1} and nested(3) is {"a":{"a":{"a":1}}}. The
  // loops start at 1 because the innermost object is itself a level.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += "{\"a\":";
    text += "{\"a\":1}";
    for (int i = 1; i < depth; ++i) text += "}";
    return text;
  };
  // Finds the deepest accepted body by trial, starting above the limit: a body that is refused
  // leaves "params" empty, so depth drops until something is read.
  int depth = kMaxJsonBodyDepth + 2;
  while (depth > 1 && request_dictionary(post(nested(depth)), std::nullopt).find("params")->entries().empty()) --depth;
  ASSERT_GE(depth, kMaxJsonBodyDepth - 1);  // the limit is what is read, give or take the root
  // The whole dictionary is encoded, not the body alone, because "params" puts the body's members
  // one level deeper.
  EXPECT_TRUE(Platform::decode_archive(Platform::encode_archive(request_dictionary(post(nested(depth)), std::nullopt))))
      << "a body " << depth << " deep is read but cannot be decoded";
}

// Later sources win: x is "1" in the query but 2 in the body, so the integer 2 stays; project_id
// is "body" until the path makes it "p42". Query values remain strings, as y shows.
TEST(RequestDictionary, ParamsAreQueryThenBodyThenPathId) {
  HttpRequest request = post(R"({"name":"a","x":2,"project_id":"body"})");
  request.method = "PUT";
  request.path = "/v1/projects/p42";
  request.url = "http://127.0.0.1:6427/v1/projects/p42?x=1&y=2";
  request.query = {{"x", "1"}, {"y", "2"}};
  request.headers = {{"Content-Type", "application/json"}, {"X-Thing", "A b"}};
  const PropertyList dictionary = request_dictionary(request, std::string("/v1/projects/([-_A-Za-z0-9]+)"));

  const PropertyList* params = dictionary.find("params");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(*params->find("x"), PropertyList::integer(2));
  EXPECT_EQ(*params->find("y"), PropertyList::string("2"));
  EXPECT_EQ(*params->find("name"), PropertyList::string("a"));
  EXPECT_EQ(*params->find("project_id"), PropertyList::string("p42"));
  EXPECT_EQ(*dictionary.find("url"), PropertyList::string(request.url));
  const PropertyList* headers = dictionary.find("headers");
  ASSERT_NE(headers, nullptr);
  // Header names are looked up in lower case, while values keep theirs.
  EXPECT_EQ(*headers->find("content-type"), PropertyList::string("application/json"));
  EXPECT_EQ(*headers->find("x-thing"), PropertyList::string("A b"));
  EXPECT_EQ(dictionary.find("SEL"), nullptr);
}

// A path element that differs from the pattern's becomes an id, named after the singular of the
// element before it in the path, not in the pattern: hence "Project_id" for /v1/Projects/p42.
TEST(RequestDictionary, PathIdParameters) {
  struct Case {
    const char* path;
    std::optional<std::string> pattern;
    std::map<std::string, std::string> expected;
  };
  const std::string project = "/v1/projects/([-_A-Za-z0-9]+)";
  const std::string checkpoints = "/v1/projects/([-_A-Za-z0-9]+)/checkpoints";
  const Case cases[] = {
      {"/v1/projects/p42", project, {{"project_id", "p42"}}},
      {"/v1/projects/p42/checkpoints", checkpoints, {{"project_id", "p42"}}},
      {"/v1/transfers/t-1", std::string("/v1/transfers/([-_A-Za-z0-9]+)"), {{"transfer_id", "t-1"}}},
      // An element differing only in case counts as an id too.
      {"/v1/Projects/p42", project, {{"v1_id", "Projects"}, {"Project_id", "p42"}}},
      {"/x/v1/projects/p42", project, {}},
      {"/v1/projects", std::nullopt, {}},
      {"", project, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PropertyList params = path_id_parameters(c.path, c.pattern);
    // Comparing whole maps catches an unexpected id as well as a missing one.
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : params.entries()) got[k] = v.text();
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(singular_path_component("projects"), "project");
  EXPECT_EQ(singular_path_component("PROJECTS"), "PROJECTS");
  EXPECT_EQ(singular_path_component(""), "");
}

}  // namespace
}  // namespace Vantrel
