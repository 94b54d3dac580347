/*
 * Drives the helper's dispatch with request dictionaries and checks the reply codes, the commands
 * started and their environments, without running a real program. The fixture builds a helper
 * environment on a fake platform; run() picks the operation from the request and performs it as a
 * given caller. A test scripts what the fake child process prints and how it ends, then reads the
 * recorded runs. Those runs add up over a test, so their indexes follow the order of the calls.
 */
#include "keldrin/HelperDispatch.h"

#include <gtest/gtest.h>

#include "keldrin/HelperProtocol.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace Vantrel::Keldrin {
namespace {

using Platform::ChildOutcome;

class HelperDispatchTest : public ::testing::Test {
 protected:
  HelperDispatchTest() {
    platform_.users->add_user({0, 0, "root", "/root"});
    platform_.users->add_user({1000, 1000, "ann", "/home/ann"});
    // The temporary folder is the one allowed root in these tests.
    env_.config.allowed_roots = {dir_.path().string()};
    env_.config.installer = "/usr/bin/dpkg";
  }

  // The request must name a known operation, because the result of the lookup is dereferenced. The
  // default caller is ann; a user id that was not added in the constructor stands for a caller
  // without an account entry.
  HelperReply run(const HelperDictionary& request, std::uint32_t uid = 1000) {
    auto operation = requested_operation(request);
    EXPECT_TRUE(operation);
    return run_operation(env_, *operation, request, Caller{42, uid, uid});
  }

  VantrelTest::TempDir dir_;
  Platform::FakeEnv platform_;  // before env_, which takes its services from it
  // Refers to the fake platform's own runner, so what a test scripts here is what the operations
  // run into.
  const std::shared_ptr<Platform::FakeChildProcessRunner>& runner_ = platform_.children;
  HelperEnvironment env_{platform_};
};

// The operation's name is stored last and replaces an entry under the same key in the extra
// values, which are taken by value and not changed for the caller.
HelperDictionary request(const char* name, HelperDictionary more = {}) {
  more[kVantrelHelperToolRequest] = std::string(name);
  return more;
}

TEST_F(HelperDispatchTest, RequestNamesMatchExactly) {
  struct Case {
    const char* name;
    HelperDictionary values;
    std::optional<HelperOperation> operation;
  };
  // The lookup compares whole names and types: a number under the request key, other letter case,
  // a longer name or an empty one all give no operation.
  const Case cases[] = {
      {"missing", {}, std::nullopt},
      {"not a string", {{kVantrelHelperToolRequest, std::int64_t{1}}}, std::nullopt},
      {"unknown", request("kVantrelHelperToolReboot"), std::nullopt},
      {"letter case", request("kvantrelhelpertoolmkdir"), std::nullopt},
      {"further characters", request("kVantrelHelperToolMkDirX"), std::nullopt},
      {"empty", request(""), std::nullopt},
      {"mkdir", request(kVantrelHelperToolMkDir), HelperOperation::kMkDir},
      {"execute uninstaller", request(kVantrelHelperToolExecuteUninstaller), HelperOperation::kExecuteUninstaller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requested_operation(c.values), c.operation);
  }
  // A progress query has to be answered while an install is still running, so the two fall on
  // different sides of this question.
  EXPECT_TRUE(answers_at_once(HelperOperation::kGetPercentCompleted));
  EXPECT_FALSE(answers_at_once(HelperOperation::kInstaller));
}

TEST_F(HelperDispatchTest, MissingOrBadArgumentsFailWithoutRunningAnything) {
  const std::string inside = (dir_.path() / "x").string();
  struct Case {
    const char* name;
    HelperDictionary values;
    std::int64_t code;
  };
  // The last two rows expect -2 where the others expect -1: the uninstall operations have a
  // failure code of their own. The forget request with a valid id fails because this test leaves
  // the pkgutil path unset, unlike CommandOutcomesBecomeReplyCodes.
  const Case cases[] = {
      {"mkdir without path", request(kVantrelHelperToolMkDir), -1},
      {"mkdir with path of another type",
       request(kVantrelHelperToolMkDir, {{kVantrelHelperToolSrcPath, std::int64_t{1}}}), -1},
      {"copy without destination", request(kVantrelHelperToolCopyFile, {{kVantrelHelperToolSrcPath, inside}}), -1},
      {"delete without path", request(kVantrelHelperToolDeleteFile), -1},
      {"chmod without path", request(kVantrelHelperToolChmod), -1},
      {"chown without group id",
       request(kVantrelHelperToolChown, {{kVantrelHelperToolSrcPath, inside}, {kVantrelHelperToolUserID, std::int64_t{0}}}),
       -1},
      {"progress without id", request(kVantrelHelperToolGetPercentCompleted), -1},
      {"install without package", request(kVantrelHelperToolInstaller), -1},
      {"install of a relative package",
       request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, std::string("-rf.pkg")}}), -1},
      {"install through ..",
       request(kVantrelHelperToolInstaller, {{kVantrelHelperToolPkgPath, std::string("/tmp/../etc/x.deb")}}), -1},
      {"forget without id", request(kVantrelHelperToolForgetPkg), -1},
      {"forget an option", request(kVantrelHelperToolForgetPkg, {{kVantrelHelperToolPkgID, std::string("-rf")}}), -1},
      {"forget with no receipt tool",
       request(kVantrelHelperToolForgetPkg, {{kVantrelHelperToolPkgID, std::string("com.vendor.pkg")}}), -1},
      {"vendor installer without path", request(kVantrelHelperToolBitRockInstaller), -1},
      {"uninstall without path", request(kVantrelHelperToolUninstall), -2},
      {"uninstaller without path", request(kVantrelHelperToolExecuteUninstaller), -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperReply reply = run(c.values);
    EXPECT_EQ(reply.code, c.code);
    HelperDictionary values = reply_values(reply);
    // A failed request answers with its error code and nothing else.
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(get_int64(values, kVantrelHelperToolErrorCode), c.code);
  }
  // Checked once after the loop, as the record covers all cases together: bad arguments must be
  // found before a child is started.
  EXPECT_TRUE(runner_->runs().empty());
}

TEST_F(HelperDispatchTest, InstallerRunsAsTheCallerWithAFreshEnvironment) {
  // The outcome carries a raw wait status: 256 is exit status 1 shifted left by 8 bits, and the
  // reply passes it on without decoding it.
  runner_->script({"status: plug-in: half-installed\n", "status: plug-in: unpacked\n", "noise\n"},
                  ChildOutcome{true, false, 256, 0});
  const std::string package = "/var/cache/a \"quoted\" plug-in.deb";
  HelperReply reply = run(request(kVantrelHelperToolInstaller,
                                  {{kVantrelHelperToolPkgPath, package}, {kVantrelHelperToolProgressGUID, std::string("g")}}));
  EXPECT_EQ(reply.code, 256);
  // The status lines for the package bring the fraction to 0.5, and the "noise" line does not
  // disturb it.
  EXPECT_EQ(env_.progress.fraction("g"), 0.5);  // kept until the reply is out
  ASSERT_TRUE(reply.after_reply);
  // The progress entry is dropped only by this step, which the caller runs once the reply is sent.
  // Dropping it earlier would leave a client that still asks for progress without an answer.
  reply.after_reply();
  EXPECT_FALSE(env_.progress.fraction("g"));

  HelperReply unknown_user = run(request(kVantrelHelperToolBitRockInstaller,
                                         {{kVantrelHelperToolBitRockInstallerPath, std::string("/opt/Vendor.app/")}}),
                                 4242);
  // No new script was set, so the fake runner ends this run with the same outcome as the first.
  EXPECT_EQ(unknown_user.code, 256);

  auto runs = runner_->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "/usr/bin/dpkg");
  // The package path, with its spaces and quotes, arrives as one argument; splitting or quoting it
  // on the way would change this list.
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"--status-fd", "1", "--install", package}));
  EXPECT_EQ(runs[0].environment, (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "USER=ann",
                                                           "LOGNAME=ann", "HOME=/home/ann", "LANG=C.UTF-8"}));
  // The path inside the bundle is joined without doubling the slash that the request's path ends
  // in.
  EXPECT_EQ(runs[1].program, "/opt/Vendor.app/Contents/MacOS/osx-x86_64");
  EXPECT_EQ(runs[1].arguments, (std::vector<std::string>{"--mode", "unattended"}));
  // For a user id with no entry the variables are present but empty, so nothing of another user's
  // is passed on.
  EXPECT_EQ(runs[1].environment, (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "USER=",
                                                           "LOGNAME=", "HOME=", "LANG=C.UTF-8"}));
}

TEST_F(HelperDispatchTest, CommandOutcomesBecomeReplyCodes) {
  env_.config.pkgutil = "/usr/local/libexec/pkgutil";
  // This style changes the command line of a package install, as the arguments of the last run
  // below show.
  env_.config.installer_style = InstallerStyle::kInstaller;
  struct Case {
    const char* name;
    ChildOutcome outcome;
    HelperDictionary values;
    std::int64_t code;
  };
  const HelperDictionary forget = request(kVantrelHelperToolForgetPkg, {{kVantrelHelperToolPkgID, std::string("com.vendor.pkg")}});
  const HelperDictionary uninstaller =
      request(kVantrelHelperToolExecuteUninstaller, {{kVantrelHelperToolUninstallerPath, std::string("/tmp/u.pkg")}});
  // The outcomes are written as whether the child started, whether it hit the time limit, its wait
  // status and the start error. A child that never started or ran out of time gives -1, whatever
  // its status says (9 in the killed case). The uninstaller replies -2 even when its child ends
  // with status 0.
  const Case cases[] = {
      {"exit status 1", {true, false, 256, 0}, forget, 256},
      {"success", {true, false, 0, 0}, forget, 0},
      {"could not start", {false, false, 0, ENOENT}, forget, -1},
      {"killed at the time limit", {true, true, 9, 0}, forget, -1},
      {"uninstaller that succeeds", {true, false, 0, 0}, uninstaller, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->script({}, c.outcome);
    EXPECT_EQ(run(c.values).code, c.code);
  }
  auto runs = runner_->runs();
  // The runner records the case that could not start as well, so all five are counted and the
  // uninstaller is the one at index 4.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"--forget", "com.vendor.pkg"}));
  // Entry 1 is USER, as the list begins with PATH. The same ann sends both requests, but
  // forgetting a package runs as root and the uninstaller runs as her.
  EXPECT_EQ(runs[0].environment[1], "USER=root");  // the helper's own, not the caller's
  EXPECT_EQ(runs[4].arguments, (std::vector<std::string>{"-verboseR", "-pkg", "/tmp/u.pkg", "-target", "/"}));
  EXPECT_EQ(runs[4].environment[1], "USER=ann");
}

}  // namespace
}  // namespace Vantrel::Keldrin
