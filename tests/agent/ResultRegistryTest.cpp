/*
 * Checks a registry of reply records, found by id and holding both their parts and the exact JSON
 * text. create gives shared records: the same status and text return the same one, and releasing
 * it has no effect. create_with_params gives a new transient record per call unless the list is
 * empty, and release or take_json removes it from the registry. Ids count upwards from 0, the 200
 * "OK" record that is there from the start and after reset.
 */
#include "agent/ResultRegistry.h"

#include <gtest/gtest.h>

namespace {

using Vantrel::ResultRegistry;

TEST(ResultRegistryTest, SharedRecordsHaveExactReplyBytes) {
  struct Case {
    int status;
    std::string text;
    std::string json;
  };
  // The text is escaped, the keys come in alphabetical order without spaces, and one raw newline
  // ends the reply. In the 500 case the quotes, the newline and the backslash of the text each
  // become a two-character escape.
  const Case cases[] = {
      {200, "OK", "{\"format_string\":\"OK\",\"status\":200}\n"},
      {483, "Invalid session id specified.",
       "{\"format_string\":\"Invalid session id specified.\",\"status\":483}\n"},
      {484, "No Handlers found.", "{\"format_string\":\"No Handlers found.\",\"status\":484}\n"},
      {500, "bad \"value\"\n\\", "{\"format_string\":\"bad \\\"value\\\"\\n\\\\\",\"status\":500}\n"},
      {-1, "", "{\"format_string\":\"\",\"status\":-1}\n"},
  };
  ResultRegistry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = registry.create(c.status, c.text);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->json, c.json);
    EXPECT_EQ(record->status, c.status);
    EXPECT_EQ(record->format_string, c.text);
    EXPECT_FALSE(record->transient);
    EXPECT_TRUE(record->params.empty());
    EXPECT_EQ(registry.get(record->id), record);
  }
}

TEST(ResultRegistryTest, RecordsWithParamsHaveExactReplyBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    std::string json;
  };
  // A newline inside a parameter is escaped, unlike the one that ends the reply. A list holding
  // one empty string still counts as parameters, so that record is transient.
  const Case cases[] = {
      {"list", {"7", "{\"a\":1}\n"},
       "{\"format_string\":\"Notifications\",\"params\":[\"7\",\"{\\\"a\\\":1}\\n\"],\"status\":200}\n"},
      {"one empty string", {""}, "{\"format_string\":\"Notifications\",\"params\":[\"\"],\"status\":200}\n"},
  };
  ResultRegistry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = registry.create_with_params(200, "Notifications", c.params);
    EXPECT_EQ(record->json, c.json);
    EXPECT_TRUE(record->transient);
    EXPECT_EQ(record->params, c.params);
  }
}

TEST(ResultRegistryTest, IdZeroIsOkAtStartAndAfterReset) {
  ResultRegistry registry;
  // The second round gets the same ids 1 and 2, which shows that reset restarts the count as well
  // as emptying the registry.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto ok = registry.get(0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->json, "{\"format_string\":\"OK\",\"status\":200}\n");
    // This finds record 0 and uses up no id, so the next new record gets 1.
    EXPECT_EQ(registry.create(200, "OK"), ok);
    auto next = registry.create(483, "Invalid session id specified.");
    EXPECT_EQ(next->id, 1u);
    auto transient = registry.create_with_params(200, "Prefs", {"x"});
    EXPECT_EQ(transient->id, 2u);
    registry.reset();
    EXPECT_FALSE(registry.get(1));
    EXPECT_FALSE(registry.get(2));
    EXPECT_EQ(registry.size(), 1u);
  }
}

TEST(ResultRegistryTest, SharedRecordsAreFoundByStatusAndText) {
  ResultRegistry registry;
  auto a = registry.create(500, "boom");
  EXPECT_EQ(registry.create(500, "boom"), a);
  auto b = registry.create(501, "boom");
  EXPECT_NE(a, b);
  // The repeated create of a took no id in between.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(registry.find_shared(501, "boom"), b);
  EXPECT_FALSE(registry.find_shared(502, "boom"));
  // An empty list asks for the shared record.
  EXPECT_EQ(registry.create_with_params(500, "boom", {}), a);
}

TEST(ResultRegistryTest, ReleaseDropsOnlyTransientRecords) {
  ResultRegistry registry;
  auto shared = registry.create(484, "No Handlers found.");
  auto first = registry.create_with_params(200, "Prefs", {"x"});
  auto second = registry.create_with_params(200, "Prefs", {"x"});
  EXPECT_EQ(second->id, first->id + 1);

  // A shared record, the "OK" record and an unknown id: none of these releases changes anything.
  registry.release(shared->id);
  registry.release(0);
  registry.release(999);
  EXPECT_EQ(registry.get(shared->id), shared);
  EXPECT_TRUE(registry.get(0));

  registry.release(first->id);
  EXPECT_FALSE(registry.get(first->id));
  EXPECT_EQ(registry.get(second->id), second);
  // A holder keeps a released record alive and readable.
  EXPECT_EQ(first->params, std::vector<std::string>{"x"});
  registry.release(first->id);  // twice: nothing happens
  EXPECT_EQ(registry.get(second->id), second);
}

// Taking a reply's text releases it as release() does: shared records stay,
// a transient one goes, an unknown id has no text.
TEST(ResultRegistryTest, TakingTheTextReleasesLikeRelease) {
  ResultRegistry registry;
  auto shared = registry.create(484, "No Handlers found.");
  auto transient = registry.create_with_params(200, "Prefs", {"x"});
  EXPECT_EQ(registry.take_json(shared->id), shared->json);
  EXPECT_EQ(registry.get(shared->id), shared);
  EXPECT_EQ(registry.take_json(transient->id), transient->json);
  EXPECT_FALSE(registry.get(transient->id));
  EXPECT_EQ(registry.take_json(transient->id), std::nullopt);
  EXPECT_EQ(registry.take_json(999), std::nullopt);
}

TEST(ResultRegistryTest, BackToBaselineAfterBurstOfReplies) {
  ResultRegistry registry;
  registry.create(483, "Invalid session id specified.");
  const auto baseline = registry.size();
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back(registry.create_with_params(200, "Notifications", {std::to_string(i), "t"})->id);
    registry.create(483, "Invalid session id specified.");
    registry.create(200, "OK");
  }
  // The baseline is 2 records, so this is 1002: the repeated shared replies add none, and the
  // transient ones stay until released.
  EXPECT_EQ(registry.size(), baseline + ids.size());
  for (auto id : ids) registry.release(id);
  EXPECT_EQ(registry.size(), baseline);
}

}  // namespace
