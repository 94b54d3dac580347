/*
 * Builds the settings pane and runs it: user information with a log in/out button, option boxes, a
 * download cache limit and the bottom buttons. Clicks go to handlers that write the defaults, call
 * the delegate or log the change; the hub pushes the user, the login state and the cache size in
 * the other direction. The stepper holds the cache size that is sent, and the text field only
 * feeds it and mirrors it. Work put off through the scheduler checks a weak reference to alive_
 * before it touches the pane. setServices must run before the view is loaded, because loading
 * reads the defaults, the scheduler and the SDK through env_.
 */
#include "app/PreferencesViewController.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cctype>

#include "app/AppEnvironment.h"
#include "app/Images.h"
#include "app/VNTLabel.h"
#include "app/UserDefaults.h"
#include "app/VNTLogEvent.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ViewAdditions.h"

namespace Vantrel {
namespace {

// The pane's own key-value context: the shown user's picture.
const char kPreferencesAvatarContext = 0;
// Used both to register with the user and to recognise its notifications, so the two cannot drift
// apart.
inline constexpr const char* kAvatarKey = "avatar";

const QColor kPreferencesBackground(250, 250, 250);
const QColor kPreferencesBorder(151, 151, 151);
const QColor kOptionText(88, 88, 91);
inline constexpr const char* kEmailFontFamily = "Muli";
inline constexpr std::chrono::milliseconds kAnimationFrame{16};

// Layout of the pane (360 x 436) and of the user information in it.
inline constexpr int kPaneWidth = 360;
inline constexpr int kPaneHeight = 436;
inline constexpr int kUserInfoHeight = 100;
// QRect counts its last pixel as inside, so center().y() is 49 and bottom() is 79, not 50 and 80.
// The vertical positions of the button and the text lines are derived from these values.
inline constexpr QRect kAvatarFrame{20, 20, 60, 60};
inline constexpr int kTextX = 92;
inline constexpr int kNameHeight = 20;
inline constexpr int kEmailHeight = 18;
inline constexpr int kButtonMargin = 20;
inline constexpr QSize kLoginButtonSize{84, 20};
// Text beside the button (the name, an e-mail line without a name) ends before
// it; an e-mail line below the button takes the pane's width.
inline constexpr int kTextBesideButtonWidth = kPaneWidth - kButtonMargin - kLoginButtonSize.width() - 8 - kTextX;
// With the sizes above, text beside the button is 156 wide and ends at x = 248, 8 short of the
// button at 256. The full width is 248, which ends at 340 and leaves the same right margin as the
// button.
inline constexpr int kTextFullWidth = kPaneWidth - kButtonMargin - kTextX;


// A picture drawn as a circle (the avatar view's layer with a corner radius of
// half its width).
class AvatarView : public QLabel {
 public:
  using QLabel::QLabel;
  // The widget must ask for its own repaint here, since Qt does not know that a picture it keeps
  // itself has changed.
  void setImage(const QImage& image) {
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    // The clip has to be set before drawing, as it affects only what is painted after it. The
    // corners outside the circle stay unpainted and show the parent.
    p.setClipPath(circle);
    // The whole image is scaled to the view's square, whatever its proportions: a 120 x 60 picture
    // is squeezed to 60 x 60. A null image draws nothing.
    p.drawImage(QRectF(rect()), image_);
  }

 private:
  QImage image_;
};

// A field's whole-number value, read as far as it is a number ("250 MB" is 250,
// "abc" 0), saturating at the ends of the 64-bit range.
int64_t integerValueOf(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  size_t i = 0;
  bool negative = false;
  // At most one sign is read, and it is skipped either way. "-12" goes on with 12 and the negative
  // flag set, while "--12" stops at the second sign and gives 0.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t value = 0;
  // Reading ends at the first byte that is not a digit, so empty text gives 0. The cast matters
  // because isdigit is undefined for negative char values, which non-ASCII text can produce.
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    const int digit = s[i] - '0';
    // Tests before multiplying, because signed overflow is undefined. With value at
    // 922337203685477580, a digit 7 still fits and gives INT64_MAX, while an 8 returns the limit
    // for the sign.
    if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

QCheckBox* optionBox(const char* name, const char* title, QWidget* parent) {
  auto* box = new QCheckBox(QString(title), parent);
  box->setObjectName(name);
  box->setStyleSheet(QString("QCheckBox { color: %1; }").arg(kOptionText.name()));
  return box;
}

VNTButton* imageButton(const char* name, const char* image, const char* highlighted, QWidget* parent) {
  auto* b = new VNTButton(parent);
  b->setObjectName(name);
  b->setBackgroundColor(kPreferencesBackground);
  // The resting picture also sets the button's size. The device-independent size is used so that a
  // 40 pixel image with a pixel ratio of 2 makes a button 20 wide, not 40.
  const QPixmap rest = vnt_imageNamed(image);
  b->setDefaultImage(rest);
  b->setMouseOverImage(vnt_imageNamed(highlighted));
  b->setClickedImage(vnt_imageNamed(highlighted));
  b->resize(rest.deviceIndependentSize().toSize());
  return b;
}

}  // namespace

// Undoes what still points at the pane: the animation timer, whose callback captures this, and the
// registration with the user. Tasks already posted are not cancelled; they find alive_ gone and do
// nothing.
PreferencesViewController::~PreferencesViewController() {
  *alive_ = false;
  if (animation_) animation_->invalidate();
  // The user outlives the pane: its observation must not.
  stopObservingUser();
  delegate = nullptr;
}

// Keeps plain pointers and owns neither object, so env must stay valid for as long as the pane
// uses it. The popover may be null; uninstall checks for that.
void PreferencesViewController::setServices(AppEnvironment& env, Platform::Popover* popover) {
  env_ = &env;
  popover_ = popover;
}

void PreferencesViewController::post(std::function<void()> task) {
  // The task carries only a weak reference to alive_, so queueing it does not keep the pane's
  // marker alive. Once the pane has been destroyed, lock() fails and the task is dropped without
  // touching this.
  env_->scheduler->post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

// Creates the widgets as children of root_, wires them to their handlers and then sets the
// starting state. The order matters: several positions come from the measured size of a widget
// placed earlier, and the state calls at the end use the widgets directly.
QWidget* PreferencesViewController::loadView() {
  // 1. The root view.
  root_ = new VNTView;
  root_->setObjectName("preferences");
  root_->setFixedSize(kPaneWidth, kPaneHeight);
  root_->setBackgroundColor(kPreferencesBackground);
  root_->setBorderColor(kPreferencesBorder);
  root_->setBorderCornerRadius(0);
  root_->setBorderWidth(1);

  userInfoView_ = new QWidget(root_);
  userInfoView_->setObjectName("userInfoView");
  userInfoView_->setGeometry(0, 0, kPaneWidth, kUserInfoHeight);
  auto* avatar = new AvatarView(userInfoView_);
  avatarView_ = avatar;
  avatarView_->setObjectName("avatarView");
  avatarView_->setGeometry(kAvatarFrame);
  nameField_ = new QLabel(userInfoView_);
  nameField_->setObjectName("nameField");
  // Plain text keeps a name that contains markup, such as "<b>", as typed. QLabel's default would
  // detect it and render it as rich text.
  nameField_->setTextFormat(Qt::PlainText);
  QFont nameFont(kEmailFontFamily);
  nameFont.setPointSize(14);
  nameFont.setBold(true);
  nameField_->setFont(nameFont);
  emailField_ = new QLabel(userInfoView_);
  emailField_->setObjectName("emailField");
  emailField_->setTextFormat(Qt::PlainText);
  emailField_->setStyleSheet(QString("color: %1;").arg(kOptionText.name()));
  for (QLabel* l : {nameField_.data(), emailField_.data()}) l->setTextInteractionFlags(Qt::NoTextInteraction);
  // Each view gets its own effect, because Qt lets an effect belong to one widget at a time;
  // installing a shared one on the next widget would take it off the last. __showUserInfo keeps
  // the three at the same opacity.
  avatarAlpha_ = new QGraphicsOpacityEffect(avatarView_);
  nameAlpha_ = new QGraphicsOpacityEffect(nameField_);
  emailAlpha_ = new QGraphicsOpacityEffect(emailField_);
  avatarView_->setGraphicsEffect(avatarAlpha_);
  nameField_->setGraphicsEffect(nameAlpha_);
  emailField_->setGraphicsEffect(emailAlpha_);
  loginLogoutButton_ = new VNTButton(userInfoView_);
  loginLogoutButton_->setObjectName("loginLogoutButton");
  loginLogoutButton_->setBackgroundColor(kPreferencesBackground);
  loginLogoutButton_->resize(kLoginButtonSize);
  // Laid out for a user at first; loading shows the signed-out layout.
  loginLogoutButton_->move(kPaneWidth - kLoginButtonSize.width() - kButtonMargin,
                           kAvatarFrame.center().y() - kLoginButtonSize.height() / 2);
  loginLogoutButton_->action = [this](VNTButton&) { logInOrOut(); };
  __setConstraintsForNoName(false);

  auto* separator = new QWidget(root_);
  separator->setGeometry(20, kUserInfoHeight, kPaneWidth - 40, 1);
  separator->setStyleSheet(QString("background-color: rgb(220,220,220);"));

  // 2. The options.
  controlsView_ = new QWidget(root_);
  controlsView_->setObjectName("controlsView");
  controlsView_->setGeometry(0, kUserInfoHeight + 12, kPaneWidth, 150);
  showNotificationsCheckBox_ = optionBox("showNotificationsCheckBox", "Show notifications", controlsView_);
  launchAtStartupCheckBox_ = optionBox("launchAtStartupCheckBox", "Launch Vantrel at startup", controlsView_);
  autoOpenCheckBox_ = optionBox("autoOpenCheckBox", "Automatically open assets after downloading", controlsView_);
  downloadCacheSizeCheckBox_ = optionBox("downloadCacheSizeCheckBox", "Limit download cache size to:", controlsView_);
  int y = 4;
  for (QCheckBox* box : {showNotificationsCheckBox_.data(), launchAtStartupCheckBox_.data(), autoOpenCheckBox_.data(),
                         downloadCacheSizeCheckBox_.data()}) {
    // Sized to its title before use: the last box's right edge places the size field, the stepper
    // and the unit label. The boxes stand at y = 4, 34, 64 and 94.
    box->adjustSize();
    box->move(20, y);
    y += 30;
  }
  const QRect limitBox = downloadCacheSizeCheckBox_->geometry();
  downloadCacheSizeField_ = new QLineEdit(controlsView_);
  downloadCacheSizeField_->setObjectName("downloadCacheSizeField");
  downloadCacheSizeField_->setAlignment(Qt::AlignRight);
  downloadCacheSizeField_->setGeometry(limitBox.right() + 8, limitBox.center().y() - 11, 84, 22);
  // Clicked into, never tabbed into.
  downloadCacheSizeField_->setFocusPolicy(Qt::ClickFocus);
  stepper_ = new VNTStepper(controlsView_);
  stepper_->setObjectName("downloadCacheSizeStepper");
  // The range starts at 0 although smaller sizes than the minimum are not sent from here, so a
  // small size reported by the session can still be shown. __shownSizeAtLeastMinimum raises it
  // once the user changes something.
  stepper_->setRange(0, kMaximumDownloadCacheMegabytes);
  stepper_->setIncrement(kDownloadCacheStepMegabytes);
  stepper_->move(downloadCacheSizeField_->geometry().right() + 3, limitBox.center().y() - 11);
  auto* unit = new QLabel("MB", controlsView_);
  unit->setStyleSheet(QString("color: %1;").arg(kOptionText.name()));
  unit->adjustSize();
  unit->move(stepper_->geometry().right() + 6, limitBox.center().y() - unit->height() / 2);
  // clicked is emitted for the user's clicks but not for setChecked, so restoring or correcting a
  // box in code does not run its handler. With toggled, those calls would write the defaults and
  // notify the delegate again.
  QObject::connect(showNotificationsCheckBox_, &QCheckBox::clicked, root_, [this] { showNotifications(); });
  QObject::connect(launchAtStartupCheckBox_, &QCheckBox::clicked, root_, [this] { launchVantrelAtStartup(); });
  QObject::connect(autoOpenCheckBox_, &QCheckBox::clicked, root_, [this] { autoOpenAssets(); });
  QObject::connect(downloadCacheSizeCheckBox_, &QCheckBox::clicked, root_, [this] { limitDownloadCacheSize(); });
  // textEdited likewise leaves out setText, so writing the stepper's value into the field does not
  // come back here as typing. editingFinished comes with Return or when the field loses focus.
  QObject::connect(downloadCacheSizeField_, &QLineEdit::textEdited, root_, [this] { controlTextDidChange(); });
  QObject::connect(downloadCacheSizeField_, &QLineEdit::editingFinished, root_, [this] { controlTextDidEndEditing(); });
  stepper_->action = [this](VNTStepper&) { downloadCacheSizeStepper(); };

  // Version and the bottom buttons.
  versionLabel_ = new QLabel(root_);
  versionLabel_->setObjectName("versionLabel");
  versionLabel_->setStyleSheet(QString("color: %1;").arg(kPreferencesBorder.name()));
  uninstallButton_ = imageButton("uninstallButton", "preferences_uninstall_inactive", "preferences_uninstall_mouseover",
                                 root_);
  helpButton_ = imageButton("helpButton", "preferences_help_inactive", "preferences_help_active", root_);
  quitButton_ = imageButton("quitButton", "preferences_quit_inactive", "preferences_quit_active", root_);
  // The common centre line of the bottom buttons, at y = 412. Quit is placed first from the right
  // edge, since help takes its position from quit's left edge.
  const int bottom = kPaneHeight - 24;
  uninstallButton_->move(20, bottom - uninstallButton_->height() / 2);
  quitButton_->move(kPaneWidth - 20 - quitButton_->width(), bottom - quitButton_->height() / 2);
  helpButton_->move(quitButton_->x() - 12 - helpButton_->width(), bottom - helpButton_->height() / 2);
  uninstallButton_->action = [this](VNTButton&) { uninstall(); };
  helpButton_->action = [this](VNTButton&) { help(); };
  quitButton_->action = [this](VNTButton&) { quit(); };

  // 3.
  setLoggedIn(false);
  __showUserInfo(false);
  // Called outright because setLoggedIn updates the button only when the view counts as loaded,
  // and this is still the loading itself.
  __updateLoginLogoutButton();
  // 7.
  versionLabel_->setText(QString("Version: %1").arg(QString::fromStdString(env_->sdk->appVersion())));
  versionLabel_->adjustSize();
  versionLabel_->move(20, bottom - 40);
  // 8.
  __restoreStateFromUserDefaults();
  __updateAvatar();
  return root_;
}

// Sets the boxes from the stored defaults, except launch at startup, whose state comes from the
// delegate and is off without one. The cache controls start disabled until updateDownloadCacheSize
// enables them.
void PreferencesViewController::__restoreStateFromUserDefaults() {
  const UserDefaults& d = *env_->defaults;
  showNotificationsCheckBox_->setChecked(d.boolForKey(VNTUserDefaultsKeyShowNotifications));
  launchAtStartupCheckBox_->setChecked(delegate && delegate->willVantrelLaunchAtStartup());
  autoOpenCheckBox_->setChecked(d.boolForKey(VNTUserDefaultsKeyAutoOpenAssets));
  // Usable once the session has reported the cache size.
  downloadCacheSizeCheckBox_->setEnabled(false);
  post([this] { __enableDownloadCacheUI(false); });
}

void PreferencesViewController::setLoggedIn(bool loggedIn) {
  loggedIn_ = loggedIn;
  if (isViewLoaded()) __updateLoginLogoutButton();
}

// Sets all three pictures together so that hovering never shows the picture of the other state.
// Uninstalling is offered only while logged in.
void PreferencesViewController::__updateLoginLogoutButton() {
  const char* rest = loggedIn_ ? "preferences_log_out_inactive" : "preferences_log_in_inactive";
  const char* active = loggedIn_ ? "preferences_log_out_active" : "preferences_log_in_active";
  loginLogoutButton_->setDefaultImage(vnt_imageNamed(rest));
  loginLogoutButton_->setMouseOverImage(vnt_imageNamed(active));
  loginLogoutButton_->setClickedImage(vnt_imageNamed(active));
  uninstallButton_->setVisible(loggedIn_);
}

// Only passes the wish on. loggedIn_ stays as it is until the hub answers through setLoggedIn.
void PreferencesViewController::logInOrOut() {
  if (!delegate) return;
  if (loggedIn_) {
    delegate->preferencesViewControllerWantsLogOut(*this);
  } else {
    delegate->preferencesViewControllerWantsLogIn(*this);
  }
}

void PreferencesViewController::showNotifications() {
  const bool on = showNotificationsCheckBox_->isChecked();
  env_->defaults->setBool(VNTUserDefaultsKeyShowNotifications, on);
  VNTLogEvent::logOptionChanged(*env_->sdk, "Show Notifications", on);
}

void PreferencesViewController::autoOpenAssets() {
  const bool on = autoOpenCheckBox_->isChecked();
  env_->defaults->setBool(VNTUserDefaultsKeyAutoOpenAssets, on);
  VNTLogEvent::logOptionChanged(*env_->sdk, "Auto-open Assets", on);
}

void PreferencesViewController::launchVantrelAtStartup() {
  if (!delegate) return;
  // The wish is the opposite of the delegate's current state, not what the box shows: Qt has
  // already flipped the box before this handler runs.
  const bool wanted = !delegate->willVantrelLaunchAtStartup();
  delegate->preferencesViewControllerWantsVantrelLaunchedAtStartup(*this, wanted);
  // A change that did not take effect shows as unchanged.
  if (delegate) launchAtStartupCheckBox_->setChecked(delegate->willVantrelLaunchAtStartup());
  VNTLogEvent::logOptionChanged(*env_->sdk, "Launch at Startup", wanted);
}

// Stores the switch and tells the session. When turned on, the size goes out before the switch,
// raised to the minimum if it was below, so the limit does not start with an older size. When
// turned off, only the switch is sent.
void PreferencesViewController::limitDownloadCacheSize() {
  const bool limit = downloadCacheSizeCheckBox_->isChecked();
  post([this, limit] { __enableDownloadCacheUI(limit); });
  env_->defaults->setBool(VNTUserDefaultsKeyLimitDownloadCacheSize, limit);
  if (!delegate) return;
  // The session hears the switch both ways; on again, the size shown applies.
  if (limit) delegate->preferencesViewControllerDidSetDownloadCacheSize(*this, __shownSizeAtLeastMinimum() * kBytesPerMegabyte);
  if (delegate) delegate->preferencesViewControllerDidSetLimitDownloadCacheSize(*this, limit);
}

// Sets the box's tick and whether the field and stepper can be used, but not whether the box
// itself can be clicked; updateDownloadCacheSize does that.
void PreferencesViewController::__enableDownloadCacheUI(bool enable) {
  downloadCacheSizeCheckBox_->setChecked(enable);
  downloadCacheSizeField_->setEnabled(enable);
  stepper_->setEnabled(enable);
}

// The hub's report of the cache size is what unlocks the limit box. Whether the field and stepper
// follow depends on the stored switch, which is read when the task runs, so a change made in
// between counts.
void PreferencesViewController::updateDownloadCacheSize(int64_t bytes) {
  __updateDownloadCacheSize(bytes);
  post([this] {
    downloadCacheSizeCheckBox_->setEnabled(true);
    __enableDownloadCacheUI(env_->defaults->boolForKey(VNTUserDefaultsKeyLimitDownloadCacheSize));
  });
}

void PreferencesViewController::__updateDownloadCacheSize(int64_t bytes) {
  // Whole megabytes, truncated; nothing below 0 or beyond the stepper's end.
  const int64_t megabytes = std::clamp<int64_t>(bytes / kBytesPerMegabyte, 0, kMaximumDownloadCacheMegabytes);
  post([this, megabytes] {
    downloadCacheSizeField_->setText(QString::number(megabytes));
    stepper_->setIntegerValue(megabytes);
  });
}

void PreferencesViewController::__storeDownloadCacheSize() {
  if (delegate) delegate->preferencesViewControllerDidSetDownloadCacheSize(*this, stepper_->integerValue() * kBytesPerMegabyte);
}

// Brings stepper and field to the same value and returns it. It reads the stepper, not the field,
// so text that controlTextDidChange did not accept is replaced by the last accepted size.
int64_t PreferencesViewController::__shownSizeAtLeastMinimum() {
  const int64_t megabytes = std::max(stepper_->integerValue(), kMinimumDownloadCacheMegabytes);
  stepper_->setIntegerValue(megabytes);
  downloadCacheSizeField_->setText(QString::number(megabytes));
  return megabytes;
}

void PreferencesViewController::downloadCacheSizeStepper() {
  // A step below the smallest size lands on it: smaller sizes are never sent.
  __shownSizeAtLeastMinimum();
  __storeDownloadCacheSize();
}

void PreferencesViewController::controlTextDidChange() {
  const int64_t typed = integerValueOf(downloadCacheSizeField_->text());
  // Smaller numbers are left alone, since they are often just the beginning of a longer one, and
  // the field is not rewritten under the cursor. Typing "abc" reads as 0 and leaves the stepper as
  // it was.
  if (typed >= kMinimumDownloadCacheMegabytes) stepper_->setIntegerValue(typed);
}

// Settles what was typed: the accepted size goes back into the field and on to the delegate, in
// bytes. Clearing the field and leaving it therefore brings back the previous size.
void PreferencesViewController::controlTextDidEndEditing() {
  const int64_t megabytes = __shownSizeAtLeastMinimum();
  if (delegate) delegate->preferencesViewControllerDidSetDownloadCacheSize(*this, megabytes * kBytesPerMegabyte);
}

void PreferencesViewController::stopObservingUser() {
  // The same observer, key and context as in addObserver are given. The flag makes a second call
  // harmless, which matters because both the destructor and updateWithUser call this.
  if (user_ && observingUser_) user_->removeObserver(this, kAvatarKey, &kPreferencesAvatarContext);
  observingUser_ = false;
}

void PreferencesViewController::updateWithUser(const std::shared_ptr<Platform::VNTUser>& user) {
  // Must come before user_ is replaced, as the registration is removed through user_. Passing the
  // same user again thus ends with one registration, not two.
  stopObservingUser();
  user_ = user;
  // Loads the view on demand, since the code below writes to its widgets. Loading starts the move
  // to the signed-out layout, which __showUserInfo then replaces.
  if (!isViewLoaded()) view();
  __showUserInfo(user != nullptr);
  if (!user) {
    nameField_->clear();
    emailField_->clear();
    __updateAvatar();
    return;
  }
  user->addObserver(this, kAvatarKey, Platform::KeyValueObservingOptionNone, &kPreferencesAvatarContext);
  observingUser_ = true;
  // Only when both names are empty does the e-mail take the name's place beside the avatar, in a
  // larger font. With one name given, that name stands alone, without a stray space.
  const bool noName = user->firstName.empty() && user->lastName.empty();
  QFont emailFont(kEmailFontFamily);
  if (noName) {
    __setConstraintsForNoName(true);
    nameField_->hide();
    emailFont.setPointSize(13);
  } else {
    __setConstraintsForNoName(false);
    nameField_->show();
    emailFont.setPointSize(12);
    const std::string name = !user->firstName.empty() && !user->lastName.empty()
                                 ? user->firstName + " " + user->lastName
                                 : (user->firstName.empty() ? user->lastName : user->firstName);
    // The geometry and, for the e-mail, the font are set before the text is elided, because how
    // much fits depends on both.
    vnt_setElidedText(nameField_, QString::fromStdString(name), Qt::ElideMiddle, true);
  }
  emailField_->setFont(emailFont);
  vnt_setElidedText(emailField_, QString::fromStdString(user->email), Qt::ElideMiddle, true);
  __updateAvatar();
}

void PreferencesViewController::observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                                                       const Platform::KeyValueChange&, const void* context) {
  // The context is compared by address, so its value of 0 means nothing. Checking the object as
  // well ignores a notification from a user who is no longer the one shown.
  if (context != &kPreferencesAvatarContext || keyPath != kAvatarKey || &object != user_.get()) return;
  __updateAvatar();
}

void PreferencesViewController::__updateAvatar() {
  if (user_ && !user_->avatar().isNull()) {
    shownAvatar_ = user_->avatar();
  } else {
    shownAvatar_ = vnt_imageNamed("blankAvatar").toImage();
  }
  // The cast holds because loadView puts an AvatarView here. It is needed since setImage is not
  // part of QLabel.
  static_cast<AvatarView*>(avatarView_.data())->setImage(shownAvatar_);
}

void PreferencesViewController::__setConstraintsForNoName(bool noName) {
  noNameLayout_ = noName;
  // With a name the e-mail stands at y = 80 - 4 - 18 = 58 and the name at 36. Without one it
  // stands at 49 - 3 - 8 = 38, level with the button, and so gets the narrower width.
  const int y = noName ? kAvatarFrame.center().y() - 3 - (kEmailHeight - 1) / 2  // beside the avatar's middle
                       : kAvatarFrame.bottom() + 1 - 4 - kEmailHeight;    // avatar bottom = e-mail bottom + 4
  emailField_->setGeometry(kTextX, y, noName ? kTextBesideButtonWidth : kTextFullWidth, kEmailHeight);
  nameField_->setGeometry(kTextX, y - kNameHeight - 2, kTextBesideButtonWidth, kNameHeight);
}

double PreferencesViewController::userInfoAlpha() const { return avatarAlpha_ ? avatarAlpha_->opacity() : 1.0; }

// Slides the button and fades the avatar and texts together. In the 360 wide pane the button goes
// to x = 256 beside a user, or to 138 in the centre when there is none.
void PreferencesViewController::__showUserInfo(bool show) {
  buttonCentred_ = !show;
  const int width = userInfoView_->width();
  const int x = show ? width - loginLogoutButton_->width() - kButtonMargin : width / 2 - loginLogoutButton_->width() / 2;
  // Starts from the present position and opacity rather than from the other layout's, so reversing
  // a running animation does not jump. Going from 256 to 138, the button is at 197 when t is 0.5.
  const int fromX = loginLogoutButton_->x();
  const double fromAlpha = avatarAlpha_->opacity();
  const double toAlpha = show ? 1.0 : 0.0;
  animate(kUserInfoAnimationDuration, [this, fromX, x, fromAlpha, toAlpha](double t) {
    loginLogoutButton_->move(fromX + static_cast<int>((x - fromX) * t), loginLogoutButton_->y());
    const double alpha = fromAlpha + (toAlpha - fromAlpha) * t;
    for (QGraphicsOpacityEffect* e : {avatarAlpha_.data(), nameAlpha_.data(), emailAlpha_.data()}) e->setOpacity(alpha);
  });
}

// Steps `step` from 0 to 1 over `duration` on the scheduler's clock, 1 last;
// a new animation replaces one still running, which stops where it is.
void PreferencesViewController::animate(std::chrono::milliseconds duration, std::function<void(double)> step) {
  if (animation_) animation_->invalidate();
  const Platform::TimePoint start = env_->scheduler->now();
  animation_ = env_->scheduler->scheduleTimer(
      kAnimationFrame, true, [this, alive = std::weak_ptr<bool>(alive_), start, duration, step] {
        if (!alive.lock()) return;
        // Progress follows the clock, not the number of ticks, so late frames do not stretch the
        // animation. For a duration of 200 ms, t is 0.25 after 50 ms, and a tick at 210 ms is cut
        // to 1.
        const double t = std::min(1.0, std::chrono::duration<double>(env_->scheduler->now() - start) /
                                           std::chrono::duration<double>(duration));
        step(t);
        // Stops the repeating timer only after step has run with exactly 1, so the end position
        // and opacity are reached in full.
        if (t >= 1.0 && animation_) animation_->invalidate();
      });
}

// Asks first and acts in the callback when the alert is answered. uninstallAlert_ doubles as the
// mark that an alert is open, which is why the callback resets it.
void PreferencesViewController::uninstall() {
  if (uninstallAlert_) return;  // one alert at a time
  uninstallAlert_ = env_->makeModalWindow();
  Platform::vnt_setAlertContent(*uninstallAlert_, {"Uninstall All Products", "No", "Yes",
                                                   "Would you like to remove all installed products from Vantrel?"});
  // Lowered while the alert shows, so the alert is seen above it.
  const int level = popover_ ? popover_->level() : Platform::kPopUpMenuWindowLevel;
  if (popover_) popover_->setLevel(Platform::kFloatingWindowLevel);
  Platform::vnt_runAsyncModalSession(env_->scheduler, uninstallAlert_,
                                     [this, alive = std::weak_ptr<bool>(alive_), level](int response) {
                                       // Comes before any use of a member, because the pane may be
                                       // gone by the time the answer arrives.
                                       if (!alive.lock()) return;
                                       uninstallAlert_->close();
                                       uninstallAlert_->endModalSession();
                                       uninstallAlert_.reset();
                                       // Restores the level read before lowering, rather than a
                                       // fixed one, and does so before the delegate is told to
                                       // uninstall.
                                       if (popover_) popover_->setLevel(level);
                                       // The alternate button is "Yes". Any other response counts
                                       // as "No", so nothing is removed without that explicit
                                       // answer.
                                       if (response == Platform::kAlertAlternateReturn) {
                                         if (delegate) delegate->preferencesViewControllerWantsUninstallAll(*this);
                                         VNTLogEvent::logButtonClicked(*env_->sdk, "Uninstall All (YES)");
                                       } else {
                                         VNTLogEvent::logButtonClicked(*env_->sdk, "Uninstall All (NO)");
                                       }
                                     });
}

void PreferencesViewController::help() {
  if (delegate) delegate->preferencesViewControllerWantsHelp(*this);
  VNTLogEvent::logButtonClicked(*env_->sdk, "Help");
}

void PreferencesViewController::quit() {
  if (delegate) delegate->preferencesViewControllerWantsQuit(*this);
}

}  // namespace Vantrel
