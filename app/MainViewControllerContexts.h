/*
 * Gives observations an opaque context pointer that can be passed at registration and turned back
 * into an enum value when a change arrives. Installing code walks kSessionObservations, picks the
 * observed object by Target and passes address() of the row's context; the change callback hands
 * that pointer to contextOf and switches on the result. Adding and removing read the same rows, so
 * key and context match in both directions. The table and the enum must be kept in step.
 */
#pragma once
// The hub's observation contexts (one distinct address each) and the table of
// what it observes on a session. Internal to the hub's sources.
namespace Vantrel::HubContexts {

// The values double as indexes into kSlots, so they must stay contiguous from 0 with kContextCount
// last. kCurrentUpload and kCurrentDownload have no row in the table below.
enum Context : int {
  kUser, kProjects, kWorkspaces, kCompletedTransfers, kSyncingLists, kSyncingWorkspaces, kSyncingMarketplace,
  kTransfersPaused, kInstallers, kLicenses, kAd,
  kInstallerUpdates, kNeverInstalled, kNotInstalled, kOverallOperations,
  kUploadTransfers, kUploadThroughput, kUploadTimeRemaining, kUploadTimeInvalid, kCurrentUploadChanged,
  kDownloadTransfers, kDownloadThroughput, kDownloadTimeRemaining, kDownloadTimeInvalid, kCurrentDownloadChanged,
  kCurrentUpload, kCurrentDownload,
  kContextCount,
};

// Being inline, the array is one object across all sources, so an address taken in one compares
// equal in another. Its contents are not read; kLicenses, for example, is simply the address of
// element 9.
inline constexpr char kSlots[kContextCount] = {};
inline const void* address(Context c) { return &kSlots[c]; }
// The context of an address, or -1 when it is not one of ours.
int contextOf(const void* address);

enum class Target { Session, Updater, Uploader, Downloader };
struct Observation {
  Target target;
  const char* key;
  // True asks for a report of the current value at registration, not just of later changes.
  bool initial;
  Context context;
};

// In the order they are installed.
inline constexpr Observation kSessionObservations[] = {
    {Target::Session, "user", false, kUser},
    {Target::Session, "projects", false, kProjects},
    {Target::Session, "workspaces", false, kWorkspaces},
    {Target::Session, "completedTransfers", true, kCompletedTransfers},
    {Target::Session, "syncingLists", false, kSyncingLists},
    {Target::Session, "syncingWorkspaces", false, kSyncingWorkspaces},
    {Target::Session, "syncingMarketplace", false, kSyncingMarketplace},
    {Target::Session, "transfersPaused", true, kTransfersPaused},
    {Target::Session, "installers", false, kInstallers},
    {Target::Session, "licenses", false, kLicenses},
    {Target::Session, "ad", false, kAd},
    {Target::Updater, "installerUpdates", false, kInstallerUpdates},
    {Target::Updater, "neverInstalled", false, kNeverInstalled},
    {Target::Updater, "notInstalled", false, kNotInstalled},
    {Target::Updater, "overallOperations", true, kOverallOperations},
    {Target::Uploader, "transfers", true, kUploadTransfers},
    {Target::Uploader, "throughput", false, kUploadThroughput},
    {Target::Uploader, "timeRemaining", false, kUploadTimeRemaining},
    {Target::Uploader, "timeRemainingInvalid", false, kUploadTimeInvalid},
    {Target::Uploader, "currentTransfer", false, kCurrentUploadChanged},
    {Target::Downloader, "transfers", true, kDownloadTransfers},
    {Target::Downloader, "throughput", false, kDownloadThroughput},
    {Target::Downloader, "timeRemaining", false, kDownloadTimeRemaining},
    {Target::Downloader, "timeRemainingInvalid", false, kDownloadTimeInvalid},
    {Target::Downloader, "currentTransfer", false, kCurrentDownloadChanged},
};

}  // namespace Vantrel::HubContexts
