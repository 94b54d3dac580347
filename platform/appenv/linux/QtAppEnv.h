#pragma once
// The host's application environment: Qt Widgets for the status item,
// popover and folder panel, Qt timers for the scheduler, the simulated SDK,
// the freedesktop desktop (XDG files, xdg-open, a local socket, libsecret,
// notifications on the session bus) and Qt's global thread pool.
#include "platform/appenv/AppEnv.h"

namespace Vantrel::Platform {

class QtAppEnv : public AppEnv {
 public:
  QtAppEnv();

  std::shared_ptr<Scheduler> scheduler() override { return scheduler_; }
  std::unique_ptr<StatusItem> makeStatusItem(bool preferTray) override;
  std::unique_ptr<Popover> makePopover() override;
  std::unique_ptr<ModalWindow> makeModalWindow() override;
  std::unique_ptr<FolderPanel> makeFolderPanel() override;
  std::unique_ptr<OpenPanel> makeOpenPanel() override;
  std::unique_ptr<AnimationGroup> makeAnimationGroup() override;
  std::unique_ptr<RowTable> makeRowTable(std::vector<RowTable::Column> columns, int rowHeight) override;
  std::shared_ptr<VantrelSDK> makeSDK(const std::string& scenarioPath, const std::string& keychainService,
                                      const std::vector<std::string>& portFolders) override;
  std::shared_ptr<Workspace> makeWorkspace(const WorkspaceFolders& folders) override;
  std::shared_ptr<LoginItems> makeLoginItems(const std::string& configFolder, const std::string& identifier) override;
  std::shared_ptr<ProcessLimits> processLimits() override { return limits_; }
  std::unique_ptr<SingleInstance> makeSingleInstance(const std::vector<std::string>& folders,
                                                     const std::string& name) override;
  std::unique_ptr<ScriptCommandServer> makeScriptCommandServer(const std::string& folder,
                                                               const std::string& identifier) override;
  std::shared_ptr<UserNotificationCenter> makeNotificationCenter(std::shared_ptr<Scheduler> scheduler) override;
  void runInBackground(std::function<void()> work) override;
  void quitMainLoop() override;
  std::string programPath() override;

 private:
  const std::shared_ptr<Scheduler> scheduler_;  // stateless
  const std::shared_ptr<ProcessLimits> limits_;
};

}  // namespace Vantrel::Platform
