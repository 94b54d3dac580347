/*
 * Checks what LinuxMachineFacts reports from system files, first against a prepared folder passed
 * as its root, then against an empty one, then on the running host. The prepared cases write files
 * at their usual paths below a temporary root, so expected values are exact. The host case can
 * only assert loose bounds, since its answers differ between machines.
 */
#include "platform/machine/linux/LinuxMachineFacts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/ThreadName.h"
#include "tests/support/TempDir.h"

namespace {

// Joins the text and the returned count, so one comparison checks both. The count includes the
// terminating NUL: "Linux" gives "Linux/6".
std::string kernel_string(Vantrel::Platform::MachineFacts& facts, int id, size_t capacity = 1023) {
  std::string buffer(capacity, '\0');
  const long n = facts.kernel_string(id, buffer.data(), capacity);
  if (n < 0) return "<error>";
  return std::string(buffer.c_str()) + "/" + std::to_string(n);
}

TEST(LinuxMachineFactsTest, ReadsAPreparedTree) {
  VantrelTest::TempDir root;
  root.write("proc/sys/kernel/ostype", "Linux\n");
  root.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  root.write("proc/sys/kernel/hostname", "build-box\n");
  root.write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  root.write("etc/machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's Laptop\"\n");
  root.write("proc/self/status", "Name:\tagent\nState:\tR\nTracerPid:\t4242\nUid:\t0\n");
  Vantrel::Platform::LinuxMachineFacts facts(root.path().string());

  EXPECT_EQ(kernel_string(facts, Vantrel::Platform::MachineFacts::kOSType), "Linux/6");
  EXPECT_EQ(kernel_string(facts, Vantrel::Platform::MachineFacts::kOSRelease), "6.1.0-18-amd64/15");
  EXPECT_EQ(kernel_string(facts, Vantrel::Platform::MachineFacts::kHostName), "build-box/10");
  // "build-box" needs 9 characters plus the NUL, so a capacity of 9 must fail rather than
  // truncate.
  EXPECT_EQ(kernel_string(facts, Vantrel::Platform::MachineFacts::kHostName, 9), "<error>");
  EXPECT_EQ(kernel_string(facts, 77), "<error>");
  EXPECT_EQ(facts.platform_uuid(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(facts.localized_host_name(), "Ann's Laptop");
  EXPECT_EQ(facts.being_traced(), true);

  // The same object must see the rewritten files, so these facts cannot be cached from the first
  // call.
  root.write("proc/self/status", "Name:\tagent\nTracerPid:\t0\n");
  EXPECT_EQ(facts.being_traced(), false);
  root.write("etc/machine-id", "short\n");
  EXPECT_EQ(facts.platform_uuid(), std::nullopt);
}

TEST(LinuxMachineFactsTest, MissingFilesAreAbsentFacts) {
  VantrelTest::TempDir root;
  Vantrel::Platform::LinuxMachineFacts facts(root.path().string());
  EXPECT_EQ(kernel_string(facts, Vantrel::Platform::MachineFacts::kOSType), "<error>");
  EXPECT_EQ(facts.platform_uuid(), std::nullopt);
  EXPECT_EQ(facts.localized_host_name(), "");
  // Unknown is kept apart from false, which means a status file was read and showed tracer 0.
  EXPECT_EQ(facts.being_traced(), std::nullopt);
}

TEST(LinuxMachineFactsTest, HostSystemAnswers) {
  Vantrel::Platform::LinuxMachineFacts facts;
  EXPECT_EQ(facts.being_traced(), false);  // tests do not run under a debugger
  EXPECT_GE(facts.processor_count(), 1);
  EXPECT_FALSE(facts.hardware_name().empty());
  // Linux limits a thread name to 16 bytes with its NUL, so 15 characters fit and 16 do not.
  EXPECT_TRUE(Vantrel::Platform::set_current_thread_name("fifteen-chars-x"));
  EXPECT_FALSE(Vantrel::Platform::set_current_thread_name("sixteen-chars-xx"));
}

}  // namespace
