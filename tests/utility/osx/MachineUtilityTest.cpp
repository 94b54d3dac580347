/*
 * Checks the machine queries against fake facts that each test sets, so the results don't depend
 * on the machine running them. The OS type and the machine UUID keep their first answer for the
 * life of the process, so a later test that asks for either gets the remembered value. Host names
 * and the debugger state follow a changed fact at once.
 */
#include "vantrel/utility/osx/MachineUtility.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>

#include "platform/env/fake/FakeEnv.h"

namespace {

class MachineUtilityTest : public ::testing::Test {
 protected:
  Vantrel::Platform::FakeEnv env_;  // first: outlives what the test makes
  // Refers into env_, which must therefore be declared before it.
  Vantrel::Platform::FakeMachineFacts& facts = env_.machine;
};

// The only test that asks for the OS type: it is read once per process.
TEST_F(MachineUtilityTest, OSTypeReadOnceAndDarwinReadsAsOSX) {
  EXPECT_STREQ(Vantrel::GetOSType(), "OSX");
  facts.kernel_strings[Vantrel::Platform::MachineFacts::kOSType] = "Linux";
  // If the count stays the same, the second answer came from memory and not from the kernel
  // string.
  const int calls = facts.kernel_string_calls;
  EXPECT_STREQ(Vantrel::GetOSType(), "OSX");
  EXPECT_EQ(facts.kernel_string_calls, calls);
}

TEST_F(MachineUtilityTest, MachineUUIDCachedForTheProcess) {
  EXPECT_EQ(Vantrel::GetMachineUUID(), "00000000-1111-2222-3333-444444444444");
  // From here on a new read could no longer produce the UUID.
  facts.uuid = std::nullopt;
  EXPECT_EQ(Vantrel::GetMachineUUID(), "00000000-1111-2222-3333-444444444444");
}

TEST_F(MachineUtilityTest, KernelStringLengths) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  };
  // Probes the edge of the 2,048-byte buffer: 2,046 characters come back whole, while 2,047, which
  // fill it together with a terminator, give an empty string and not a shortened one.
  const Case cases[] = {
      {"short", "host-1", "host-1"},
      {"empty", "", ""},
      {"fits the second buffer", std::string(2046, 'a'), std::string(2046, 'a')},
      {"too long for both buffers", std::string(2047, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facts.kernel_strings[Vantrel::Platform::MachineFacts::kHostName] = c.value;
    EXPECT_EQ(Vantrel::GetKernelString(Vantrel::Platform::MachineFacts::kHostName), c.expected);
  }
  facts.kernel_string_calls = 0;
  EXPECT_EQ(Vantrel::GetKernelString(99), "");
  EXPECT_EQ(facts.kernel_string_calls, 2);  // 1,024 then 2,048 bytes, never more
}

TEST_F(MachineUtilityTest, OSVersionComponents) {
  struct Case {
    const char* release;
    std::tuple<int, int, int> expected;
  };
  // The major number less 4 becomes the middle component: 13.4.0 gives 10, 13 - 4 = 9 and 4. Text
  // after the second number is ignored, and a release without a dot gives zeros.
  const Case cases[] = {{"13.4.0", {10, 9, 4}}, {"20", {0, 0, 0}}, {"22.1", {10, 18, 1}}, {"6.1.0-18-amd64", {10, 2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    facts.kernel_strings[Vantrel::Platform::MachineFacts::kOSRelease] = c.release;
    EXPECT_EQ(Vantrel::GetOSVersionComponents(), c.expected);
  }
  // There is a dot but no number before it, which throws instead of giving zeros.
  facts.kernel_strings[Vantrel::Platform::MachineFacts::kOSRelease] = "x.4";
  EXPECT_THROW(Vantrel::GetOSVersionComponents(), std::invalid_argument);
}

TEST_F(MachineUtilityTest, HostNames) {
  facts.kernel_strings[Vantrel::Platform::MachineFacts::kHostName] = "kernel-host";
  EXPECT_EQ(Vantrel::GetHostName(), "kernel-host");
  // A localized name takes precedence once there is one; GetKernelHostName ignores it.
  facts.localized_name = "Ann's Mac";
  EXPECT_EQ(Vantrel::GetHostName(), "Ann's Mac");
  EXPECT_EQ(Vantrel::GetKernelHostName(), "kernel-host");
}

TEST_F(MachineUtilityTest, PassThroughFacts) {
  facts.hardware = "arm64";
  facts.processors = 12;
  EXPECT_EQ(Vantrel::GetMachineHardwareName(), "arm64");
  EXPECT_EQ(Vantrel::GetProcessorCount(), 12);
  EXPECT_FALSE(Vantrel::AmIBeingDebugged());
  facts.traced = true;
  EXPECT_TRUE(Vantrel::AmIBeingDebugged());
}

}  // namespace
