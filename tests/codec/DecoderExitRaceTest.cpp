// A program that lets a decoder go half-way and returns from main at once
// ends normally every time: the decoder's thread, still decoding or already
// on its way out, never runs while exit tears down libcrypto (a crash there
// shows as SIGSEGV or a heap-corruption abort).
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/codec/CodecTestSupport.h"
#include "tests/support/TempDir.h"

extern char** environ;

using namespace CodecTest;

namespace {

// Starts the program; -1 when it cannot be started.
pid_t start(const std::string& program, const std::string& file, const char* mode) {
  std::vector<std::string> args{program, file, mode};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

TEST(DecoderExitRaceTest, AProgramThatLetsADecoderGoHalfWayEndsNormally) {
  const char* program = std::getenv("RELEASED_DECODER");
  ASSERT_TRUE(program && *program) << "RELEASED_DECODER names no program";
  VantrelTest::TempDir dir;
  // A PCM segment: FLAC and AES, long enough that the thread is still busy
  // when main returns.
  const auto source = dir.write("source", VantrelTest::wave(pcmSamples(100000)));
  const Encoded e = encode(segmentsOf(source).at(1));
  ASSERT_TRUE(e.success) << e.error;
  const std::string file = (dir.path() / "encoded").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(e.output.data()),
                                              static_cast<std::streamsize>(e.output.size()));

  struct Case {
    const char* mode;
    const char* name;
  };
  const Case cases[] = {{"owner", "the owner's pointer expired"}, {"object", "the decoder itself expired"}};
  constexpr int kRuns = 50;
  constexpr int kAtOnce = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bad;
    for (int begun = 0; begun < kRuns; begun += kAtOnce) {
      std::vector<pid_t> running;
      for (int i = begun; i < std::min(kRuns, begun + kAtOnce); ++i) {
        const pid_t pid = start(program, file, c.mode);
        ASSERT_GT(pid, 0) << "cannot start " << program;
        running.push_back(pid);
      }
      for (const pid_t pid : running) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bad.push_back(describe(status));
      }
    }
    EXPECT_TRUE(bad.empty()) << bad.size() << " of " << kRuns << " runs did not end normally, the first: " << bad[0];
  }
}

}  // namespace
