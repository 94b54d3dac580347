#pragma once
// An application environment for tests. Constructing it installs it as
// AppEnv::current(); destroying it puts back the one it replaced. Every
// service is a recording double the test reads and steers: a manual clock,
// the recording SDK, workspace, login items, limits and notification centre;
// status items, popovers, folder panels and single instances are recording
// ones, the last of each kept for the test, and modal windows are listed while
// they live. Background work runs at once,
// on the calling thread.
//
// Main (test) thread only.
#include <string>

#include "platform/appenv/AppEnv.h"
#include "platform/desktop/fake/RecordingDesktop.h"
#include "platform/notify/fake/RecordingNotificationCenter.h"
#include "platform/sdk/fake/RecordingSDK.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/fake/RecordingAnimationGroup.h"
#include "platform/ui/fake/RecordingFolderPanel.h"
#include "platform/ui/fake/RecordingModalWindow.h"
#include "platform/ui/fake/RecordingOpenPanel.h"
#include "platform/ui/fake/RecordingRowTable.h"
#include "platform/ui/fake/RecordingUi.h"

namespace Vantrel::Platform {

class FakeAppEnv : public AppEnv {
 public:
  FakeAppEnv();
  ~FakeAppEnv() override;
  FakeAppEnv(const FakeAppEnv&) = delete;
  FakeAppEnv& operator=(const FakeAppEnv&) = delete;

  const std::shared_ptr<ManualScheduler> manualScheduler = std::make_shared<ManualScheduler>();
  const std::shared_ptr<RecordingSDK> sdk = std::make_shared<RecordingSDK>(manualScheduler);
  const std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
  const std::shared_ptr<RecordingLoginItems> loginItems = std::make_shared<RecordingLoginItems>();
  const std::shared_ptr<FakeProcessLimits> limits = std::make_shared<FakeProcessLimits>();
  const std::shared_ptr<RecordingNotificationCenter> center = std::make_shared<RecordingNotificationCenter>();
  std::string program = "/opt/vantrel/vantrel";
  // The last one made (owned by whoever asked for it).
  RecordingStatusItem* statusItem = nullptr;
  RecordingPopover* popover = nullptr;
  RecordingFolderPanel* folderPanel = nullptr;
  RecordingOpenPanel* openPanel = nullptr;
  std::vector<RecordingRowTable*> rowTables;  // every one made, in order
  std::vector<RecordingAnimationGroup*> animationGroups;  // those that still exist, oldest first
  RecordingSingleInstance* singleInstance = nullptr;
  // The modal windows alive now, oldest first; how many were made in all.
  std::vector<RecordingModalWindow*> modalWindows;
  int modalWindowsMade = 0;
  int quits = 0;

  std::shared_ptr<Scheduler> scheduler() override { return manualScheduler; }
  std::unique_ptr<StatusItem> makeStatusItem(bool preferTray) override;
  std::unique_ptr<Popover> makePopover() override;
  std::unique_ptr<ModalWindow> makeModalWindow() override;
  std::unique_ptr<FolderPanel> makeFolderPanel() override;
  std::unique_ptr<OpenPanel> makeOpenPanel() override;
  std::unique_ptr<RowTable> makeRowTable(std::vector<RowTable::Column> columns, int rowHeight) override;
  std::unique_ptr<AnimationGroup> makeAnimationGroup() override {
    return std::make_unique<RecordingAnimationGroup>(&animationGroups);
  }
  // The recording SDK, whatever the scenario.
  std::shared_ptr<VantrelSDK> makeSDK(const std::string&, const std::string&, const std::vector<std::string>&) override {
    return sdk;
  }
  std::shared_ptr<Workspace> makeWorkspace(const WorkspaceFolders&) override { return workspace; }
  std::shared_ptr<LoginItems> makeLoginItems(const std::string&, const std::string&) override { return loginItems; }
  std::shared_ptr<ProcessLimits> processLimits() override { return limits; }
  std::unique_ptr<SingleInstance> makeSingleInstance(const std::vector<std::string>& folders,
                                                     const std::string& name) override;
  std::shared_ptr<UserNotificationCenter> makeNotificationCenter(std::shared_ptr<Scheduler>) override { return center; }
  void runInBackground(std::function<void()> work) override { work(); }
  void quitMainLoop() override { ++quits; }
  std::string programPath() override { return program; }

 private:
  AppEnv* previous_;
};

}  // namespace Vantrel::Platform
