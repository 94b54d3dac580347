#pragma once
// The marketplace side of the SDK stand-in: the account's installers with
// their phased installs on the scheduler, purchase records, the advertisement
// and the image loader, all from the JSON scenario.
//
// Scenario members (every one optional):
//   "marketplace": {"sandbox_folder": path (where products are "installed";
//                   default <database location>/products; with neither,
//                   no product is installed and installs fail),
//                   "images_folder": path (the only place image files come from),
//                   "pictures": {image name: "#rrggbb"} (for a name the
//                   images folder has no picture of, one is drawn: a tile of
//                   that colour with the name's first letter),
//                   "tick_ms": N (one install step; default 100)}
//   per account:
//   "installers": [{"id" (letters, digits, ".", "_", "-"; others are left
//                   out), "name", "publisher", "latest_version", "size",
//                   "image" (an image name, as above), "installed_version"
//                   (installed when the sandbox first meets the product), "new"
//                   (never installed), "expired", "connected" (default true),
//                   "fail_phase": "download"|"verify"|"extract"|"install"}],
//   "licenses": [name, or {"identifier", "product": {"name", "vendor",
//                "image_url"}, "subscription": {"manage_url",
//                "current_period_ends_at", "cancel_at_end_of_period",
//                "in_violation_of_contract", "payment_profile":
//                {"payment_type", "expires_at" (ISO 8601)}}}],
//   "ad": {"identifier", "title", "url", "call_to_action_url", "image"}
//
// An installed product is the folder <sandbox>/<id> with the marker files
// "version" (the installed version) and "receipt"; uninstalling removes the
// folder. A download leaves <sandbox>/.downloads/<id>.pkg behind, which
// deleteDownloadedInstallersUsedBefore removes once it is old enough.
// <sandbox>/.history lists the products the sandbox ever had, so that across
// restarts an uninstalled product is not put back and a once-installed one is
// not new again.
// The sandbox and images folder are used only as folders of the user's own
// (or root's), never through a link at their own name: one that is not is
// refused by name (an install fails and says so, a sign-in logs it).
// Other accounts may be able to write the sandbox: each of these files is
// opened without waiting and only as a regular file, never through a link.
// An install that finds anything else in a marker's place fails and says so;
// a history or downloaded installer that is not a file is left alone and logged.
// The history is read no further than an account's installers make sense of
// (kMaxInstallers IDs).
// Pictures are outside input: a file is read up to 8 MiB, only a PNG is
// decoded, and of it only what drawing needs (PictureLoader's criticalPng),
// when it declares a modest size and its image data is no more than an
// encoder writes for that size (so its decoding work follows the size);
// scaled to the size it is drawn at. Every picture is decoded off the main
// thread, each name once a session (sign-in forgets the last one's): an
// installer's image is set when it is ready ("image" is told), and so is the
// advertisement's, first of all (the session's "ad" is told).
// A refused images folder gives no pictures, and a sign-in logs it; a picture
// file that cannot be opened (but for one that is not there) is logged once a
// session, and its tile stands in.
// A sign-in walks to the sandbox once and looks each product's markers up
// below it.
//
// Main thread only, but deleteDownloadedInstallersUsedBefore (any thread).
#include <json/json.h>

#include <map>
#include <set>

#include "platform/sdk/VantrelSDK.h"
#include "base/Mutex.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel::Platform {

class PictureLoader;

class SimulatedMarketplace : public VNTInstallerActions,
                             public VNTMarketplaceBackend,
                             public std::enable_shared_from_this<SimulatedMarketplace> {
 public:
  SimulatedMarketplace(std::shared_ptr<Scheduler> scheduler, Json::Value scenario);
  ~SimulatedMarketplace() override;

  // Steps of each phase, one per tick.
  static constexpr int kDownloadSteps = 10, kVerifySteps = 4, kExtractSteps = 3, kInstallSteps = 3;

  // A product ID that names one folder inside the sandbox and nothing else.
  static bool isValidProductID(const std::string& id);

  void setDatabaseLocation(const std::string& folder);
  std::string sandboxFolder() const;
  std::chrono::milliseconds tick() const;
  // The picture named by the URL's last path component, as a product's tile
  // draws it, never decoded on the calling thread: the images folder's once
  // decoded (no larger than the tile, each name once a session, on the loader's
  // threads), until then and for a file that is refused the tile drawn from
  // "pictures", null with neither. `ready` (when given) runs later on the
  // main thread, once, with the final picture, and not if the marketplace is
  // gone first.
  QImage imageWithVantrelURL(const std::string& url, std::function<void(const QImage&)> ready = nullptr);

  // A new session's installers, updater lists, purchase records and advertisement.
  void populate(const std::shared_ptr<VNTUserSession>& session, const Json::Value& account);
  // The platform's purchase records for `email` change to `licenses` (a
  // scenario list); the next refreshLicenses of its sessions reads them.
  void setLicenses(const std::string& email, const Json::Value& licenses);
  // Any thread.
  void deleteDownloadedInstallersUsedBefore(TimePoint date);

  // VNTInstallerActions
  std::shared_ptr<VNTOperation> downloadAndInstall(VNTInstaller& installer) override;
  void uninstall(VNTInstaller& installer, ErrorCompletion completion) override;
  // VNTMarketplaceBackend
  void refreshFileMonitors(VNTUpdater& updater) override;
  void refreshLicenses(VNTUserSession& session, std::function<void(std::optional<VNTError>)> completion) override;

 private:
  struct Owner {
    std::weak_ptr<VNTInstaller> installer;
    std::weak_ptr<VNTUserSession> session;
    std::string failPhase;
    bool isNew = false;
  };
  struct Run {
    std::weak_ptr<VNTInstaller> installer;
    std::shared_ptr<VNTOperation> overall;
    std::shared_ptr<VNTOperation> phaseOp;
    VNTInstaller::Phase phase = VNTInstaller::Phase::Download;
    int step = 0;
    bool cancelRequested = false;
    std::shared_ptr<Timer> timer;
  };

  std::string imagesFolder() const;
  // The tile drawn from "pictures" for the image `name` (null without a colour), drawn once.
  QImage drawnTile(const std::string& name);
  // The advertisement's picture as far as it is known now (null while it is
  // decoded, as large as its button is drawn); once it is in, the session's
  // advertisement `identifier`, if it still has it, gets it.
  QImage adPicture(const std::string& url, const std::shared_ptr<VNTUserSession>& session, const std::string& identifier);
  // Runs `ready` with `image` at the next turn, while the marketplace lives.
  void answerLater(std::function<void(const QImage&)> ready, QImage image);
  std::vector<MKTLicense> licensesFor(const std::string& email) const;
  // These look below the sandbox open on `sandbox` (-1: there is none), so
  // that a caller looking at many products walks to it once; those that
  // write, and refreshLists, open it themselves when given -1.
  std::optional<std::string> markerVersion(const std::string& id, int sandbox) const;
  bool writeMarkers(const VNTInstaller& installer, const std::string& version, std::string* error, int sandbox = -1);
  void readHistory(int sandbox);
  void remember(const std::string& id, int sandbox = -1);
  void refreshLists(VNTUserSession& session, int sandbox = -1);
  void step(VNTInstaller* key);
  void enterPhase(Run& run, VNTInstaller& installer, VNTInstaller::Phase phase);
  void finish(VNTInstaller* key, std::optional<VNTError> error);
  void updateUpdaterOperations(VNTUserSession& session);
  std::shared_ptr<VNTUserSession> sessionOf(const VNTInstaller& installer) const;

  std::shared_ptr<Scheduler> scheduler_;
  Json::Value scenario_;
  std::string databaseLocation_;
  std::vector<std::weak_ptr<VNTUserSession>> sessions_;
  std::map<const VNTInstaller*, Owner> owners_;
  std::map<VNTInstaller*, Run> runs_;
  std::set<std::string> everInstalled_;  // the products the sandbox ever had (its history file too)
  std::map<std::string, Json::Value> licenseOverrides_;
  std::map<std::string, QImage> tiles_;
  std::unique_ptr<PictureLoader> pictures_;
  mutable Mutex downloadsMutex_;  // a leaf
  std::string downloadsFolder_ GUARDED_BY(downloadsMutex_);
};

}  // namespace Vantrel::Platform
