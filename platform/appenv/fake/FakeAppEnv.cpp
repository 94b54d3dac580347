/*
 * Hands ownership of the new double to the caller and leaves the test a raw pointer, which may be
 * followed only while the caller keeps that double.
 */
#include "platform/appenv/fake/FakeAppEnv.h"

namespace Vantrel::Platform {

// previous_ is declared last, so the doubles declared above it exist before install() makes this
// environment current.
FakeAppEnv::FakeAppEnv() : previous_(AppEnv::install(this)) {}

// Nested fakes must be destroyed in reverse order, or the inner one would put back an outer one
// that is already gone.
FakeAppEnv::~FakeAppEnv() { AppEnv::install(previous_); }

std::unique_ptr<StatusItem> FakeAppEnv::makeStatusItem(bool) {
  auto item = std::make_unique<RecordingStatusItem>();
  statusItem = item.get();
  return item;
}

std::unique_ptr<Popover> FakeAppEnv::makePopover() {
  auto made = std::make_unique<RecordingPopover>();
  popover = made.get();
  return made;
}

std::unique_ptr<ModalWindow> FakeAppEnv::makeModalWindow() {
  // Only grows: three made and one destroyed leave 3 here and two entries in modalWindows.
  ++modalWindowsMade;
  return std::make_unique<RecordingModalWindow>(&modalWindows);
}

std::unique_ptr<FolderPanel> FakeAppEnv::makeFolderPanel() {
  auto panel = std::make_unique<RecordingFolderPanel>();
  folderPanel = panel.get();
  return panel;
}

std::unique_ptr<OpenPanel> FakeAppEnv::makeOpenPanel() {
  auto panel = std::make_unique<RecordingOpenPanel>();
  openPanel = panel.get();
  return panel;
}

std::unique_ptr<RowTable> FakeAppEnv::makeRowTable(std::vector<RowTable::Column> columns, int rowHeight) {
  auto table = std::make_unique<RecordingRowTable>(std::move(columns), rowHeight);
  // Appended, never removed here, so an entry can outlast its table.
  rowTables.push_back(table.get());
  return table;
}

std::unique_ptr<SingleInstance> FakeAppEnv::makeSingleInstance(const std::vector<std::string>& folders,
                                                               const std::string& name) {
  auto instance = std::make_unique<RecordingSingleInstance>(folders, name);
  singleInstance = instance.get();
  return instance;
}

}  // namespace Vantrel::Platform
