#include "platform/sdk/SimulatedMarketplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

#include "platform/sdk/linux/FolderWalk.h"
#include "platform/sdk/linux/PictureLoader.h"
#include "platform/sdk/linux/ScenarioValues.h"

namespace Vantrel::Platform {
namespace {

namespace fs = std::filesystem;
using Phase = VNTInstaller::Phase;

inline constexpr const char* kCategory = "SDKClient";
inline constexpr size_t kMaxProductIDLength = 128;
inline constexpr size_t kMaxImageBytes = 8u << 20;
inline constexpr int kMaxInstallers = 1000;
// The history holds no more products than an account has installers, the
// longest IDs one a line; what follows is not read (the sandbox may be
// another account's to fill).
inline constexpr size_t kMaxHistoryIDs = kMaxInstallers;
inline constexpr size_t kMaxHistoryBytes = kMaxHistoryIDs * (kMaxProductIDLength + 1);
inline constexpr int kDrawnPictureSize = 120;
// Where the application draws these pictures, in pixels on a 2x screen: a
// product's 60-point tile (the drawn tile's size) and the advertisement's
// 340 x 416-point button. A picture is decoded scaled to that, never larger.
inline constexpr QSize kTilePixels(kDrawnPictureSize, kDrawnPictureSize);
inline constexpr QSize kAdPixels(680, 832);
// A file of a few kilobytes may declare millions of pixels, and a PNG has all
// of them read before any scaling: one declaring more than this (about 8 ms
// of a loader thread for noise), or than where it is drawn where that is
// more, is not decoded, nor is one that declares no size.
inline constexpr qint64 kMaxPicturePixels = 512 * 512;
// What the widest image a PNG decodes to takes a pixel (four channels of 16
// bits): the allocation limit stands behind the declared size for a decoder
// that gets it wrong, and admits every picture the pixel limit does.
inline constexpr qint64 kMostBytesPerPixel = 8;
// Threads decoding pictures: enough to fill a page of rows soon, few enough
// to leave the machine to others.
inline constexpr int kPictureThreads = 2;
// The sandbox's record of the products it ever had, one ID a line.
inline constexpr const char* kHistoryFile = ".history";

using namespace scenario;

const char* phaseName(Phase p) {
  switch (p) {
    case Phase::Download: return "download";
    case Phase::Verify: return "verify";
    case Phase::Extract: return "extract";
    case Phase::Install: return "install";
    case Phase::None: break;
  }
  return "";
}

int stepsOf(Phase p) {
  switch (p) {
    case Phase::Download: return SimulatedMarketplace::kDownloadSteps;
    case Phase::Verify: return SimulatedMarketplace::kVerifySteps;
    case Phase::Extract: return SimulatedMarketplace::kExtractSteps;
    case Phase::Install: return SimulatedMarketplace::kInstallSteps;
    case Phase::None: break;
  }
  return 1;
}

Phase nextPhase(Phase p) {
  switch (p) {
    case Phase::Download: return Phase::Verify;
    case Phase::Verify: return Phase::Extract;
    case Phase::Extract: return Phase::Install;
    default: return Phase::None;
  }
}

MKTLicense licenseFrom(const Json::Value& v, size_t index) {
  if (v.isString()) return MKTLicense("lic-" + v.asString(), v.asString());
  MKTLicense l;
  l.identifier = str(member(v, "identifier"));
  if (l.identifier.empty()) l.identifier = "lic-" + std::to_string(index + 1);
  const Json::Value& p = member(v, "product");
  l.product.name = optStr(member(p, "name"));
  if (member(p, "vendor").isString()) l.product.vendor = MKTVendor{member(p, "vendor").asString()};
  l.product.imageUrl = optStr(member(p, "image_url"));
  const Json::Value& s = member(v, "subscription");
  if (s.isObject()) {
    MKTSubscription sub;
    sub.manageUrl = optStr(member(s, "manage_url"));
    sub.currentPeriodEndsAt = optStr(member(s, "current_period_ends_at"));
    if (member(s, "cancel_at_end_of_period").isBool()) sub.cancelAtEndOfPeriod = member(s, "cancel_at_end_of_period").asBool();
    sub.inViolationOfContract = flag(member(s, "in_violation_of_contract"));
    const Json::Value& pp = member(s, "payment_profile");
    if (pp.isObject()) {
      MKTPaymentProfile profile;
      profile.paymentType = optStr(member(pp, "payment_type"));
      if (auto t = optStr(member(pp, "expires_at"))) profile.expiresAt = dateWithISO8601String(*t);
      sub.paymentProfile = profile;
    }
    l.subscription = sub;
  }
  return l;
}

// Writes (`flags`: replaces or appends to) the file `name` in the folder open
// on `folder`, never through a link or into anything but a file left in its
// place; why it was refused goes to `refusal` when given.
bool writeFileIn(int folder, const std::string& name, const std::string& text, int flags = O_TRUNC,
                 folderwalk::Refusal* refusal = nullptr) {
  folderwalk::Fd fd = folderwalk::openFileIn(folder, name, O_WRONLY | O_CREAT | flags, 0644, refusal);
  if (!fd) return false;
  const bool wrote = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return fd.reset() && wrote;
}

// Reads the first line of the file `name` in the folder open on `folder`, not through a link.
std::optional<std::string> firstLineIn(int folder, const std::string& name) {
  folderwalk::Fd fd = folderwalk::openFileIn(folder, name, O_RDONLY);
  if (!fd) return std::nullopt;
  std::string text;
  char buf[256];
  for (ssize_t n; text.find('\n') == std::string::npos && text.size() < 4096 &&
                  (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buf, size_t(n));
  }
  return text.substr(0, text.find('\n'));
}

// The sandbox (or another folder the scenario names), only as a folder of the
// user's own; made where missing when `make`. What to tell of one refused goes
// to `refused` when given.
folderwalk::Fd openOwn(const std::string& folder, bool make, std::string* refused = nullptr) {
  folderwalk::Refusal why = folderwalk::Refusal::Other;
  folderwalk::Fd fd =
      make ? folderwalk::openOwnFolder(folder, nullptr, &why) : folderwalk::openOwnFolderIfThere(folder, &why);
  if (!fd && refused) *refused = folderwalk::folderRefusal(folder, why);
  return fd;
}

// Logs that the sandbox's file `name` was left alone, when it was for something
// in its place (the user's only sign that another account put it there).
void warnOfRefusal(folderwalk::Refusal why, const char* name) {
  if (why == folderwalk::Refusal::Link || why == folderwalk::Refusal::NotAFile)
    VNTLogFormat(VNTLogLevelWarning, kCategory, "The sandbox's %s is %s; it is neither read nor written", name,
                 why == folderwalk::Refusal::Link ? "a link" : "not a file");
}

// A product picture drawn for a scenario without image files: a rounded tile
// in the product's colour with its first letter. Text needs the fonts of a
// GUI application; without one (tools, the fuzzer) there is no picture.
QImage drawnPicture(const QColor& colour, const QString& letter) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  QImage image(kDrawnPictureSize, kDrawnPictureSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Plain fills: a gradient brush starts the toolkit's painting threads.
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(4, 4, kDrawnPictureSize - 8, kDrawnPictureSize - 8), 18, 18);
  p.setBrush(colour.lighter(115));
  p.drawRoundedRect(QRectF(4, 4, kDrawnPictureSize - 8, (kDrawnPictureSize - 8) / 2), 18, 18);
  p.drawRect(QRectF(4, 22, kDrawnPictureSize - 8, (kDrawnPictureSize - 8) / 2 - 18));
  QFont font;
  font.setPixelSize(kDrawnPictureSize * 8 / 15);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, kDrawnPictureSize, kDrawnPictureSize), Qt::AlignCenter, letter);
  return image;
}

// The picture in `bytes`, decoded no larger than `drawnAt` (its proportions
// kept, never enlarged); null for one that is not a PNG within the budget
// (criticalPng), declaring too many pixels or none. The decoder sees only
// what drawing needs, so its work is bounded by the pixels declared. Any thread.
QImage decodedPicture(const std::string& bytes, QSize drawnAt, const std::string& name) {
  const qint64 most = std::max(kMaxPicturePixels, qint64(drawnAt.width()) * drawnAt.height());
  std::string why;
  const std::optional<std::string> png = criticalPng(bytes, most, &why);
  if (!png) {
    VNTLogFormat(VNTLogLevelWarning, kCategory, "The picture %s %s; it is not decoded", name.c_str(), why.c_str());
    return {};
  }
  QByteArray data = QByteArray::fromRawData(png->data(), qsizetype(png->size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "png");
  reader.setAllocationLimit(int((most * kMostBytesPerPixel + (1 << 20) - 1) >> 20));
  const QSize declared = reader.size();
  if (!declared.isValid() || qint64(declared.width()) * declared.height() > most) return {};
  if (declared.width() > drawnAt.width() || declared.height() > drawnAt.height())
    reader.setScaledSize(declared.scaled(drawnAt, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  return reader.read();
}

// The images folder's file `name` (`folder` empty: none), decoded as above; a
// file larger than kMaxImageBytes is not read on. A file that is there but
// cannot be opened (no descriptor left, say) is logged, once a session as
// the loader keeps the answer; the tile stands in for it. Any thread.
QImage pictureFile(const std::string& folder, const std::string& name, QSize drawnAt) {
  if (folder.empty()) return {};
  // Only a plain file of the folder itself, the user's own: no link leads elsewhere.
  folderwalk::Refusal why = folderwalk::Refusal::Other;
  folderwalk::Fd images = folderwalk::openOwnFolderIfThere(folder, &why);
  int error = errno;
  // A refused folder is told at sign-in.
  if (!images && !folderwalk::folderRefusal(folder, why).empty()) return {};
  folderwalk::Fd fd = images ? folderwalk::openFileIn(images.get(), name, O_RDONLY, 0, &why) : folderwalk::Fd();
  if (images && !fd) error = errno;
  if (!fd) {
    if (error == ENOENT) return {};  // the drawn tile's name, or no folder
    const std::string reason = why == folderwalk::Refusal::Link       ? std::string("it is a link")
                               : why == folderwalk::Refusal::NotAFile ? std::string("it is not a file")
                                                                      : std::strerror(error);
    VNTLogFormat(VNTLogLevelWarning, kCategory, "The picture %s cannot be opened (%s); its tile is drawn instead",
                 name.c_str(), reason.c_str());
    return {};
  }
  std::string bytes;
  if (!folderwalk::readRest(fd.get(), bytes, kMaxImageBytes)) {
    VNTLogFormat(VNTLogLevelWarning, kCategory, "The picture %s is larger than %zu bytes or unreadable; it is not decoded",
                 name.c_str(), kMaxImageBytes);
    return {};
  }
  return decodedPicture(bytes, drawnAt, name);
}

// The image name a URL's last path component gives; empty for one that names
// no plain file.
std::string pictureName(const std::string& url) {
  std::string name = url.substr(url.find_last_of('/') + 1);
  name = name.substr(0, name.find_first_of("?#"));
  return SimulatedMarketplace::isValidProductID(name) ? name : std::string();
}

// The loader's name for the picture `name` decoded no larger than `drawnAt`.
std::string pictureKey(const std::string& name, QSize drawnAt) {
  return name + "@" + std::to_string(drawnAt.width()) + "x" + std::to_string(drawnAt.height());
}

// Reads what is left of the open file `fd` into `text`, up to `limit` bytes;
// false on a read error. `whole` tells whether that was all of it.
bool readUpTo(int fd, std::string& text, size_t limit, bool& whole) {
  text.resize(limit + 1);
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += size_t(n);
  }
  whole = got <= limit;
  text.resize(std::min(got, limit));
  return true;
}

}  // namespace

SimulatedMarketplace::SimulatedMarketplace(std::shared_ptr<Scheduler> scheduler, Json::Value scenario)
    : scheduler_(std::move(scheduler)),
      scenario_(std::move(scenario)),
      pictures_(std::make_unique<PictureLoader>(scheduler_, kPictureThreads)) {
  MutexLock lock(downloadsMutex_);
  downloadsFolder_ = sandboxFolder().empty() ? std::string() : (fs::path(sandboxFolder()) / ".downloads").string();
}

SimulatedMarketplace::~SimulatedMarketplace() {
  for (auto& [key, run] : runs_)
    if (run.timer) run.timer->invalidate();
}

bool SimulatedMarketplace::isValidProductID(const std::string& id) {
  if (id.empty() || id.size() > kMaxProductIDLength) return false;
  if (!std::isalnum(static_cast<unsigned char>(id[0]))) return false;  // never ".", ".." or hidden
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

void SimulatedMarketplace::setDatabaseLocation(const std::string& folder) {
  databaseLocation_ = folder;
  MutexLock lock(downloadsMutex_);
  downloadsFolder_ = sandboxFolder().empty() ? std::string() : (fs::path(sandboxFolder()) / ".downloads").string();
}

std::string SimulatedMarketplace::sandboxFolder() const {
  const std::string configured = str(member(member(scenario_, "marketplace"), "sandbox_folder"));
  if (!configured.empty()) return configured;
  // Without either nothing is installed anywhere (never the working folder).
  return databaseLocation_.empty() ? std::string() : (fs::path(databaseLocation_) / "products").string();
}

std::chrono::milliseconds SimulatedMarketplace::tick() const {
  const Json::Value& t = member(member(scenario_, "marketplace"), "tick_ms");
  return std::chrono::milliseconds(t.isInt() ? std::clamp(t.asInt(), 1, 60'000) : 100);
}

QImage SimulatedMarketplace::imageWithVantrelURL(const std::string& url, std::function<void(const QImage&)> ready) {
  const std::string name = pictureName(url);
  const QImage standIn = name.empty() ? QImage() : drawnTile(name);
  const std::string folder = imagesFolder();
  PictureLoader::Ready answer;
  if (ready)
    answer = [ready = std::move(ready), standIn](const QImage& decoded) { ready(decoded.isNull() ? standIn : decoded); };
  std::optional<QImage> known;
  if (!name.empty() && !folder.empty()) {
    auto job = [folder, name] { return pictureFile(folder, name, kTilePixels); };
    known = pictures_->request(pictureKey(name, kTilePixels), std::move(job), answer);  // kept only while it is decoded
    if (!known) return standIn;
  }
  const QImage image = known && !known->isNull() ? *known : standIn;
  if (answer) answerLater(std::move(answer), image);
  return image;
}

void SimulatedMarketplace::answerLater(std::function<void(const QImage&)> ready, QImage image) {
  scheduler_->post([weak = weak_from_this(), ready = std::move(ready), image = std::move(image)] {
    if (weak.lock()) ready(image);
  });
}

QImage SimulatedMarketplace::adPicture(const std::string& url, const std::shared_ptr<VNTUserSession>& session,
                                      const std::string& identifier) {
  const std::string name = pictureName(url);
  if (name.empty()) return {};
  const QImage tile = drawnTile(name);
  const std::string folder = imagesFolder();
  if (folder.empty()) return tile;
  // Decoded off this thread like every other, ahead of the tiles' pictures:
  // whatever the file holds, sign-in does not wait on it.
  auto ready = [weak = std::weak_ptr<VNTUserSession>(session), identifier, tile](const QImage& decoded) {
    auto s = weak.lock();
    if (!s || !s->ad || s->ad->identifier != identifier) return;  // signed out, or the advertisement is used up
    MKTAd ad = *s->ad;
    ad.image = decoded.isNull() ? tile : decoded;
    if (!ad.image.isNull()) s->setAd(std::move(ad));
  };
  auto job = [folder, name] { return pictureFile(folder, name, kAdPixels); };
  const std::optional<QImage> known = pictures_->request(pictureKey(name, kAdPixels), std::move(job), std::move(ready), true);
  if (!known) return {};  // until it is in
  return known->isNull() ? tile : *known;
}

std::string SimulatedMarketplace::imagesFolder() const {
  return str(member(member(scenario_, "marketplace"), "images_folder"));
}

QImage SimulatedMarketplace::drawnTile(const std::string& name) {
  auto [it, added] = tiles_.try_emplace(name);
  if (added) {
    const Json::Value& pictures = member(member(scenario_, "marketplace"), "pictures");
    const QColor colour(QString::fromStdString(str(member(pictures, name.c_str()))));
    if (colour.isValid()) it->second = drawnPicture(colour, QString::fromStdString(name.substr(0, 1)).toUpper());
  }
  return it->second;
}

std::optional<std::string> SimulatedMarketplace::markerVersion(const std::string& id, int sandbox) const {
  folderwalk::Fd folder = sandbox >= 0 ? folderwalk::openBelow(sandbox, id) : folderwalk::Fd();
  if (!folder) return std::nullopt;
  return firstLineIn(folder.get(), "version");
}

bool SimulatedMarketplace::writeMarkers(const VNTInstaller& installer, const std::string& version, std::string* error,
                                        int sandbox) {
  if (sandboxFolder().empty()) {
    *error = "There is no folder to install products in.";
    return false;
  }
  folderwalk::Fd opened;
  if (sandbox < 0) {
    std::string refused;
    opened = openOwn(sandboxFolder(), true, &refused);
    if (!refused.empty()) {
      *error = refused;
      return false;
    }
    sandbox = opened.get();
  }
  std::vector<fs::path> made;
  folderwalk::Refusal why = folderwalk::Refusal::Other;
  folderwalk::Fd folder = sandbox >= 0 ? folderwalk::openBelow(sandbox, installer.ID, &made, &why) : folderwalk::Fd();
  if (why == folderwalk::Refusal::Link) {
    *error = "The product folder is a link.";
    return false;
  }
  if (!folder || !writeFileIn(folder.get(), "version", version + "\n", O_TRUNC, &why) ||
      !writeFileIn(folder.get(), "receipt", installer.name.value_or(installer.ID) + "\n", O_TRUNC, &why)) {
    *error = why == folderwalk::Refusal::NotAFile
                 ? "Something that is not a file is in the way of the product's markers; nothing is written to it."
                 : "The product could not be written.";
    return false;
  }
  return true;
}

void SimulatedMarketplace::readHistory(int sandbox) {
  folderwalk::Refusal why = folderwalk::Refusal::Other;
  folderwalk::Fd fd = sandbox >= 0 ? folderwalk::openFileIn(sandbox, kHistoryFile, O_RDONLY, 0, &why) : folderwalk::Fd();
  warnOfRefusal(why, kHistoryFile);
  std::string text;
  bool whole = true;
  if (!fd || !readUpTo(fd.get(), text, kMaxHistoryBytes, whole)) return;
  if (!whole) {
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));  // never half an ID
    VNTLogFormat(VNTLogLevelWarning, kCategory, "The sandbox's %s is longer than %zu products; the rest is not read",
                 kHistoryFile, kMaxHistoryIDs);
  }
  size_t kept = 0;
  for (size_t at = 0; at < text.size() && kept < kMaxHistoryIDs;) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!isValidProductID(line)) continue;
    everInstalled_.insert(line);
    ++kept;
  }
}

void SimulatedMarketplace::remember(const std::string& id, int sandbox) {
  if (!everInstalled_.insert(id).second || sandboxFolder().empty()) return;
  folderwalk::Refusal why = folderwalk::Refusal::Other;
  folderwalk::Fd opened;
  if (sandbox < 0) sandbox = (opened = openOwn(sandboxFolder(), true)).get();
  if (sandbox >= 0) writeFileIn(sandbox, kHistoryFile, id + "\n", O_APPEND, &why);
  warnOfRefusal(why, kHistoryFile);
}

void SimulatedMarketplace::populate(const std::shared_ptr<VNTUserSession>& session, const Json::Value& account) {
  session->marketplace = weak_from_this();
  session->updater()->marketplace = weak_from_this();
  std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
  sessions_.push_back(session);
  std::erase_if(owners_, [](const auto& e) { return e.second.installer.expired(); });
  pictures_->forgetDecoded();  // each picture decoded once per session
  if (const std::string folder = imagesFolder(); !folder.empty()) {
    std::string refused;
    openOwn(folder, false, &refused);
    if (!refused.empty()) VNTLogFormat(VNTLogLevelWarning, kCategory, "No pictures are read: %s", refused.c_str());
  }
  // The advertisement's picture is asked for first, to be in soonest.
  std::optional<MKTAd> ad;
  if (const Json::Value& a = member(account, "ad"); a.isObject()) {
    ad = MKTAd{str(member(a, "identifier")), str(member(a, "title")), str(member(a, "url")),
               str(member(a, "call_to_action_url"))};
    ad->image = adPicture(str(member(a, "image")), session, ad->identifier);
  }
  // The sandbox is walked to once; each product's markers are looked up below it.
  folderwalk::Fd sandbox;
  std::string refused;
  if (!sandboxFolder().empty()) {
    sandbox = openOwn(sandboxFolder(), false, &refused);
    if (!refused.empty()) VNTLogFormat(VNTLogLevelWarning, kCategory, "%s", refused.c_str());
  }
  readHistory(sandbox.get());
  VNTInstallerList installers;
  int n = 0;
  for (const auto& entry : list(account, "installers")) {
    if (++n > kMaxInstallers) break;
    const std::string id = str(member(entry, "id"));
    if (!isValidProductID(id)) {
      VNTLogFormat(VNTLogLevelWarning, kCategory, "Left out an installer whose ID names no product folder");
      continue;
    }
    auto inst = std::make_shared<VNTInstaller>();
    inst->ID = id;
    inst->name = optStr(member(entry, "name"));
    if (member(entry, "publisher").isString()) inst->publisher = VNTPublisher{member(entry, "publisher").asString()};
    if (member(entry, "latest_version").isString() || member(entry, "size").isInt64()) {
      VNTRevision rev;
      rev.displayVersion = optStr(member(entry, "latest_version"));
      rev.contentLength = member(entry, "size").isInt64() ? std::max<int64_t>(0, member(entry, "size").asInt64()) : 0;
      inst->latestPublicRevision = rev;
    }
    // The tile stands in until the picture is decoded off this thread.
    if (member(entry, "image").isString())
      inst->image = imageWithVantrelURL(member(entry, "image").asString(),
                                        [weak = std::weak_ptr<VNTInstaller>(inst)](const QImage& picture) {
                                          if (auto i = weak.lock()) i->setImage(picture);
                                        });
    inst->isExpired = flag(member(entry, "expired"));
    inst->isConnected = flag(member(entry, "connected"), true);
    inst->actions = std::static_pointer_cast<VNTInstallerActions>(shared_from_this());
    // A product the scenario starts installed is put in place only in a sandbox
    // that never had it: one the user uninstalled stays uninstalled after a restart.
    if (auto seed = optStr(member(entry, "installed_version"));
        seed && refused.empty() && !everInstalled_.count(id) && !markerVersion(id, sandbox.get())) {
      std::string error;
      writeMarkers(*inst, *seed, &error, sandbox.get());
      if (!sandbox) sandbox = openOwn(sandboxFolder(), false);  // made by the first seed
    }
    inst->setInstalledVersionString(markerVersion(id, sandbox.get()));
    if (inst->installedVersionString()) remember(id, sandbox.get());
    owners_[inst.get()] = Owner{inst, session, str(member(entry, "fail_phase")), flag(member(entry, "new"))};
    installers.push_back(std::move(inst));
  }
  session->setInstallers(installers);
  refreshLists(*session, sandbox.get());
  session->setLicenses(licensesFor(session->user() ? session->user()->email : std::string()));
  if (ad) session->ad = std::move(ad);
}

std::vector<MKTLicense> SimulatedMarketplace::licensesFor(const std::string& email) const {
  Json::Value records(Json::arrayValue);
  if (auto it = licenseOverrides_.find(email); it != licenseOverrides_.end()) {
    records = it->second;
  } else {
    for (const auto& a : list(scenario_, "accounts")) {
      if (str(member(a, "email")) == email || email.empty()) {
        records = list(a, "licenses");
        break;
      }
    }
  }
  std::vector<MKTLicense> out;
  for (Json::ArrayIndex i = 0; i < records.size() && i < Json::ArrayIndex(kMaxInstallers); ++i)
    out.push_back(licenseFrom(records[i], i));
  return out;
}

void SimulatedMarketplace::setLicenses(const std::string& email, const Json::Value& licenses) {
  licenseOverrides_[email] = licenses.isArray() ? licenses : Json::Value(Json::arrayValue);
}

void SimulatedMarketplace::refreshLicenses(VNTUserSession& session, std::function<void(std::optional<VNTError>)> completion) {
  std::weak_ptr<VNTUserSession> weak;
  for (const auto& w : sessions_)
    if (auto s = w.lock(); s.get() == &session) weak = s;
  const std::string email = session.user() ? session.user()->email : std::string();
  scheduler_->post([weak, records = licensesFor(email), completion = std::move(completion)] {
    auto s = weak.lock();
    if (s) s->setLicenses(records);
    if (completion) completion(s ? std::nullopt : std::optional<VNTError>(VNTError{VNTFrameworkErrorDomain, 1, "Not signed in."}));
  });
}

void SimulatedMarketplace::deleteDownloadedInstallersUsedBefore(TimePoint date) {
  std::string folder;
  {
    MutexLock lock(downloadsMutex_);
    folder = downloadsFolder_;
  }
  if (folder.empty()) return;
  // Read and removed from the folder's descriptor: a link in its place or in it leads nowhere.
  folderwalk::Fd sandbox = openOwn(fs::path(folder).parent_path().string(), false);
  folderwalk::Fd downloads = sandbox ? folderwalk::openBelow(sandbox.get(), fs::path(folder).filename()) : folderwalk::Fd();
  if (!downloads) return;
  folderwalk::Fd listed(::fcntl(downloads.get(), F_DUPFD_CLOEXEC, 0));
  DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr;
  if (!listing) return;
  listed.release();  // the listing owns it now
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
  std::vector<std::string> old;
  while (const dirent* e = ::readdir(listing)) {
    struct stat st {};
    if (::fstatat(downloads.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto written = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (written < before) old.emplace_back(e->d_name);
  }
  ::closedir(listing);
  for (const auto& name : old) ::unlinkat(downloads.get(), name.c_str(), 0);
}

std::shared_ptr<VNTUserSession> SimulatedMarketplace::sessionOf(const VNTInstaller& installer) const {
  auto it = owners_.find(&installer);
  return it == owners_.end() ? nullptr : it->second.session.lock();
}

void SimulatedMarketplace::refreshLists(VNTUserSession& session, int sandbox) {
  folderwalk::Fd opened;
  if (sandbox < 0 && !sandboxFolder().empty()) sandbox = (opened = openOwn(sandboxFolder(), false)).get();
  VNTInstallerList updates, neverInstalled, notInstalled;
  for (const auto& inst : session.installers()) {
    if (!inst) continue;
    const auto version = markerVersion(inst->ID, sandbox);
    if (version != inst->installedVersionString()) inst->setInstalledVersionString(version);
    if (version) {
      const auto& latest = inst->latestPublicRevision;
      if (latest && latest->displayVersion && *latest->displayVersion != *version) updates.push_back(inst);
      continue;
    }
    auto it = owners_.find(inst.get());
    const bool isNew = it != owners_.end() && it->second.isNew && !everInstalled_.count(inst->ID);
    (isNew ? neverInstalled : notInstalled).push_back(inst);
  }
  auto& u = *session.updater();
  if (installerIDs(u.installerUpdates()) != installerIDs(updates)) u.setInstallerUpdates(updates);
  if (installerIDs(u.neverInstalled()) != installerIDs(neverInstalled)) u.setNeverInstalled(neverInstalled);
  if (installerIDs(u.notInstalled()) != installerIDs(notInstalled)) u.setNotInstalled(notInstalled);
}

void SimulatedMarketplace::refreshFileMonitors(VNTUpdater& updater) {
  for (const auto& [key, owner] : owners_) {
    auto s = owner.session.lock();
    if (s && s->updater().get() == &updater) return refreshLists(*s);
  }
}

void SimulatedMarketplace::updateUpdaterOperations(VNTUserSession& session) {
  auto& u = *session.updater();
  std::vector<std::shared_ptr<VNTOperation>> overall, downloading;
  std::shared_ptr<VNTOperation> installing;
  for (const auto& [key, run] : runs_) {
    auto inst = run.installer.lock();
    if (!inst || sessionOf(*inst).get() != &session) continue;
    overall.push_back(run.overall);
    if (run.phase == Phase::Download || run.phase == Phase::Verify) downloading.push_back(run.overall);
    else if (!installing) installing = run.overall;
  }
  u.downloadOperations = downloading;
  u.currentInstall = installing;
  u.setOverallOperations(overall);
}

std::shared_ptr<VNTOperation> SimulatedMarketplace::downloadAndInstall(VNTInstaller& installer) {
  auto session = sessionOf(installer);
  if (!session || runs_.count(&installer)) return nullptr;
  auto op = std::make_shared<VNTOperation>();
  std::weak_ptr<SimulatedMarketplace> weak = weak_from_this();
  VNTInstaller* key = &installer;
  op->onCancel = [weak, key] {
    auto self = weak.lock();
    if (!self) return;
    if (auto it = self->runs_.find(key); it != self->runs_.end()) it->second.cancelRequested = true;
  };
  Run& run = runs_[key];
  run.installer = owners_[key].installer;
  run.overall = op;
  installer.setOverallOperation(op);
  enterPhase(run, installer, Phase::Download);
  run.timer = scheduler_->scheduleTimer(tick(), true, [weak, key] {
    if (auto self = weak.lock()) self->step(key);
  });
  VNTLogFormat(VNTLogLevelInfo, kCategory, "Install of %s started", installer.ID.c_str());
  updateUpdaterOperations(*session);
  return op;
}

void SimulatedMarketplace::enterPhase(Run& run, VNTInstaller& installer, Phase phase) {
  run.phase = phase;
  run.step = 0;
  run.phaseOp = std::make_shared<VNTOperation>();
  installer.setPhase(phase, run.phaseOp);
  if (phase == Phase::Download && !sandboxFolder().empty()) {
    std::string refused;
    folderwalk::Fd sandbox = openOwn(sandboxFolder(), true, &refused);
    if (!refused.empty()) VNTLogFormat(VNTLogLevelWarning, kCategory, "%s", refused.c_str());
    std::vector<fs::path> made;
    folderwalk::Fd downloads = sandbox ? folderwalk::openBelow(sandbox.get(), ".downloads", &made) : folderwalk::Fd();
    folderwalk::Refusal why = folderwalk::Refusal::Other;
    if (downloads)
      writeFileIn(downloads.get(), installer.ID + ".pkg", "simulated installer of " + installer.ID + "\n", O_TRUNC, &why);
    warnOfRefusal(why, "downloaded installer");
  }
}

void SimulatedMarketplace::step(VNTInstaller* key) {
  auto it = runs_.find(key);
  if (it == runs_.end()) return;
  Run& run = it->second;
  auto inst = run.installer.lock();
  if (!inst) return finish(key, std::nullopt);
  // Once installing, the product is being put in place: that is not stopped halfway.
  if (run.cancelRequested && run.phase != Phase::Install) {
    return finish(key, VNTError{kNSCocoaErrorDomain, kNSUserCancelledError, "The install was cancelled."});
  }
  const int steps = stepsOf(run.phase);
  ++run.step;
  run.phaseOp->setFractionCompleted(double(run.step) / steps);
  if (run.step < steps) {
    const int index = int(run.phase) - int(Phase::Download);
    run.overall->setFractionCompleted((index + double(run.step) / steps) / 4);
    return;
  }
  auto owner = owners_.find(key);
  if (owner != owners_.end() && owner->second.failPhase == phaseName(run.phase)) {
    return finish(key, VNTError{VNTFrameworkErrorDomain, 1, std::string("The ") + phaseName(run.phase) + " step failed."});
  }
  const Phase next = nextPhase(run.phase);
  if (next == Phase::None) return finish(key, std::nullopt);
  enterPhase(run, *inst, next);
  if (auto s = sessionOf(*inst)) updateUpdaterOperations(*s);
  // The phase change is told through the overall operation's progress.
  run.overall->setFractionCompleted(double(int(next) - int(Phase::Download)) / 4);
}

void SimulatedMarketplace::finish(VNTInstaller* key, std::optional<VNTError> error) {
  auto it = runs_.find(key);
  if (it == runs_.end()) return;
  Run run = std::move(it->second);
  runs_.erase(it);
  if (run.timer) run.timer->invalidate();
  auto inst = run.installer.lock();
  auto session = inst ? sessionOf(*inst) : nullptr;
  if (inst) inst->setPhase(Phase::None, nullptr);
  if (inst && !error) {
    const std::string version =
        inst->latestPublicRevision && inst->latestPublicRevision->displayVersion ? *inst->latestPublicRevision->displayVersion : "0.0";
    std::string reason;
    if (writeMarkers(*inst, version, &reason)) {
      remember(inst->ID);
      inst->setInstalledVersionString(version);
    } else {
      error = VNTError{VNTFrameworkErrorDomain, 1, reason};
    }
  }
  if (session) updateUpdaterOperations(*session);
  VNTLogFormat(VNTLogLevelInfo, kCategory, "Install of %s ended%s", inst ? inst->ID.c_str() : "?",
               error ? " with an error" : "");
  if (error) {
    run.overall->setError(std::move(error));
  } else {
    run.overall->setFractionCompleted(1);
  }
  run.overall->setFinished(true);
  if (session) refreshLists(*session);
}

void SimulatedMarketplace::uninstall(VNTInstaller& installer, ErrorCompletion completion) {
  std::optional<VNTError> error;
  if (runs_.count(&installer)) {
    error = VNTError{VNTFrameworkErrorDomain, 1, "The product is being installed."};
  } else if (!sandboxFolder().empty()) {
    // Only what an install writes goes: the markers, then the folder if
    // nothing else is in it. A folder of that name that holds anything else
    // (or is a link) keeps it.
    std::string refused;
    folderwalk::Fd sandbox = openOwn(sandboxFolder(), false, &refused);
    if (!refused.empty()) error = VNTError{VNTFrameworkErrorDomain, 1, refused};
    struct stat st {};
    const bool there = sandbox && ::fstatat(sandbox.get(), installer.ID.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    folderwalk::Fd folder = there ? folderwalk::openBelow(sandbox.get(), installer.ID) : folderwalk::Fd();
    if (there && !folder) {
      // A link, a file of the product's name (IDs may hold dots), or unreadable: not ours.
      error = VNTError{VNTFrameworkErrorDomain, 1, "The product could not be removed."};
    } else if (folder) {
      for (const char* marker : {"version", "receipt"}) {
        if (::unlinkat(folder.get(), marker, 0) != 0 && errno != ENOENT)
          error = VNTError{VNTFrameworkErrorDomain, 1, "The product could not be removed."};
      }
      ::unlinkat(sandbox.get(), installer.ID.c_str(), AT_REMOVEDIR);  // refused while it holds something not ours
    }
    remember(installer.ID);
    if (installer.installedVersionString()) installer.setInstalledVersionString(std::nullopt);
    if (auto s = sessionOf(installer)) refreshLists(*s);
  }
  scheduler_->post([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

}  // namespace Vantrel::Platform
