/*
 * Plays the platform's side of the SDK from a JSON scenario: it answers sign-in, version,
 * workspace and licence calls from that data, and turns uploads and downloads into copies between
 * local folders. Callers' completions are mostly posted to the scheduler with the result worked
 * out beforehand. A transfer goes through enqueue, waits in sizing_ if its size must be measured
 * first, is listed by queueSized, started by runQueue and closed by transferEnded, which starts
 * the next. The shared state is jobs_: an entry with id 0 waits, and one with another id is with
 * the engine. Sessions are held weakly in sessions_, and enqueue accepts a session only if
 * makeSession has registered it there.
 */
#include "platform/sdk/SimulatedSDK.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <utility>

#include <QColor>
#include <QImage>
#include <QPainter>

#include "platform/bundle/Bundle.h"
#include "platform/sdk/linux/FolderWalk.h"
#include "platform/sdk/linux/ScenarioValues.h"
#include "base/BuiltInEnvironments.h"
#include "base/JsonText.h"

namespace Vantrel::Platform {

// The account carries an mfa_code, so signing in goes through SimulatedVerifier before a session
// is made. In w-1 the four members become five at 8000 ms and four again at 20000 ms. With uploads
// 2 and downloads 1, one upload and the download can run together, while the second upload waits
// for the first.
const char* const kDemoScenario = R"({
  "accounts": [{
    "email": "demo@vantrel.test", "password": "demo", "mfa_code": "123456",
    "user": {"identifier": "u-demo", "name": "Demo User"},
    "workspaces": [
      {"identifier": "w-1", "name": "Album sessions", "updated_hours_ago": 1,
       "members": [
         {"identifier": "u-demo", "first_name": "Demo", "last_name": "User", "role": 1, "picture": "#f2a33a"},
         {"identifier": "u-ada", "first_name": "Ada", "last_name": "Moreau", "role": 2, "picture": "#3498db",
          "picture_after_ms": 1500},
         {"identifier": "u-ben", "first_name": "Ben", "last_name": "Okafor", "role": 2, "picture": "#9b59b6",
          "picture_after_ms": 3000},
         {"identifier": "u-cleo", "first_name": "Cleo", "last_name": "Lind", "role": 2}],
       "member_changes": [
         {"after_ms": 8000, "join": {"identifier": "u-dev", "first_name": "Dev", "last_name": "Patel", "role": 2,
                                     "picture": "#2ecc71"}},
         {"after_ms": 20000, "leave": "u-cleo"}]},
      {"identifier": "w-2", "name": "Film score", "updated_hours_ago": 30,
       "members": [
         {"identifier": "u-esme", "first_name": "Esme", "last_name": "Rossi", "role": 1, "picture": "#e74c3c",
          "picture_after_ms": 1000},
         {"identifier": "u-demo", "first_name": "Demo", "last_name": "User", "role": 2, "picture": "#f2a33a"},
         {"identifier": "u-finn", "first_name": "Finn", "last_name": "Berg", "role": 2, "picture": "#1abc9c",
          "picture_after_ms": 2000}]}],
    "licenses": ["Reverb One", {"identifier": "sub-1",
      "product": {"name": "Synth One", "vendor": "Vantrel Labs",
                  "image_url": "https://cdn.vantrel.test/synth-one.png"},
      "subscription": {"manage_url": "https://vantrel.io/account/subscriptions/sub-1",
        "current_period_ends_at": "2027-06-30T12:00:00Z", "cancel_at_end_of_period": false,
        "payment_profile": {"payment_type": "credit_card", "expires_at": "2030-01-31T00:00:00Z"}}}],
    "installers": [
      {"id": "synth-one", "name": "Synth One.pkg", "publisher": "Vantrel Labs", "latest_version": "2.0",
       "installed_version": "1.0", "size": 157286400, "image": "synth-one.png"},
      {"id": "reverb-one", "name": "Reverb One", "publisher": "Vantrel Labs", "latest_version": "1.2",
       "installed_version": "1.2", "size": 24117248, "image": "reverb-one.png"},
      {"id": "drum-kit", "name": "Drum Kit", "publisher": "Hall Audio", "latest_version": "3.1", "new": true,
       "size": 52428800, "image": "drum-kit.png"},
      {"id": "piano-hall", "name": "Piano Hall", "publisher": "Hall Audio", "latest_version": "1.0",
       "size": 2147483648, "image": "piano-hall.png"}],
    "uploads": 2, "downloads": 1
  }],
  "marketplace": {"pictures": {"synth-one.png": "#e67e22", "reverb-one.png": "#16a085", "drum-kit.png": "#3498db",
                               "piano-hall.png": "#8e44ad"}},
  "version": {"latest": "2.0.0", "release_notes_url": "https://www.vantrel.test/release-notes"},
  "help_url": "https://help.vantrel.test/",
  "network_status": 2
})";

namespace {

// The first of "name.ext", "name (1).ext", ... beside `path` where nothing
// is, not even a link.
std::string freeName(const std::string& path) {
  const std::filesystem::path p(path);
  std::error_code ec;
  for (int n = 0; n < folderwalk::kMaxNumberedNames; ++n) {
    const auto candidate = p.parent_path() / folderwalk::numberedName(p.filename(), n);
    // Asking about the link itself makes a dangling link count as taken. A lookup that fails for
    // another reason than absence does not give not_found either, so a name that cannot be checked
    // is passed over.
    if (std::filesystem::symlink_status(candidate, ec).type() == std::filesystem::file_type::not_found)
      return candidate.string();
  }
  // Every numbered name was taken, so the caller gets the name it asked for. That is tolerable
  // because runQueue uses the result just to show a likely name, not to place the file.
  return path;
}

// All three password calls use this one entry, so the stored password is not kept per e-mail
// address.
inline constexpr const char* kKeychainAccount = "default";
inline constexpr int kMaxSimulatedTransfers = 1000;
// The bounds for maxWaitingURLDownloads: a tiny descriptor limit still leaves room for 16 waiting
// downloads, and a huge or unknown one does not allow more than 1024.
inline constexpr size_t kLeastWaitingURLDownloads = 16, kMostWaitingURLDownloads = 1024;
inline constexpr Json::ArrayIndex kMaxSimulatedMembers = 1000;  // per workspace, and member changes too
inline constexpr int64_t kMaxSimulatedDelayMs = 24LL * 3600 * 1000;
// Seeded transfers' files: a few seconds each at the simulated speed.
inline constexpr int64_t kSeedBytes = 8 << 20;
// A size given in the scenario is cut to 1 GiB, because seedFile really writes that many bytes to
// disk.
inline constexpr int64_t kMaxSeedBytes = int64_t(1) << 30;
inline constexpr const char* kSdkCategory = "SDKClient";
inline constexpr size_t kMaxScenarioBytes = 64u << 20;

using namespace scenario;
// Anything that is not an integer, a missing value included, counts as 0. With a maximum of 1000,
// -3 gives 0 and 5000 gives 1000, which bounds the loops that seed transfers.
int count(const Json::Value& v, int max) { return v.isInt() ? std::clamp(v.asInt(), 0, max) : 0; }
std::chrono::milliseconds delay(const Json::Value& v) {
  return std::chrono::milliseconds(v.isInt64() ? std::clamp<int64_t>(v.asInt64(), 0, kMaxSimulatedDelayMs) : 0);
}

// A member's simulated photo: a head and shoulders on the member's own colour.
QImage simulatedPicture(const QColor& colour) {
  QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Without this the painter would draw an outline around both shapes.
  p.setPen(Qt::NoPen);
  p.setBrush(colour.lighter(160));
  p.drawEllipse(QPointF(48, 37), 17, 17);
  // The shoulders span y 60 to 116 in an image 96 high, so the lower part of the ellipse is cut
  // off by the edge. Its centre is x 18 + 30 = 48, the same as the head's, which ends at y 54 and
  // so leaves a gap of 6.
  p.drawEllipse(QRectF(18, 60, 60, 56));
  return image;
}

// The role falls back to 0 when the scenario gives none or gives something that is not an integer.
std::shared_ptr<VNTUser> memberFrom(const Json::Value& m) {
  return std::make_shared<VNTUser>(str(member(m, "identifier")), str(member(m, "first_name")),
                                   str(member(m, "last_name")), str(member(m, "email")),
                                   member(m, "role").isInt() ? member(m, "role").asInt() : 0);
}

// The member's picture now, or after the scenario's delay; none without a valid colour.
void givePicture(Scheduler& scheduler, const std::shared_ptr<VNTUser>& user, const Json::Value& m) {
  const QColor colour(QString::fromStdString(str(member(m, "picture"))));
  if (!colour.isValid()) return;
  const auto after = delay(member(m, "picture_after_ms"));
  // With no delay the picture is set before the caller puts the user into a workspace, so the
  // member list is first shown with it.
  if (after.count() == 0) return user->setAvatar(simulatedPicture(colour));
  // The timer must not keep a member alive who has left in the meantime, hence the weak pointer.
  // The delay counts from this call: a member who joins at 8000 ms with picture_after_ms 1500 gets
  // the picture at about 9500 ms.
  scheduler.scheduleTimer(after, false, [weak = std::weak_ptr<VNTUser>(user), colour] {
    if (auto u = weak.lock()) u->setAvatar(simulatedPicture(colour));
  });
}

}  // namespace

// Each waiting URL download keeps a descriptor open, so their number is tied to a quarter of the
// process's soft limit, leaving the rest for other files. A limit of 1024 gives 256, one of 40
// gives 10 and is raised to 16, and one of 8192 gives 2048 and is cut to 1024.
size_t maxWaitingURLDownloads() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostWaitingURLDownloads;
  return std::clamp<size_t>(size_t(limit.rlim_cur / 4), kLeastWaitingURLDownloads, kMostWaitingURLDownloads);
}

// Returns the scenario only if its top level is a JSON object; `error` may be null. Text that
// parses but holds, say, an array may come without a parser message, and then the general one is
// used.
std::optional<Json::Value> parseScenario(const std::string& text, std::string* error) {
  JsonReading reading = read_json(text, JsonParseMode::Relaxed);
  if (!reading.ok || !reading.value.isObject()) {
    if (error) *error = reading.error.empty() ? "the scenario is not a JSON object" : reading.error;
    return std::nullopt;
  }
  // A member of a local variable is not moved on return by itself, so without std::move the whole
  // JSON tree would be copied.
  return std::move(reading.value);
}

std::optional<Json::Value> readScenarioFile(const std::string& path, std::string* error) {
  // Starts as Other so that a file that opens but cannot be read to its end, within
  // kMaxScenarioBytes, is not reported as "not a file".
  folderwalk::Refusal why = folderwalk::Refusal::Other;
  const folderwalk::Fd fd = folderwalk::openNamedFile(path, O_RDONLY, &why);
  std::string text;
  if (!fd || !folderwalk::readRest(fd.get(), text, kMaxScenarioBytes)) {
    if (error) *error = "cannot read " + path + (why == folderwalk::Refusal::NotAFile ? ": not a file" : "");
    return std::nullopt;
  }
  return parseScenario(text, error);
}

// Copies the built-in table into the SDK's own type. The constructor takes the first entry as the
// starting environment, so the table must not be empty and its order matters.
std::vector<VNTEnvironment> builtInEnvironments() {
  std::vector<VNTEnvironment> out;
  for (const BuiltInEnvironment& e : kBuiltInEnvironments) out.push_back({e.name, e.host, e.production});
  return out;
}

// The second-factor step of one sign-in.
class SimulatedVerifier : public VNTLoginVerifier {
 public:
  SimulatedVerifier(std::weak_ptr<SimulatedSDK> sdk, std::string email, std::string code)
      : sdk_(std::move(sdk)), email_(std::move(email)), code_(std::move(code)) {}
  // The code is compared now and only the outcome travels with the posted task. The task captures
  // no `this`, so the verifier may be released before it runs. A wrong code changes nothing here,
  // so the same verifier can be asked again.
  void verifyLoginWithCode(const std::string& code, bool,
                           std::function<void(std::shared_ptr<VNTUserSession>, std::optional<VNTError>)> completion)
      override {
    auto sdk = sdk_.lock();
    // With the SDK gone nothing is left to post to, and the completion is not called.
    if (!sdk) return;
    sdk->post([weak = sdk_, email = email_, ok = code == code_, completion = std::move(completion)] {
      auto s = weak.lock();
      if (!s || !completion) return;
      // A failure set in the scenario is reported before the code is looked at, so even a right
      // code can be made to fail.
      if (auto f = s->failure("verify")) return completion(nullptr, f);
      if (!ok) return completion(nullptr, VNTError{VNTWebErrorDomain, 401, "The verification code is not valid."});
      s->signedInEmail_ = email;
      completion(s->makeSession(email), std::nullopt);
    });
  }

 private:
  // The verifier is handed out to the application, so it must not keep the SDK alive.
  std::weak_ptr<SimulatedSDK> sdk_;
  std::string email_;
  std::string code_;
};

SimulatedSDK::SimulatedSDK(std::shared_ptr<Scheduler> scheduler, Json::Value scenario,
                           std::shared_ptr<Keychain> keychain, std::unique_ptr<TransferEngine> engine)
    : scheduler_(std::move(scheduler)),
      scenario_(std::move(scenario)),
      keychain_(std::move(keychain)),
      environment_(builtInEnvironments().front()) {
  engine_ = std::move(engine);
  // Must come before the reads below and before the marketplace gets the scenario. Later lookups
  // use scenario_["..."], which JsonCpp accepts on an object but not on an array or a string. An
  // empty object makes every setting fall back to its default.
  if (!scenario_.isObject()) scenario_ = Json::Value(Json::objectValue);
  marketplace_ = std::make_shared<SimulatedMarketplace>(scheduler_, scenario_);
  updaterBusy_ = flag(member(member(scenario_, "failures"), "updater_busy"));
  // The scenario's "transfer" settings apply to the built-in simulated engine alone; an engine
  // passed in is used as it is.
  if (!engine_) {
    SimulatedTransferOptions o;
    const Json::Value& t = member(scenario_, "transfer");
    // Zero or a negative speed is ignored and the default kept, and a larger one is cut to the
    // engine's maximum.
    if (member(t, "bytes_per_second").isInt64() && member(t, "bytes_per_second").asInt64() > 0) {
      o.bytesPerSecond =
          std::min(member(t, "bytes_per_second").asInt64(), SimulatedTransferOptions::kMaxBytesPerSecond);
    }
    if (member(t, "fail_after_bytes").isInt64()) o.failAfterBytes = member(t, "fail_after_bytes").asInt64();
    engine_ = makeSimulatedTransferEngine(scheduler_, o);
  }
}

SimulatedSDK::~SimulatedSDK() = default;

// A folder named in the scenario wins; otherwise it is "server" below the database location, or
// below the current folder when none is set. It is worked out on each call, so a later
// setDatabaseLocation moves it, while jobs already made keep the paths they were given.
std::string SimulatedSDK::serverFolder() const {
  const std::string configured = str(member(scenario_, "server_folder"));
  if (!configured.empty()) return configured;
  return (std::filesystem::path(databaseLocation_.empty() ? "." : databaseLocation_) / "server").string();
}

// Turns a plain reference into shared ownership by comparing addresses with the registered
// sessions. The result is null for a session that makeSession did not register or whose owners
// have let go of it, and callers must check for that.
std::shared_ptr<VNTUserSession> SimulatedSDK::sessionOf(VNTUserSession& session) {
  for (const auto& w : sessions_) {
    auto s = w.lock();
    if (s.get() == &session) return s;
  }
  return nullptr;
}

// The sessions are looked up when the posted task runs, so one that signs in before then is told
// too, and one that has ended or has no delegate is passed over.
void SimulatedSDK::tellDelegates(std::function<void(VNTUserSessionDelegate&)> call) {
  post([weak = weak_from_this(), call = std::move(call)] {
    auto self = weak.lock();
    if (!self) return;
    // Iterates over a copy because a delegate may act on the news, and makeSession removes and
    // adds entries in sessions_, which would invalidate a running loop.
    for (const auto& w : std::vector<std::weak_ptr<VNTUserSession>>(self->sessions_)) {
      auto s = w.lock();
      if (s && s->delegate) call(*s->delegate);
    }
  });
}

void SimulatedSDK::simulateClientKeyExpired() {
  tellDelegates([](VNTUserSessionDelegate& d) { d.clientKeyExpired(); });
}

void SimulatedSDK::simulateAgentLost() {
  tellDelegates([](VNTUserSessionDelegate& d) { d.ostrevanUnavailable(); });
}

// Each session with a delegate is asked, with its own copy of the completion. The validator passed
// along accepts a folder, also one reached through a link, and fills in the error only when the
// delegate supplies a place for it.
void SimulatedSDK::simulateFolderRequest(const std::string& message,
                                         VNTUserSessionDelegate::FolderCompletion completion) {
  tellDelegates([message, completion](VNTUserSessionDelegate& d) {
    d.getFolderURLFromUser(
        message, std::string(),
        [](const std::string& folder, VNTError* error) {
          if (std::filesystem::is_directory(folder)) return true;
          if (error) *error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "The folder does not exist."};
          return false;
        },
        completion);
  });
}

void SimulatedSDK::enqueue(VNTUserSession& session, bool upload, std::shared_ptr<VNTTransfer> transfer, Job job) {
  // Cleared first so that, when the session is not known, whenHandedOverListed does not report the
  // transfer of an earlier call.
  handedOver_.reset();
  auto shared = sessionOf(session);
  if (!shared) return;
  handedOver_ = transfer;
  job.session = shared;
  job.upload = upload;
  transfer->type = upload ? 1 : 2;
  std::error_code ec;
  // A download's source is a file of the server folder, never a link there
  // (sized as opened, when it was).
  const auto status =
      upload ? std::filesystem::status(job.source, ec) : std::filesystem::symlink_status(job.source, ec);
  // A job with an opened file is never a folder. For a download the status is that of the link
  // itself, so a link to a folder does not count as one.
  const bool folder = !job.opened && std::filesystem::is_directory(status);
  // True when something for the same session and direction is still being measured. Listing this
  // transfer at once would put it ahead of one handed over earlier.
  const bool behind = std::any_of(sizing_.begin(), sizing_.end(), [&](const Sizing& s) {
    return s.job.upload == upload && s.job.session.lock() == shared;
  });
  if (!folder && !behind) {
    struct stat st {};
    // The open file is measured through its descriptor, so the size belongs to the file that will
    // be copied even if the name has since come to mean another one.
    if (job.opened) {
      if (::fstat(job.opened->get(), &st) == 0) transfer->totalBytes = static_cast<int64_t>(st.st_size);
    } else if (const auto size = std::filesystem::file_size(job.source, ec);
               !ec && std::filesystem::is_regular_file(status)) {
      transfer->totalBytes = static_cast<int64_t>(size);
    }
    queueSized(std::move(transfer), std::move(job));
    return;
  }
  // A folder's size is added up off the main thread; it is listed once that
  // is known, and what comes after it into the same queue waits its turn so
  // the list keeps the order things were handed over in.
  sizing_.push_back(Sizing{transfer, std::move(job), std::nullopt});
  // A plain file that waits behind a folder is measured this way too. The answer finds its entry
  // by transfer and not by position, because entries may be added or removed in sizing_ while the
  // measuring runs.
  engine_->measure(sizing_.back().job.source,
                   [weak = weak_from_this(), t = std::weak_ptr<VNTTransfer>(transfer)](int64_t bytes) {
                     auto self = weak.lock();
                     auto tr = t.lock();
                     if (!self || !tr) return;
                     for (auto& s : self->sizing_)
                       if (s.transfer == tr && !s.bytes) {
                         // The first entry of this transfer without a size takes the answer, so if
                         // it were waiting twice each answer would fill a different entry.
                         s.bytes = bytes;
                         break;
                       }
                     self->queueSizedInOrder();
                   });
}

// Lists every transfer whose size is known and that has nothing unmeasured before it in its own
// queue. Take folder A and file B as uploads and file C as a download, with A still unknown: C is
// listed, B stays behind A, and both follow in that order once A's size arrives.
void SimulatedSDK::queueSizedInOrder() {
  // One whose size is not in yet holds up those after it in its own queue
  // only. Observers told of a listing may hand over more: look again each time.
  for (bool found = true; found;) {
    found = false;
    // Rebuilt on each pass, since the pass before may have listed the entry that held a queue up.
    std::vector<std::pair<std::shared_ptr<VNTUserSession>, bool>> held;
    for (auto it = sizing_.begin(); it != sizing_.end(); ++it) {
      // A queue is a session and a direction. Sessions that have ended all give null here and so
      // share one key per direction; queueSized drops their transfers.
      auto queue = std::make_pair(it->job.session.lock(), it->job.upload);
      if (!it->bytes || std::find(held.begin(), held.end(), queue) != held.end()) {
        held.push_back(std::move(queue));
        continue;
      }
      // Taken out of sizing_ before it is listed, because observers told by queueSized may call
      // enqueue and change the vector. For the same reason the loop is left afterwards and started
      // again from the front.
      Sizing ready = std::move(*it);
      sizing_.erase(it);
      // A negative size means there is no usable result, and the transfer keeps the total it had.
      if (*ready.bytes >= 0) ready.transfer->totalBytes = *ready.bytes;
      queueSized(std::move(ready.transfer), std::move(ready.job));
      found = true;
      break;
    }
  }
  // Those waiting for one transfer: told once it has left sizing_.
  std::vector<std::pair<std::shared_ptr<VNTTransfer>, std::function<void(std::shared_ptr<VNTTransfer>)>>> ready;
  for (auto it = whenOneListed_.begin(); it != whenOneListed_.end();) {
    auto t = it->first.lock();
    if (t && std::any_of(sizing_.begin(), sizing_.end(), [&](const Sizing& s) { return s.transfer == t; })) {
      ++it;
      continue;
    }
    // Also reached when the transfer no longer exists; its callback is then given null.
    ready.emplace_back(std::move(t), std::move(it->second));
    it = whenOneListed_.erase(it);
  }
  // Called after the loop over whenOneListed_ has ended, so a callback may register another one
  // without disturbing the iteration.
  for (auto& [t, f] : ready) f(std::move(t));
  if (!sizing_.empty()) return;
  // The list is emptied before the calls, so a callback that registers again waits for the next
  // round and is not run in this one.
  auto waiting = std::move(whenListed_);
  whenListed_.clear();
  for (auto& f : waiting) f();
}

// Meant to be called right after a transfer was handed over, as it refers to the latest one. It
// calls back at once if that transfer is not being measured, with null if it was refused or is
// gone, and otherwise when queueSizedInOrder has listed it.
void SimulatedSDK::whenHandedOverListed(std::function<void(std::shared_ptr<VNTTransfer>)> listed) {
  auto t = handedOver_.lock();
  if (t && std::any_of(sizing_.begin(), sizing_.end(), [&](const Sizing& s) { return s.transfer == t; })) {
    whenOneListed_.emplace_back(t, std::move(listed));
    return;
  }
  listed(std::move(t));
}

// A false result means nothing is waiting and the callback was dropped, so the caller must carry
// on by itself. Since sizing_ holds both directions, downloads still being measured delay the
// callback as well.
bool SimulatedSDK::whenUploadsListed(std::function<void()> listed) {
  if (sizing_.empty()) return false;
  whenListed_.push_back(std::move(listed));
  return true;
}

void SimulatedSDK::queueSized(std::shared_ptr<VNTTransfer> transfer, Job job) {
  // The session ended while its transfer was being measured, so there is no queue left to list it
  // in.
  auto shared = job.session.lock();
  if (!shared) return;
  // Pausing or cancelling through the transfer object reaches this SDK by way of this pointer.
  transfer->actions = std::static_pointer_cast<VNTTransferActions>(shared_from_this());
  const bool upload = job.upload;
  // The job is recorded before the list is set, so an observer that pauses or cancels the new
  // transfer straight away finds it.
  jobs_[transfer] = job;
  auto& queue = upload ? *shared->uploader() : *shared->downloader();
  VNTTransferList list = queue.transfers();
  list.push_back(std::move(transfer));
  queue.setTransfers(std::move(list));
  runQueue(shared, upload);
}

// One transfer at a time per queue: the first waiting one becomes current.
void SimulatedSDK::runQueue(const std::shared_ptr<VNTUserSession>& session, bool upload) {
  auto& queue = upload ? *session->uploader() : *session->downloader();
  // A current transfer that nothing runs (a listed one without a job) holds nothing up.
  if (queue.currentTransfer() && !jobs_.count(queue.currentTransfer())) queue.setCurrentTransfer(nullptr);
  // While the session as a whole is paused nothing new starts; pauseAllTransfers calls this again
  // on resuming.
  if (queue.currentTransfer() || session->transfersPaused()) return;
  for (const auto& t : queue.transfers()) {
    auto it = jobs_.find(t);
    // Waiting ones only; one paused by itself waits until resumed.
    if (it == jobs_.end() || it->second.id != 0 || t->paused()) continue;
    std::weak_ptr<SimulatedSDK> weak = weak_from_this();
    std::weak_ptr<VNTTransfer> wt = t;
    std::weak_ptr<VNTTransferQueue> wq = upload ? session->uploader() : session->downloader();
    // A download that keeps what is there shows the name it is likely to
    // get; the engine takes the name that is free when the copy is whole.
    if (it->second.destination.keepExisting) t->fileURL = freeName(it->second.destination.path);
    // Every download comes from the server folder: its file is read from there only.
    const std::filesystem::path source(it->second.source);
    // The engine reads its own copy of a file opened for the request: this
    // one is no longer needed.
    const auto opened = std::exchange(it->second.opened, nullptr);
    // The id marks the job as running, and 0 is kept for waiting ones, so the engine's ids must
    // not be 0. An upload is named by its full path, a download by its folder and a name inside
    // it, with the opened file if there is one. The callbacks hold weak pointers, so a running
    // copy keeps neither SDK, transfer nor queue alive.
    it->second.id = engine_->start(
        upload ? TransferSource(it->second.source)
               : TransferSource(source.parent_path().string(), source.filename().string(), opened),
        it->second.destination,
        [wt, wq](int64_t done, int64_t total, double rate) {
          auto tr = wt.lock();
          auto q = wq.lock();
          if (!tr || !q) return;
          // An empty file has a total of 0 and counts as complete, which also avoids dividing by
          // zero.
          tr->setFractionCompleted(total > 0 ? double(done) / double(total) : 1.0);
          q->setThroughput(rate * 8 / 1000);  // kilobits per second, as the queue reports it
          // The rate is in bytes per second: 6000000 bytes left at 2000000 gives 3 seconds.
          // Without a rate no time can be worked out, so 0 is sent and the second argument is
          // true.
          q->setTimeRemaining(rate > 0 ? double(total - done) / rate : 0, rate <= 0);
        },
        [weak, wt](std::optional<VNTError> error, const std::string& placed) {
          auto self = weak.lock();
          auto tr = wt.lock();
          if (self && tr) self->transferEnded(tr, std::move(error), placed);
        });
    queue.setCurrentTransfer(t);
    // One start per call is enough: transferEnded and cancelTransfer come back here for the next
    // waiting transfer.
    return;
  }
}

// Keeps the paths of an ended job so restartTransfer can repeat it. Session, engine id and opened
// file are left out, so a restarted copy opens its source by path again. Entries of transfers that
// no longer exist are removed on the way, which keeps the map from growing.
void SimulatedSDK::rememberRoute(const std::shared_ptr<VNTTransfer>& transfer, const Job& job) {
  std::erase_if(routes_, [](const auto& r) { return r.first.expired(); });
  routes_[transfer] = Job{{}, job.upload, job.source, job.destination, 0, nullptr};
}

void SimulatedSDK::transferEnded(const std::shared_ptr<VNTTransfer>& transfer, std::optional<VNTError> error,
                                 const std::string& placed) {
  auto it = jobs_.find(transfer);
  // Cancelling and logging out remove the job first, so a late report from the engine ends here
  // and does not put the transfer into the completed list.
  if (it == jobs_.end()) return;
  // Copied because the entry is erased next, while its paths and session are still needed below.
  const Job job = it->second;
  jobs_.erase(it);
  // The engine chooses the final name of a download that keeps existing files, so the name shown
  // while it ran is replaced by the real one.
  if (!error && !job.upload && !placed.empty()) transfer->fileURL = placed;
  if (error) rememberRoute(transfer, job);
  auto session = job.session.lock();
  if (!session) return;
  auto& queue = job.upload ? *session->uploader() : *session->downloader();
  VNTTransferList list = queue.transfers();
  std::erase(list, transfer);
  queue.setTransfers(std::move(list));
  queue.setThroughput(0);
  queue.setTimeRemaining(0, true);
  // The outcome is set before the transfer enters the completed list, so whoever is told of that
  // list sees it already finished or failed.
  if (error) {
    transfer->setError(std::move(error));
  } else {
    transfer->setFractionCompleted(1.0);
    transfer->setFinished(true);
  }
  if (queue.currentTransfer() == transfer) queue.setCurrentTransfer(nullptr);
  VNTTransferList completed = session->completedTransfers();
  // Put at the front, so the most recently ended transfer comes first.
  completed.insert(completed.begin(), transfer);
  session->setCompletedTransfers(std::move(completed));
  runQueue(session, job.upload);
}

void SimulatedSDK::post(std::function<void()> task) { scheduler_->post(std::move(task)); }

// A scenario makes a call fail by giving a text under "failures": {"sign_in": "No connection"}
// makes sign-in end with code 1 and that text. A value of true is not a text and gives no error
// here; switches of that kind are read with flag() where they apply.
std::optional<VNTError> SimulatedSDK::failure(const char* name) const {
  const Json::Value& f = member(member(scenario_, "failures"), name);
  if (f.isString()) return VNTError{VNTFrameworkErrorDomain, 1, f.asString()};
  return std::nullopt;
}

void SimulatedSDK::initUsingCrashReporter(bool useCrashReporter) {
  setUp_ = true;
  VNTLogFormat(3, kSdkCategory, "SDK set up (crash reporting %s)", useCrashReporter ? "on" : "off");
}

void SimulatedSDK::shutdown() {
  // A second call, or one without a set-up before it, does nothing.
  if (!setUp_) return;
  setUp_ = false;
  rest_.sessionDidChange(nullptr);
  VNTLogFormat(3, kSdkCategory, "SDK shut down");
}

// Has to be set before signing in if the seeded transfers are to run: makeSession works out their
// folder at that moment, and without a location or a configured server folder they are merely
// listed.
void SimulatedSDK::setDatabaseLocation(const std::string& folder) {
  databaseLocation_ = folder;
  marketplace_->setDatabaseLocation(folder);
}

void SimulatedSDK::getHelpURLWithCompletionHandler(std::function<void(std::optional<std::string>)> completion) {
  std::optional<std::string> url;
  if (!flag(member(member(scenario_, "failures"), "help_url")) && scenario_["help_url"].isString()) {
    url = scenario_["help_url"].asString();
  }
  post([completion = std::move(completion), url] {
    if (completion) completion(url);
  });
}

// An unknown domain returns false and leaves the environment as it was. Workspaces made earlier
// keep their page addresses, because newWorkspace builds those when it is called.
bool SimulatedSDK::setEnvironmentWithDomainName(const std::string& domainName) {
  for (const auto& e : builtInEnvironments()) {
    if (e.domainName == domainName) {
      environment_ = e;
      return true;
    }
  }
  return false;
}

void SimulatedSDK::createUserSessionWithLoginCredentials(const std::string& email, const std::string& password,
                                                         const std::string&, bool, SignInCompletion completion) {
  // Failures have an order: one set in the scenario comes first, then an unsupported client
  // version, then wrong credentials. An unsupported client is therefore told so even when the
  // password is wrong too.
  std::optional<VNTError> error = failure("sign_in");
  std::string code;
  bool found = false;
  for (const auto& a : list(scenario_, "accounts")) {
    if (str(member(a, "email")) == email && str(member(a, "password")) == password) {
      found = true;
      code = str(member(a, "mfa_code"));
    }
  }
  // The platform's codes: 2 for wrong credentials (the forgot-password case),
  // 6 for a client version it no longer serves.
  if (!error && flag(member(member(scenario_, "version"), "unsupported"))) {
    error = VNTError{VNTWebErrorDomain, kVNTWebErrorClientVersionUnsupported,
                     "This version of Vantrel is no longer supported. Please update."};
  }
  if (!error && !found) error = VNTError{VNTWebErrorDomain, 2, "The e-mail address or password is not valid."};
  post([weak = weak_from_this(), email, code, error, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self || !completion) return;
    if (error) return completion(nullptr, nullptr, error);
    // An account with a second-factor code gets a verifier in place of a session. The e-mail
    // address is not recorded as signed in until that verifier accepts the code.
    if (!code.empty()) return completion(nullptr, std::make_shared<SimulatedVerifier>(weak, email, code), std::nullopt);
    self->signedInEmail_ = email;
    completion(self->makeSession(email), nullptr, std::nullopt);
  });
}

// A user from the scenario: "first_name" and "last_name", or one "name" split
// at its first space.
std::shared_ptr<VNTUser> SimulatedSDK::userFrom(const Json::Value& u, const std::string& email) const {
  std::string first = str(member(u, "first_name")), last = str(member(u, "last_name"));
  if (first.empty() && last.empty()) {
    const std::string name = str(member(u, "name"));
    const size_t space = name.find(' ');
    // Without a space `space` is npos, so the whole name becomes the first name and the last name
    // stays empty. "Ada Lee Moreau" gives "Ada" and "Lee Moreau".
    first = name.substr(0, space);
    if (space != std::string::npos) last = name.substr(space + 1);
  }
  return std::make_shared<VNTUser>(str(member(u, "identifier")), first, last, email);
}

// The scenario's members of `w`, and their joining and leaving later on.
void SimulatedSDK::addMembers(const std::shared_ptr<VNTWorkspace>& workspace, const Json::Value& w) {
  VNTUserList users;
  const Json::Value members = list(w, "members");
  for (Json::ArrayIndex i = 0; i < std::min(members.size(), kMaxSimulatedMembers); ++i) {
    users.push_back(memberFrom(members[i]));
    givePicture(*scheduler_, users.back(), members[i]);
  }
  workspace->setWorkspaceUsers(std::move(users));
  const Json::Value changes = list(w, "member_changes");
  for (Json::ArrayIndex i = 0; i < std::min(changes.size(), kMaxSimulatedMembers); ++i) {
    // Copied into the timer, which runs long after the JSON passed in may be gone.
    const Json::Value change = changes[i];
    scheduler_->scheduleTimer(
        delay(member(change, "after_ms")), false,
        [weak = weak_from_this(), ws = std::weak_ptr<VNTWorkspace>(workspace), change] {
          auto self = weak.lock();
          auto target = ws.lock();
          if (!self || !target) return;
          // The list is read when the timer fires, so each change builds on the ones before it,
          // including those made elsewhere.
          VNTUserList now = target->workspaceUsers();
          // One change may hold both a join and a leave. The join is applied first, so a leave
          // with the same identifier removes the newcomer again.
          if (member(change, "join").isObject()) {
            now.push_back(memberFrom(change["join"]));
            givePicture(*self->scheduler_, now.back(), change["join"]);
          }
          const std::string leaving = str(member(change, "leave"));
          if (!leaving.empty())
            std::erase_if(now, [&](const auto& u) { return u && u->identifier == leaving; });
          target->setWorkspaceUsers(std::move(now));
        });
  }
}

// The update time starts as now; makeSession replaces it when the scenario gives an age.
std::shared_ptr<VNTWorkspace> SimulatedSDK::newWorkspace(const std::string& id, const std::string& name) const {
  const std::string page = "https://" + environment_.domainName + "/workspaces/" + id;
  return std::make_shared<VNTWorkspace>(id, name, page, page + "/assets", scheduler_->now());
}

// Builds the signed-in state of one account; an empty address takes the first account. If none
// matches, the account is null, and the session still exists but has no workspaces and no seeded
// transfers.
std::shared_ptr<VNTUserSession> SimulatedSDK::makeSession(const std::string& email) {
  Json::Value account;
  for (const auto& a : list(scenario_, "accounts")) {
    if (email.empty() || str(member(a, "email")) == email) {
      account = a;
      break;
    }
  }
  auto session = std::make_shared<VNTUserSession>(weak_from_this());
  std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
  // Must happen before any transfer is seeded below, since enqueue refuses sessions that sessionOf
  // cannot find in this list.
  sessions_.push_back(session);
  const Json::Value& u = member(account, "user");
  session->setUser(userFrom(u, str(member(account, "email"))));
  VNTWorkspaceList workspaces;
  for (const auto& w : list(account, "workspaces")) {
    auto workspace = newWorkspace(str(member(w, "identifier")), str(member(w, "name")));
    if (member(w, "updated_hours_ago").isNumeric()) {
      // The limit keeps the conversion from overflowing: on a clock that counts nanoseconds, 1e6
      // hours are 3.6e18, which still fits in 64 bits. A negative age gives a time in the future.
      const double hours = std::clamp(member(w, "updated_hours_ago").asDouble(), -1e6, 1e6);
      workspace->updatedAt = scheduler_->now() - std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double, std::ratio<3600>>(hours));
    }
    addMembers(workspace, w);
    workspaces.push_back(std::move(workspace));
  }
  session->setWorkspaces(std::move(workspaces));
  marketplace_->populate(session, account);
  // The account's switches: an unconfirmed e-mail address, lists still loading
  // (for ever, or for a number of seconds).
  if (flag(member(account, "email_unconfirmed")) && session->user()) session->user()->needsConfirmation = true;
  const Json::Value& loading = member(account, "loading");
  if (flag(loading) || (loading.isNumeric() && loading.asDouble() > 0)) {
    session->setSyncingLists(true);
    // A plain true sets no timer, so the lists go on loading. A number is in seconds and is cut to
    // a day before it is converted: 2.5 becomes 2500 ms.
    if (loading.isNumeric()) {
      std::weak_ptr<VNTUserSession> weak = session;
      scheduler_->scheduleTimer(std::chrono::milliseconds(int64_t(std::min(loading.asDouble(), 86400.0) * 1000)), false,
                                [weak] {
                                  if (auto s = weak.lock()) s->setSyncingLists(false);
                                });
    }
  }
  // The demo's transfers: real jobs, so they run, finish and let the next one start.
  const std::string firstWorkspace = list(account, "workspaces").empty() ? "" : str(member(list(account, "workspaces")[0], "identifier"));
  for (int i = 0; i < count(member(account, "uploads"), kMaxSimulatedTransfers); ++i)
    seedTransfer(*session, true, "upload" + std::to_string(i + 1), "upload " + std::to_string(i + 1) + ".wav",
                 firstWorkspace, kSeedBytes);
  for (int i = 0; i < count(member(account, "downloads"), kMaxSimulatedTransfers); ++i)
    seedTransfer(*session, false, "download" + std::to_string(i + 1), "download " + std::to_string(i + 1) + ".wav", "",
                 kSeedBytes);
  // As many as the seeded ones at most: each may write a file at sign-in.
  const Json::Value& listed = list(account, "transfers");
  for (Json::ArrayIndex i = 0; i < listed.size() && i < Json::ArrayIndex(kMaxSimulatedTransfers); ++i)
    scenarioTransfer(*session, listed[i], firstWorkspace);
  return session;
}

// Where seeded transfers keep their files: beside the database, or beside a
// configured server folder; none without either (nothing is written then).
std::string SimulatedSDK::seedFolder() const {
  // The database location comes first here, whereas serverFolder prefers the configured folder. A
  // location of /data gives /data/seed; with just a server folder of /srv/files it is /srv/seed.
  if (!databaseLocation_.empty()) return (std::filesystem::path(databaseLocation_) / "seed").string();
  const std::string configured = str(member(scenario_, "server_folder"));
  if (!configured.empty()) return (std::filesystem::path(configured).parent_path() / "seed").string();
  return {};
}

namespace {

// A file of `bytes` bytes at `path`, made only where nothing is: whatever is
// there already (a real file on the server, a link) is never written, and a
// regular file is used as it is.
bool seedFile(const std::filesystem::path& path, int64_t bytes) {
  const folderwalk::Fd folder = folderwalk::openOwnFolder(path.parent_path());
  // O_EXCL makes creating fail if the name exists in whatever form, so everything written below
  // goes into a file made by this call.
  folderwalk::Fd file =
      folder ? folderwalk::openFileIn(folder.get(), path.filename().string(), O_WRONLY | O_CREAT | O_EXCL, 0644) : folderwalk::Fd();
  if (!file) {
    struct stat st {};
    // An existing regular file counts as success, so signing in again reuses what the first time
    // wrote. A link is looked at itself and not followed, so it is not regular and gives false.
    return errno == EEXIST && folder &&
           ::fstatat(folder.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  }
  const int fd = file.get();
  const std::string block(64 * 1024, '\x5a');
  bool ok = true;
  // Writes until nothing is left, allowing for short writes: 8 MiB takes 128 blocks of 64 KiB if
  // each is written whole. An interrupted write is repeated, and a write of nothing counts as a
  // failure, which prevents an endless loop. For 0 bytes the file stays empty.
  for (int64_t left = bytes; ok && left > 0;) {
    const ssize_t n = ::write(fd, block.data(), size_t(std::min<int64_t>(left, int64_t(block.size()))));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) left -= n;
  }
  // The reset stands first so the file is closed even after a failed write, and a failure reported
  // on closing counts as well.
  ok = file.reset() && ok;
  // A short file left behind would be accepted as complete by the next call, which does not look
  // at the size.
  if (!ok) ::unlinkat(folder.get(), path.filename().c_str(), 0);  // ours, half made
  return ok;
}

// A name as a bare file name; empty when nothing of it can be one.
std::string bareName(const std::string& name) {
  // "a/b.wav" gives "b.wav", while "a/" and ".." give nothing. Callers join the result to a
  // folder, so it must not contain a way out of it.
  const std::string safe = std::filesystem::path(name).filename().string();
  return safe == "." || safe == ".." ? std::string() : safe;
}

// A workspace ID as one folder name below the server folder; empty (the
// server folder itself) for one that would lead elsewhere.
std::string workspaceFolder(const std::string& id) {
  // "w-1" is kept, while "a/b" and ".." give an empty name, which puts the file directly into the
  // server folder.
  return id.find_first_of("/\\") == std::string::npos && id != ".." ? id : std::string();
}

}  // namespace

std::shared_ptr<VNTTransfer> SimulatedSDK::seedTransfer(VNTUserSession& session, bool upload, const std::string& id,
                                                        const std::string& name, const std::string& workspace,
                                                        int64_t bytes, bool paused) {
  auto t = std::make_shared<VNTTransfer>();
  t->setPaused(paused);  // before it is queued: a paused one is never started
  t->identifier = id;
  t->name = name;
  t->subType = 1;
  t->type = upload ? 1 : 2;
  t->totalBytes = bytes;
  const std::string folder = seedFolder();
  const std::string safe = bareName(name);
  if (folder.empty() || safe.empty()) {
    // Nowhere to keep files: listed only, and the queue passes over it.
    t->fileURL = safe;
    // Goes past enqueue on purpose: without an entry in jobs_, runQueue does not start it and does
    // not let it hold up the others.
    auto& queue = upload ? *session.uploader() : *session.downloader();
    VNTTransferList l = queue.transfers();
    l.push_back(t);
    queue.setTransfers(std::move(l));
    return t;
  }
  const std::string ws = workspaceFolder(workspace);
  const auto source = upload ? std::filesystem::path(folder) / "files" / safe : std::filesystem::path(serverFolder()) / safe;
  // If the source cannot be made the transfer is returned without being queued, so it does not
  // appear in any list.
  if (!seedFile(source, bytes)) return t;
  t->fileURL = upload ? source.string() : (std::filesystem::path(folder) / "Downloads" / safe).string();
  const std::string destination = upload ? (std::filesystem::path(serverFolder()) / ws / safe).string() : t->fileURL;
  // With the database at /data, "upload 1.wav" for w-1 goes from /data/seed/files to
  // /data/server/w-1, and "download 1.wav" from /data/server to /data/seed/Downloads. The
  // destination carries both the folder to stay below and the full path.
  enqueue(session, upload, t,
          Job{{}, upload, source.string(), {upload ? serverFolder() : (std::filesystem::path(folder) / "Downloads").string(), destination}, 0, nullptr});
  return t;
}

// One transfer of the scenario's "transfers": {"state": "queued" | "running" |
// "paused" | "failed" | "completed", "kind": "upload" | "download",
// "identifier" (may be empty), "name", "sub_type", "size", "error"}. Queued,
// running and paused ones are real jobs; failed and completed ones are listed
// as completed.
void SimulatedSDK::scenarioTransfer(VNTUserSession& session, const Json::Value& entry, const std::string& workspace) {
  const std::string state = str(member(entry, "state"));
  // Any kind other than "download", a missing one included, makes an upload.
  const bool upload = str(member(entry, "kind")) != "download";
  // An identifier that is present but empty is kept empty; a number is made up just when the value
  // is not a text.
  const std::string id = member(entry, "identifier").isString() ? str(member(entry, "identifier"))
                                                                 : "scenario-" + std::to_string(nextTransfer_++);
  std::string name = str(member(entry, "name"));
  if (name.empty()) name = (id.empty() ? "transfer " + std::to_string(nextTransfer_++) : id) + ".wav";
  const Json::Value& size = member(entry, "size");
  const int64_t bytes = size.isInt64() ? std::clamp<int64_t>(size.asInt64(), 0, kMaxSeedBytes) : kSeedBytes;
  std::shared_ptr<VNTTransfer> t;
  if (state == "failed" || state == "completed") {
    t = std::make_shared<VNTTransfer>();
    t->identifier = id;
    t->name = bareName(name);
    t->type = upload ? 1 : 2;
    t->totalBytes = bytes;
    const std::string folder = seedFolder();
    // A failed one can be retried: from a seeded file of its own (an upload's
    // source, or a download's file on the server), as the running ones are.
    if (!folder.empty() && !t->name.empty()) {
      t->fileURL = (std::filesystem::path(folder) / (upload ? "files" : "Downloads") / t->name).string();
      if (state == "failed") {
        const auto server = std::filesystem::path(serverFolder());
        // The result is not needed here, because restartTransfer checks that the source exists
        // before it does anything.
        seedFile(upload ? std::filesystem::path(t->fileURL) : server / t->name, bytes);
        // Retried to where a queued one of the same workspace goes.
        rememberRoute(t, Job{{}, upload, upload ? t->fileURL : (server / t->name).string(),
                             {upload ? server.string() : (std::filesystem::path(folder) / "Downloads").string(),
                              upload ? (server / workspaceFolder(workspace) / t->name).string() : t->fileURL},
                             0, nullptr});
      }
    } else {
      t->fileURL = t->name;
    }
    t->actions = std::static_pointer_cast<VNTTransferActions>(shared_from_this());
    if (state == "failed") {
      const std::string text = str(member(entry, "error"));
      t->setError(VNTError{VNTFrameworkErrorDomain, 1, text.empty() ? "The connection to the server was lost." : text});
    } else {
      t->setFractionCompleted(1.0);
      t->setFinished(true);
    }
    VNTTransferList completed = session.completedTransfers();
    // Added at the end, so the completed list keeps the order of the scenario, while transferEnded
    // puts newly ended ones in front.
    completed.push_back(t);
    session.setCompletedTransfers(std::move(completed));
  } else {
    // Any other state, even an unknown one, becomes a real job, and "paused" holds it back until
    // it is resumed.
    t = seedTransfer(session, upload, id, name, workspace, bytes, state == "paused");
  }
  // Comes last because seedTransfer sets the sub-type to 1.
  if (member(entry, "sub_type").isInt()) t->subType = member(entry, "sub_type").asInt();
}

int SimulatedSDK::currentNetworkStatus() const {
  const Json::Value& v = scenario_["network_status"];
  return v.isInt() ? v.asInt() : 2;
}

void SimulatedSDK::checkVersion(std::function<void(bool, bool, std::optional<VNTError>)> completion) {
  const Json::Value& v = member(scenario_, "version");
  // The flags are passed on even when there is an error, so the completion has to look at the
  // error itself.
  post([completion = std::move(completion), unsupported = flag(member(v, "unsupported")),
        outOfDate = flag(member(v, "out_of_date")), error = failure("version_check")] {
    if (completion) completion(unsupported, outOfDate, error);
  });
}

void SimulatedSDK::getVersionInfo(std::function<void(std::optional<VNTError>, std::optional<VNTVersionInfo>)> completion) {
  const Json::Value& v = member(scenario_, "version");
  std::optional<VNTError> error = failure("version_check");
  // A failure of the version check fails this call too and has priority over its own.
  if (!error) error = failure("version_info");
  std::optional<VNTVersionInfo> info;
  // With this switch set the completion receives neither an error nor any information, and callers
  // have to cope with that.
  if (!error && !flag(member(member(scenario_, "failures"), "version_info_missing"))) {
    info = VNTVersionInfo{str(member(v, "latest")), str(member(v, "release_notes_url"))};
    info->currentVersion = appVersion();
    info->latestVersionNice = member(v, "latest_nice").isString() ? str(member(v, "latest_nice")) : info->latestVersion;
    info->downloadPageURL = str(member(v, "download_page_url"));
    info->releaseNotesHTML = str(member(v, "release_notes_html"));
    if (member(v, "terms_of_service").isString()) info->termsOfService = str(member(v, "terms_of_service"));
  }
  post([completion = std::move(completion), error, info] {
    if (completion) completion(error, info);
  });
}

std::string SimulatedSDK::appVersion() const {
  // The scenario's own version wins over the bundle's, and "0.0" is returned when neither is
  // available.
  const Json::Value& current = member(member(scenario_, "version"), "current");
  if (current.isString()) return current.asString();
  const auto bundle = main_bundle(host_loaded_images());
  return bundle && !bundle->short_version.empty() ? bundle->short_version : std::string("0.0");
}

bool SimulatedSDK::canLogout(VNTError* error) {
  // The flag was read from the scenario when the SDK was constructed. While it is set, logout
  // refuses with this same error.
  if (!updaterBusy_) return true;
  if (error) *error = VNTError{VNTFrameworkErrorDomain, 2, "A software update is being installed."};
  return false;
}

void SimulatedSDK::deleteDownloadedInstallersUsedBefore(TimePoint date) {
  {
    // The lock covers the counter alone and is released before the marketplace does its work, so a
    // long clean-up does not block readers of the count.
    MutexLock lock(installersMutex_);
    ++installerSweeps_;
  }
  marketplace_->deleteDownloadedInstallersUsedBefore(date);
}

QImage SimulatedSDK::imageWithVantrelURL(const std::string& url) { return marketplace_->imageWithVantrelURL(url); }

void SimulatedSDK::simulateLicensesChanged(const std::string& email, const Json::Value& licenses) {
  // The licences change before the delegates are told, so a delegate that asks for them again gets
  // the new ones.
  marketplace_->setLicenses(email, licenses);
  tellDelegates([](VNTUserSessionDelegate& d) { d.licensesChanged(); });
}

std::optional<std::string> SimulatedSDK::loadPassword() {
  return keychain_ ? keychain_->loadPassword(kKeychainAccount) : std::nullopt;
}
bool SimulatedSDK::savePassword(const std::string& password) {
  return keychain_ && keychain_->savePassword(kKeychainAccount, password);
}
void SimulatedSDK::deletePassword() {
  if (keychain_) keychain_->deletePassword(kKeychainAccount);
}

void SimulatedSDK::logCustomEvent(const std::string& name, const std::map<std::string, std::string>& attributes) {
  Json::Value attrs(Json::objectValue);
  for (const auto& [k, v] : attributes) attrs[k] = v;
  std::string text = compact_json(attrs);
  text.pop_back();  // the line feed that ends a wire message
  VNTLogFormat(3, "Analytics", "Event \"%s\" %s", name.c_str(), text.c_str());
}

void SimulatedSDK::logout(VNTUserSession& session, ErrorCompletion completion) {
  VNTError busy;
  std::optional<VNTError> error = failure("logout");
  if (!error && !canLogout(&busy)) error = busy;
  // A refused logout leaves the address and all jobs as they were. Otherwise this session's jobs
  // are dropped, and those with an engine id are cancelled there; a waiting job has id 0 and is
  // unknown to the engine.
  if (!error) {
    signedInEmail_.clear();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->second.session.lock().get() == &session) {
        if (it->second.id) engine_->cancel(it->second.id);
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  post([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

// The simulated platform serves the file named by the URL's last path
// component from its server folder.
void SimulatedSDK::downloadUrl(VNTUserSession& session, const std::string& url, const std::string& folder,
                               ErrorCompletion completion) {
  // Logs just the length, so nothing contained in the URL reaches the log.
  VNTLogFormat(3, kSdkCategory, "Download requested (%zu characters)", url.size());
  // Takes what follows the last slash, or the whole text if there is none, and then cuts off a
  // query or fragment: "files/a.wav?v=2" becomes "a.wav".
  std::string name = url.substr(url.find_last_of('/') + 1);
  name = name.substr(0, name.find_first_of("?#"));
  std::optional<VNTError> error;
  const auto source = std::filesystem::path(serverFolder()) / name;
  // Each waiting one holds its file open: refused before one more is opened.
  size_t waiting = 0;
  // Files are held open both by listed jobs and by those still in sizing_, so both are counted. A
  // job stops counting when runQueue hands its file to the engine.
  for (const auto& [transfer, job] : jobs_) waiting += job.opened != nullptr;
  for (const Sizing& s : sizing_) waiting += s.job.opened != nullptr;
  const bool full = waiting >= maxWaitingURLDownloads();
  // Only a regular file of the server folder itself, never one a link there
  // leads to; the copy reads the file found now.
  folderwalk::Refusal why = folderwalk::Refusal::Other;
  folderwalk::Fd file;
  std::string refused;
  if (!full) {
    const folderwalk::Fd server = folderwalk::openOwnFolderIfThere(serverFolder(), &why);
    refused = server ? std::string() : folderwalk::folderRefusal(serverFolder(), why);
    // The name is opened relative to the folder just opened, so both steps refer to the same
    // folder even if its path is changed in between.
    if (server) file = folderwalk::openFileIn(server.get(), name, O_RDONLY, 0, &why);
  }
  // The order of the cases matters: running out of descriptors while opening the server folder
  // also fills `refused`, so it is tested first to report the real reason.
  if (full) {
    error = tooManyWaitingDownloadsError();
  } else if (!file && why == folderwalk::Refusal::Descriptors) {
    error = tooManyOpenFilesError();
  } else if (!refused.empty()) {
    error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, refused};
  } else if (!file) {
    error = VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "The file is not on the server."};
  } else {
    const std::string target = folder.empty() ? (std::filesystem::path(databaseLocation_.empty() ? "." : databaseLocation_) / "Downloads").string() : folder;
    auto t = std::make_shared<VNTTransfer>();
    t->identifier = "download-" + std::to_string(nextTransfer_++);
    t->name = name;
    t->subType = 1;
    t->fileURL = (std::filesystem::path(target) / name).string();
    // Never over a file already there: the copy takes a free name.
    enqueue(session, false, t,
            Job{{}, false, source.string(), {target, t->fileURL, true}, 0,
                std::make_shared<const folderwalk::Fd>(std::move(file))});
  }
  // Reports whether the request was accepted, not that the copy is done; the end of the copy shows
  // on the transfer.
  post([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

void SimulatedSDK::getDownloadCacheSize(std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion) {
  post([completion = std::move(completion), size = downloadCacheSize_] {
    if (completion) completion(size, std::nullopt);
  });
}

void SimulatedSDK::setDownloadCacheSize(VNTUserSession&, int64_t bytes) { downloadCacheSize_ = bytes; }

void SimulatedSDK::setLimitDownloadCacheSize(VNTUserSession&, bool limit) {
  downloadCacheLimited_ = limit;
  if (limit) {
    VNTLogFormat(3, kSdkCategory, "Download cache limited to %lld bytes", static_cast<long long>(downloadCacheSize_));
  } else {
    VNTLogFormat(3, kSdkCategory, "Download cache not limited");
  }
}

// The size is stored even while no limit is in force, and then there is no value here.
std::optional<int64_t> SimulatedSDK::downloadCacheLimit() const {
  if (!downloadCacheLimited_) return std::nullopt;
  return downloadCacheSize_;
}

std::optional<VNTError> SimulatedSDK::uploadAndPublishNewRevision(VNTUserSession& session, const std::string& path,
                                                                  bool isDirectory, const std::string& workspaceID,
                                                                  bool, const std::string&) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A folder travels as one transfer with all its files.
  if (ec || !(isDirectory ? std::filesystem::is_directory(status) : std::filesystem::is_regular_file(status))) {
    return VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "File not found"};
  }
  auto t = std::make_shared<VNTTransfer>();
  t->identifier = "upload-" + std::to_string(nextTransfer_++);
  t->name = std::filesystem::path(path).lexically_normal().filename().string();
  // A trailing slash leaves an empty last part: "/music/song/" has no file name, but its parent
  // path is "/music/song" and gives "song". For "/" this is empty as well, and the upload is
  // refused below.
  if (t->name.empty()) t->name = std::filesystem::path(path).lexically_normal().parent_path().filename().string();
  t->fileURL = path;
  t->subType = 1;
  // A name that is no name ("/", "..") would make the upload land on the
  // workspace or server folder itself.
  if (t->name.empty() || t->name == "." || t->name == "..")
    return VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound, "This cannot be uploaded: it has no name."};
  const std::string ws = workspaceFolder(workspaceID);
  const auto destination = std::filesystem::path(serverFolder()) / ws / t->name;
  // Returning no error means the upload was accepted. A folder may not be listed yet at that
  // point, which is what whenUploadsListed is for.
  enqueue(session, true, t, Job{{}, true, path, {serverFolder(), destination.string()}, 0, nullptr});
  return std::nullopt;
}

void SimulatedSDK::publishText(VNTUserSession&, const std::string&, const std::string&, ErrorCompletion completion) {
  post([completion = std::move(completion), error = failure("publish")] {
    if (completion) completion(error);
  });
}

void SimulatedSDK::createNewWorkspace(VNTUserSession& session, const std::string& name,
                                      std::function<void(std::shared_ptr<VNTWorkspace>, std::optional<VNTError>)> completion) {
  auto shared = sessionOf(session);
  // An unknown session gives an empty weak pointer, and the task then answers "Not signed in.".
  // The identifier is taken at the time of the call, so numbers follow the order of the requests.
  post([weak = std::weak_ptr<VNTUserSession>(shared), sdk = weak_from_this(), name,
        id = "w-new-" + std::to_string(nextTransfer_++), completion = std::move(completion)] {
    auto s = weak.lock();
    auto self = sdk.lock();
    if (!s || !self) {
      if (completion) completion(nullptr, VNTError{VNTFrameworkErrorDomain, 1, "Not signed in."});
      return;
    }
    auto w = self->newWorkspace(id, name);
    auto list = s->workspaces();
    list.push_back(w);
    s->setWorkspaces(std::move(list));
    if (completion) completion(w, std::nullopt);
  });
}

void SimulatedSDK::pauseAllTransfers(VNTUserSession& session, bool paused) {
  session.setTransfersPaused(paused);
  for (auto& [t, job] : jobs_) {
    // Waiting jobs are left alone: runQueue holds them back while the session is paused, and their
    // own paused flags survive. Running ones all follow the new state, including one that had been
    // paused by itself.
    if (job.session.lock().get() != &session || !job.id) continue;
    engine_->setPaused(job.id, paused);
    t->setPaused(paused);
  }
  // Both queues are tried on resuming, since transfers added during the pause have not been
  // started.
  if (auto s = sessionOf(session); s && !paused) {
    runQueue(s, true);
    runQueue(s, false);
  }
}

std::optional<VNTError> SimulatedSDK::restartTransfer(VNTUserSession& session, bool upload,
                                                      const std::shared_ptr<VNTTransfer>& transfer) {
  // Only a transfer that ended with an error can be restarted; one still waiting, running or
  // completed has none and is refused.
  if (!transfer || !transfer->error()) return VNTError{VNTFrameworkErrorDomain, 1, "The transfer cannot be restarted."};
  const std::string name = bareName(transfer->name);
  if (name.empty()) return VNTError{VNTFrameworkErrorDomain, 1, "The transfer cannot be restarted."};
  // Where the ended job was copying; one never run here (a scenario's) as a new one would.
  const auto route = routes_.find(transfer);
  // A remembered route counts only for the same direction; otherwise source and destination are
  // worked out anew.
  const bool known = route != routes_.end() && route->second.upload == upload;
  const std::string source = known    ? route->second.source
                             : upload ? transfer->fileURL
                                      : (std::filesystem::path(serverFolder()) / name).string();
  std::error_code ec;
  // All checks come before the completed list is touched, so a refused restart leaves the failed
  // entry where it was. A download also needs a folder in its fileURL, because the fallback
  // destination is derived from it.
  if (source.empty() || !std::filesystem::exists(source, ec) ||
      (!upload && std::filesystem::path(transfer->fileURL).parent_path().empty())) {
    return VNTError{VNTFrameworkErrorDomain, kVNTFrameworkErrorFileNotFound,
                    upload ? "The file to upload is no longer there." : "The file is not on the server."};
  }
  VNTTransferList completed = session.completedTransfers();
  std::erase(completed, transfer);
  session.setCompletedTransfers(std::move(completed));
  // Copied out of the route before the route is erased. If the new attempt fails too,
  // transferEnded records a route again.
  const TransferDestination destination =
      known    ? route->second.destination
      : upload ? TransferDestination{serverFolder(), (std::filesystem::path(serverFolder()) / name).string()}
               : TransferDestination{std::filesystem::path(transfer->fileURL).parent_path().string(), transfer->fileURL};
  if (known) routes_.erase(route);
  // The old error and progress are cleared before queueing, so observers of the queue do not see a
  // transfer that looks failed.
  transfer->setError(std::nullopt);
  transfer->setFractionCompleted(0);
  enqueue(session, upload, transfer, Job{{}, upload, source, destination, 0, nullptr});
  return std::nullopt;
}

void SimulatedSDK::setTransferPaused(VNTTransfer& transfer, bool paused) {
  for (auto& [t, job] : jobs_) {
    if (t.get() != &transfer) continue;
    // The engine knows only jobs that have started. For a waiting one the flag on the transfer is
    // enough, since runQueue passes over paused ones.
    if (job.id) engine_->setPaused(job.id, paused);
    t->setPaused(paused);
    // A waiting one resumed may be the next to run.
    if (auto s = job.session.lock(); s && !paused && !job.id) runQueue(s, job.upload);
    // Leaves the loop at once, as starting a transfer can inform observers who change jobs_ and so
    // invalidate the iteration.
    return;
  }
}

void SimulatedSDK::cancelTransfer(VNTTransfer& transfer) {
  for (auto& [t, job] : jobs_) {
    if (t.get() != &transfer) continue;
    // A copy of the pointer is passed because the called method erases this map entry, and a
    // reference to its key would then dangle.
    if (auto s = job.session.lock()) cancelTransfer(*s, std::shared_ptr<VNTTransfer>(t));
    return;
  }
  // Not running: a finished (or failed) one leaves the completed list of every session holding it.
  for (const auto& weak : sessions_) {
    auto s = weak.lock();
    if (!s) continue;
    VNTTransferList completed = s->completedTransfers();
    // The list is set again only if something was removed, so sessions that did not hold the
    // transfer get no needless update.
    if (std::erase_if(completed, [&](const auto& c) { return c.get() == &transfer; }))
      s->setCompletedTransfers(std::move(completed));
  }
}

// A cancelled transfer ends with the user-cancelled error and is not kept.
void SimulatedSDK::cancelTransfer(VNTUserSession& session, const std::shared_ptr<VNTTransfer>& transfer) {
  auto it = jobs_.find(transfer);
  if (it == jobs_.end()) return;
  const Job job = it->second;
  // Removed before the engine is told, so if the engine reports the end of the copy, transferEnded
  // finds no job and does not list it as completed.
  jobs_.erase(it);
  // Together with the error set below, this lets a cancelled transfer be handed to restartTransfer
  // and resume its old source and destination.
  rememberRoute(transfer, job);
  if (job.id) engine_->cancel(job.id);
  auto& queue = job.upload ? *session.uploader() : *session.downloader();
  VNTTransferList list = queue.transfers();
  std::erase(list, transfer);
  queue.setTransfers(std::move(list));
  transfer->setError(VNTError{kNSCocoaErrorDomain, kNSUserCancelledError, "The operation was cancelled."});
  if (queue.currentTransfer() == transfer) queue.setCurrentTransfer(nullptr);
  // The queue is free again, so the next waiting transfer starts.
  if (auto s = job.session.lock()) runQueue(s, job.upload);
}

}  // namespace Vantrel::Platform
