// Many hosts' threads at once through the engine's C interface: requests,
// answers read by id and released, while waiting collectors are answered on
// the engine thread.
#include "agent/VantrelDownstream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/DefaultsDomain.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "vantrel/diagnostic/LogSystem.h"

namespace Vantrel {
namespace {

struct Answer {
  std::atomic<int> calls{0};
  std::atomic<unsigned long long> id{0};
};

void record(unsigned long long result_id, void* context) {
  auto* answer = static_cast<Answer*>(context);
  answer->id = result_id;
  ++answer->calls;
}

TEST(EngineInterfaceRace, ConcurrentRequestsAndResultReads) {
  VantrelTest::TempDir dir;
  Vantrel::Platform::FakeEnv env;
  env.set_defaults_location({dir.path().string(), "com.vantrel.Ostrevan"});
  ASSERT_EQ(vantrel_downstream_init(dir.path().c_str(), "race", nullptr, nullptr), 0u);

  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::atomic<int> wrong{0};
  // Collectors' answers may come late; their records outlive the engine.
  std::vector<std::vector<std::unique_ptr<Answer>>> late(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong, &late] {
      const std::string session = "s" + std::to_string(t % 3);  // shared ids: starts replace each other
      for (int round = 0; round < kRounds; ++round) {
        Answer start;
        vantrel_downstream_dispatch(("{\"session_id\":\"" + session + "\",\"start\":{\"os_user_id\":\"u\"}}").c_str(),
                                    record, &start);
        Answer prefs;
        vantrel_downstream_dispatch(("{\"session_id\":\"" + session + "\",\"get_prefs\":[\"segment_cache_bytes\"]}").c_str(),
                                    record, &prefs);
        if (prefs.calls == 1) {
          const int status = vantrel_downstream_result_status(prefs.id);
          const std::string json = vantrel_downstream_result_json(prefs.id);
          // The session id stays open once started, whatever replaces it.
          if (status != 200 || json.find("segment_cache_bytes") == std::string::npos) ++wrong;
          vantrel_downstream_result_release(prefs.id);
        } else {
          ++wrong;
        }
        // A short wait: answered by the engine thread, or dropped when a
        // concurrent start replaces the session first.
        late[t].push_back(std::make_unique<Answer>());
        Answer& waiting = *late[t].back();
        vantrel_downstream_dispatch(
            ("{\"session_id\":\"" + session + "\",\"get_notifications\":{\"wait_ms\":1}}").c_str(), record, &waiting);
        VantrelTest::wait_until([&] { return waiting.calls.load() == 1; }, std::chrono::milliseconds(200));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(vantrel_downstream_shutdown(nullptr), 0u);
  for (const auto& answers : late) {
    for (const auto& answer : answers) EXPECT_LE(answer->calls.load(), 1);
  }
  Log::shutdown_logging();
}

}  // namespace
}  // namespace Vantrel
