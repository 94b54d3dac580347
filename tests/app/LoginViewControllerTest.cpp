/*
 * Drives the sign-in pane and the verification code pane against a simulated SDK and checks what
 * the user sees, what the delegate hears and what is saved. A scenario in JSON defines the
 * accounts and failures, and a fixture builds both panes around it with one shared recorder as
 * their delegate. Answers arrive when the manual scheduler runs, so a test acts, calls
 * runPending() and then looks. Values that the silent attempt should find must be stored before
 * load(), because that is when it happens.
 */
#include "app/LoginViewController.h"

#include <gtest/gtest.h>

#include "app/LoginMfaViewController.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/Ink.h"

namespace {

using namespace Vantrel;
using Platform::VNTUserSession;

// Keeps passwords in a map, so the tests never touch the system keychain. Saving cannot fail here,
// and loading an unknown account gives nullopt, not an empty string.
class MemoryKeychain : public Platform::Keychain {
 public:
  bool savePassword(const std::string& account, const std::string& p) override {
    store[account] = p;
    return true;
  }
  std::optional<std::string> loadPassword(const std::string& account) override {
    auto it = store.find(account);
    return it == store.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void deletePassword(const std::string& account) override { store.erase(account); }
  std::map<std::string, std::string> store;
};

// Serves as delegate of both panes and writes their calls into one list, so the order across the
// panes can be checked. The two didLoginWithSession overloads differ by the bool: the sign-in pane
// passes it, the code pane does not. "didLogin:YES" marks a session from the silent attempt,
// "didLogin:NO" one from the user's click.
struct Recorder : LoginViewControllerDelegate, LoginMfaViewControllerDelegate {
  void didLoginWithSession(std::shared_ptr<VNTUserSession> s, bool bypassed) override {
    calls.push_back(bypassed ? "didLogin:YES" : "didLogin:NO");
    session = std::move(s);
  }
  void loginWithVerifier(std::shared_ptr<Platform::VNTLoginVerifier> v) override {
    calls.push_back("loginWithVerifier");
    verifier = std::move(v);
  }
  void currentVersionIsUnsupported() override { calls.push_back("unsupported"); }
  void didLoginWithSession(std::shared_ptr<VNTUserSession> s) override {
    calls.push_back("didLoginAfterCode");
    session = std::move(s);
  }
  void cancelMfa(LoginMfaViewController&) override { calls.push_back("cancelMfa"); }
  std::vector<std::string> calls;
  std::shared_ptr<VNTUserSession> session;
  std::shared_ptr<Platform::VNTLoginVerifier> verifier;
};

// The spaces around " pass word " are part of the password: a pane that trimmed it would be
// refused. The account with an mfa_code needs the second step before there is a session.
inline constexpr const char* kScenario = R"({"accounts": [
  {"email": "plain@vantrel.test", "password": " pass word ", "user": {"identifier": "u1", "name": "Plain"}},
  {"email": "mfa@vantrel.test", "password": "pw", "mfa_code": "123456", "user": {"identifier": "u2"}}]})";

// The sign-in pane on the SDK stand-in, with a manual clock.
struct Fixture {
  explicit Fixture(const char* scenario = kScenario) {
    std::string error;
    sdk = std::make_shared<Platform::SimulatedSDK>(t.scheduler, *Platform::parseScenario(scenario, &error), keychain);
    // The simulated SDK has to be in the environment before the pane is built from it on the next
    // line; otherwise the pane would be made with the environment's previous SDK.
    t.env.sdk = sdk;
    login = std::make_unique<LoginViewController>(t.env);
    login->delegate = &recorder;
    mfa.delegate = &recorder;
  }
  // After this call the silent attempt is over, so whatever a test sees next comes from its own
  // action.
  void load() {
    login->view();
    mfa.view();
    t.scheduler->runPending();  // the silent attempt from the saved values
    t.scheduler->runPending();  // and its answer
  }
  // Types both values and signs in as a click would. One runPending() is enough here, since
  // signIn() sends the request directly and just the answer is waiting.
  void attempt(const std::string& email, const std::string& password) {
    login->emailField()->setText(QString::fromStdString(email));
    login->passwordField()->setText(QString::fromStdString(password));
    login->signIn();
    t.scheduler->runPending();
  }
  // A hidden label counts as no error, even if an old text is still in it.
  std::string error() const { return login->errorLabel()->isHidden() ? "" : login->errorLabel()->text().toStdString(); }

  VantrelTest::AppTestEnvironment t;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<Platform::SimulatedSDK> sdk;
  // Declared before the two panes, which hold its address, so it is destroyed after them.
  Recorder recorder;
  std::unique_ptr<LoginViewController> login;
  LoginMfaViewController mfa;
};

TEST(LoginViewControllerTest, UserAttempts) {
  // An empty told list means that the delegate hears nothing and the pane deals with the outcome
  // itself. nullopt in the saved columns means that nothing may be stored, which differs from
  // storing an empty string.
  struct Case {
    const char* name;
    std::string email, password;
    std::vector<std::string> told;
    std::string error;
    bool forgotShown;
    bool emailTinted, passwordTinted;
    std::optional<std::string> savedEmail, savedPassword;
  } cases[] = {
      {"e-mail trimmed, password as typed", " plain@vantrel.test \n", " pass word ", {"didLogin:NO"}, "", false,
       false, false, "plain@vantrel.test", " pass word "},
      {"empty e-mail", "  ", "x", {}, "Enter your email.", false, true, false, std::nullopt, std::nullopt},
      {"empty password", "plain@vantrel.test", "", {}, "Enter your password.", false, false, true, std::nullopt,
       std::nullopt},
      {"wrong password", "plain@vantrel.test", "pass word", {}, "The e-mail address or password is not valid.", true,
       false, false, std::nullopt, std::nullopt},
      {"second factor", "mfa@vantrel.test", "pw", {"loginWithVerifier"}, "", false, false, false, "mfa@vantrel.test",
       "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.load();
    f.attempt(c.email, c.password);
    EXPECT_EQ(f.recorder.calls, c.told);
    EXPECT_EQ(f.error(), c.error);
    EXPECT_EQ(!f.login->forgotPasswordButton()->isHidden(), c.forgotShown);
    EXPECT_EQ(fieldIsTinted(f.login->emailField()), c.emailTinted);
    EXPECT_EQ(fieldIsTinted(f.login->passwordField()), c.passwordTinted);
    // Values are saved once the server has accepted the password. That includes the second-factor
    // account, whose code has not been entered yet, while a refused password or an empty field
    // leaves both stores untouched.
    EXPECT_EQ(f.t.env.defaults->stringForKey(kEmailDefaultsKey), c.savedEmail);
    EXPECT_EQ(f.sdk->loadPassword(), c.savedPassword);
    // The button must be usable again after every outcome, including the two where an empty field
    // stops the attempt; otherwise the user could not correct the input.
    EXPECT_TRUE(f.login->signInButton()->isEnabled());
  }
}

TEST(LoginViewControllerTest, ForgotLinkFollowsTheLastResultAndTintsClearOnEditing) {
  Fixture f;
  f.load();
  f.attempt("plain@vantrel.test", "bad");
  // The repeated failure checks that the link stays: a pane that toggled it would hide it the
  // second time.
  f.attempt("plain@vantrel.test", "bad");
  EXPECT_FALSE(f.login->forgotPasswordButton()->isHidden());
  f.attempt("plain@vantrel.test", " pass word ");
  EXPECT_TRUE(f.login->forgotPasswordButton()->isHidden());

  // The empty e-mail tints the field. Starting to edit is enough to clear the tint; no new text or
  // attempt is needed.
  f.attempt("", "x");
  ASSERT_TRUE(fieldIsTinted(f.login->emailField()));
  f.login->controlTextDidBeginEditing(f.login->emailField());
  EXPECT_FALSE(fieldIsTinted(f.login->emailField()));

  f.login->forgotPassword();
  EXPECT_EQ(f.t.workspace->openedURLs, std::vector<std::string>{"https://vantrel.io/reset-password"});
}

TEST(LoginViewControllerTest, UnsupportedClientTellsTheDelegate) {
  // The e-mail and password are correct, so the refusal can come from the version alone. The
  // delegate is told and the pane shows the text as well.
  Fixture f(R"({"accounts": [{"email": "a@b.test", "password": "p"}], "version": {"unsupported": true}})");
  f.load();
  f.attempt("a@b.test", "p");
  EXPECT_EQ(f.recorder.calls, std::vector<std::string>{"unsupported"});
  EXPECT_EQ(f.error(), "This version of Vantrel is no longer supported. Please update.");
}

TEST(LoginViewControllerTest, SilentAttemptAtLoad) {
  // Each of these saved values must leave the error label empty, even the wrong password that
  // shows a message when the user signs in by hand. The second factor is silent too: no verifier
  // reaches the delegate before the user acts.
  struct Case {
    const char* name;
    std::optional<std::string> email, password;
    std::vector<std::string> told;
  } cases[] = {
      {"saved values sign in", "plain@vantrel.test", " pass word ", {"didLogin:YES"}},
      {"password without e-mail: nothing sent", std::nullopt, " pass word ", {}},
      {"wrong saved password: silent", "plain@vantrel.test", "old", {}},
      {"second factor: the pane stays", "mfa@vantrel.test", "pw", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.email) f.t.env.defaults->setString(kEmailDefaultsKey, *c.email);
    if (c.password) f.sdk->savePassword(*c.password);
    f.load();
    EXPECT_EQ(f.recorder.calls, c.told);
    EXPECT_EQ(f.error(), "");
    // The saved password fills the field even if there is no e-mail to send it with, or the server
    // refused it.
    EXPECT_EQ(f.login->passwordField()->text().toStdString(), c.password.value_or(""));
  }
  // The user's own click then leads to the code step.
  Fixture f;
  f.t.env.defaults->setString(kEmailDefaultsKey, "mfa@vantrel.test");
  f.sdk->savePassword("pw");
  f.load();
  // Nothing is typed here: the click uses the values that loading put into the fields, and now the
  // verifier is handed over.
  f.login->signIn();
  f.t.scheduler->runPending();
  EXPECT_EQ(f.recorder.calls, std::vector<std::string>{"loginWithVerifier"});
}

TEST(LoginViewControllerTest, EnvironmentIsAppliedAndSavedAtEveryAttempt) {
  Fixture f;
  // Stored before load(), which selects the matching entry. The list stays hidden, yet its
  // selection counts at sign-in.
  f.t.env.defaults->setPersistentDomainString(kEnvironmentDefaultsKey, "staging.vantrel.io");
  f.load();
  EXPECT_TRUE(f.login->environmentButton()->isHidden());
  EXPECT_EQ(f.login->environmentButton()->currentText().toStdString(), "staging.vantrel.io");
  // Changes the selection without signing in. The checks after the attempt show that signing in
  // applies "dev.vantrel.io" to the SDK and replaces the stored "staging.vantrel.io".
  f.login->environmentButton()->setCurrentIndex(2);
  f.attempt("plain@vantrel.test", " pass word ");
  EXPECT_EQ(f.sdk->currentEnvironment().domainName, "dev.vantrel.io");
  EXPECT_EQ(f.t.env.defaults->persistentDomainString(kEnvironmentDefaultsKey), "dev.vantrel.io");

  // All three modifiers together reveal the list. Letting go of Meta alone, in the next call,
  // hides it again.
  f.login->responderViewFlagsChanged(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  EXPECT_FALSE(f.login->environmentButton()->isHidden());
  f.login->responderViewFlagsChanged(Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(f.login->environmentButton()->isHidden());
  f.login->toggleEnvironmentPopUp();
  EXPECT_FALSE(f.login->environmentButton()->isHidden());
}

TEST(LoginViewControllerTest, VerificationCodeStep) {
  Fixture f;
  f.load();
  f.attempt("mfa@vantrel.test", "pw");
  ASSERT_TRUE(f.recorder.verifier);
  f.mfa.setLoginVerifier(f.recorder.verifier);
  // Drops "loginWithVerifier", so the comparisons below see just the calls of the code step.
  f.recorder.calls.clear();

  // A wrong code keeps the verifier; the cancel button hides while a code is checked.
  f.mfa.mfaCodeField()->setText("000000");
  f.mfa.signIn();
  // Checked before the scheduler runs, while the answer is still outstanding. Afterwards the
  // button must be back, or a wrong code would leave the user with no way out.
  EXPECT_TRUE(f.mfa.cancelButton()->isHidden());
  f.t.scheduler->runPending();
  EXPECT_FALSE(f.mfa.cancelButton()->isHidden());
  EXPECT_EQ(f.mfa.errorLabel()->text().toStdString(), "The verification code is not valid.");
  // The same verifier must still be there, because the next attempt with "123456" goes through it
  // without a new sign-in.
  EXPECT_EQ(f.mfa.loginVerifier(), f.recorder.verifier);
  EXPECT_TRUE(f.recorder.calls.empty());

  f.mfa.mfaCodeField()->setText("123456");
  f.mfa.signIn();
  f.t.scheduler->runPending();
  EXPECT_EQ(f.recorder.calls, std::vector<std::string>{"didLoginAfterCode"});
  ASSERT_TRUE(f.recorder.session);
  EXPECT_EQ(f.recorder.session->userID(), "u2");
  EXPECT_FALSE(f.mfa.loginVerifier());
  EXPECT_TRUE(f.mfa.mfaCodeField()->text().isEmpty());

  // Cancelling releases the verifier and tells the delegate once.
  f.mfa.setLoginVerifier(f.recorder.verifier);
  f.mfa.mfaCodeField()->setText("1");
  f.mfa.cancel();
  EXPECT_FALSE(f.mfa.loginVerifier());
  EXPECT_TRUE(f.mfa.mfaCodeField()->text().isEmpty());
  EXPECT_EQ(f.recorder.calls, (std::vector<std::string>{"didLoginAfterCode", "cancelMfa"}));
}

// Error texts come from the server: one that looks like markup is drawn as
// its characters on both panes (as markup "<i></i>" would draw nothing).
TEST(LoginViewControllerTest, ErrorTextsAreDrawnAsText) {
  // The wrong code below makes the verification fail, and the scenario supplies "<i></i>" as its
  // error text. The second fixture does the same for the sign-in request, since each pane has its
  // own label.
  Fixture f(R"({"accounts": [{"email": "mfa@vantrel.test", "password": "pw", "mfa_code": "123456"}],
      "failures": {"verify": "<i></i>"}})");
  f.load();
  f.attempt("mfa@vantrel.test", "pw");
  ASSERT_TRUE(f.recorder.verifier);
  f.mfa.setLoginVerifier(f.recorder.verifier);
  f.mfa.mfaCodeField()->setText("000000");
  f.mfa.signIn();
  f.t.scheduler->runPending();
  Fixture failing(R"({"accounts": [{"email": "a@vantrel.test", "password": "pw"}],
      "failures": {"sign_in": "<i></i>"}})");
  failing.load();
  failing.attempt("a@vantrel.test", "pw");
  for (QLabel* label : {f.mfa.errorLabel(), failing.login->errorLabel()}) {
    // The stored text is the same whether the label draws it as text or as markup, so this cannot
    // settle the question; the pixels below do.
    ASSERT_EQ(label->text().toStdString(), "<i></i>");
    label->resize(200, 30);
    // The error colour is light: ink is anything darker than the background.
    EXPECT_GT(VantrelTest::darkPixels(label->grab().toImage(), 200), 20) << "nothing drawn: the text was read as markup";
  }
}

}  // namespace
