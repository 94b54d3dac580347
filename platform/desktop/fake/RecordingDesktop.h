/*
 * Implements the desktop interfaces in memory, so that code using them runs without touching
 * files, processes or sockets. A test sets the public fields to choose the answers and reads the
 * recorded lists afterwards. Calls also change what later queries see: a successful launch shows
 * up as running, an inserted login item is found again, and an accepted limit becomes the current
 * one.
 */
#pragma once
// Recording doubles of the desktop seams: they keep what they are told and
// answer what the test sets.
#include <map>
#include <vector>

#include "platform/desktop/LoginItems.h"
#include "platform/desktop/ProcessLimits.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/Workspace.h"

namespace Vantrel::Platform {

class RecordingWorkspace : public Workspace {
 public:
  bool openURL(const std::string& url) override {
    openedURLs.push_back(url);
    return opens;
  }
  bool openFile(const std::string& path) override {
    openedFiles.push_back(path);
    return opens;
  }
  std::optional<std::string> applicationPathForBundleIdentifier(const std::string& identifier) override {
    auto it = installed.find(identifier);
    if (it == installed.end()) return std::nullopt;
    return it->second;
  }
  // The attempt is recorded even when launchError makes it fail, but only a successful one enters
  // `running`. The completion is called before this returns, so a caller must be ready for it to
  // run inside the launch call.
  void launchApplication(const std::string& path, const std::string& identifier,
                         const std::vector<std::string>& arguments,
                         std::function<void(const std::string&)> completion) override {
    launched.push_back(path);
    launchedArguments.push_back(arguments);
    if (launchError.empty()) running[identifier] = {identifier, path, 4242};
    if (completion) completion(launchError);
  }
  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& identifier) override {
    auto it = running.find(identifier);
    if (it == running.end()) return {};
    return {it->second};
  }
  // Succeeds even for an application that is not in `running`; the erase then does nothing.
  bool terminate(const RunningApplication& app) override {
    terminated.push_back(app.bundleIdentifier);
    running.erase(app.bundleIdentifier);
    return true;
  }

  std::map<std::string, std::string> installed;  // identifier -> program
  // Keyed by identifier, so a second launch of the same one replaces the first and a query returns
  // at most one entry.
  std::map<std::string, RunningApplication> running;
  std::string launchError;
  bool opens = true;  // false: as a desktop with no program to open anything
  std::vector<std::string> openedURLs, openedFiles, launched, terminated;
  std::vector<std::vector<std::string>> launchedArguments;  // of each launch, in order
};

class RecordingLoginItems : public LoginItems {
 public:
  bool insertLoginItem(const std::string& p) override {
    items.push_back(p);
    return true;
  }
  bool removeLoginItem(const std::string& p) override {
    // Takes out the first match only: a program inserted twice is still found after one removal.
    // Returning right after the erase matters, as the erase invalidates the iterator.
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (*it == p) {
        items.erase(it);
        return true;
      }
    }
    return false;
  }
  bool hasLoginItem(const std::string& p) override {
    for (auto& i : items) {
      if (i == p) return true;
    }
    return false;
  }
  bool insertFavoriteFirst(const std::string& folder, const std::string& name) override {
    // Keeps an earlier entry for the same folder, so repeated calls show up as repeated pairs.
    favorites.insert(favorites.begin(), {folder, name});
    return true;
  }
  std::vector<std::string> items;
  std::vector<std::pair<std::string, std::string>> favorites;
};

class FakeProcessLimits : public ProcessLimits {
 public:
  std::optional<FileLimit> openFileLimit() override {
    if (!readable) return std::nullopt;
    return limit;
  }
  int setOpenFileLimit(FileLimit l) override {
    sets.push_back(l);
    // Refuses only a change of the soft limit. With the starting limit {1024, 4096} and refuseWith
    // set, {4096, 4096} is refused and leaves `limit` alone, while {1024, 2048} is accepted. Both
    // requests end up in `sets`.
    if (refuseWith != 0 && l.soft != limit.soft) return refuseWith;
    limit = l;
    return 0;
  }
  bool readable = true;
  FileLimit limit{1024, 4096};
  int refuseWith = 0;
  std::vector<FileLimit> sets;
};

// Listens unless the test says another instance already does; keeps what is
// sent to that other instance, which takes it.
class RecordingSingleInstance : public SingleInstance {
 public:
  RecordingSingleInstance(std::vector<std::string> folders_, std::string name_)
      : folders(std::move(folders_)), name(std::move(name_)) {}
  ListenResult claim() override {
    if (otherInstanceListens) return {ListenOutcome::AlreadyRunning};
    return {};
  }
  ListenResult listen(HandedURLHandler handler) override {
    const ListenResult claimed = claim();
    // The handler is kept only when the claim succeeded; otherwise onURL stays as it was, and a
    // test must not call it while empty.
    if (claimed.outcome == ListenOutcome::Listening) onURL = std::move(handler);
    return claimed;
  }
  HandOverResult sendToRunningInstance(const std::string& url) override {
    // The default result is NotHanded, and the URL is not recorded in `sent`.
    if (!otherInstanceListens) return {};
    sent.push_back(url);
    return {HandOverOutcome::Taken};
  }
  std::vector<std::string> folders;
  std::string name;
  bool otherInstanceListens = false;
  HandedURLHandler onURL;
  std::vector<std::string> sent;
};

}  // namespace Vantrel::Platform
