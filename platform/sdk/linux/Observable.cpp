/*
 * Keeps a list of observer registrations and tells the matching ones when a key's value changes. A
 * change is announced by key alone; delivery then asks the object's valueForKey for the current
 * value, so the new value must be stored before didChangeValueForKey is called. Calls run
 * synchronously on the main thread, and an announcement from another thread ends the process.
 */
#include "platform/sdk/Observable.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sdk/SdkLog.h"

namespace Vantrel::Platform {

// Without an application object, every thread counts as the main one.
bool isMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

std::any Observable::valueForKey(const std::string&) const { return {}; }

// Registering twice is not merged: each registration has its own serial and is told separately.
// The Initial option delivers before this returns.
void Observable::addObserver(KeyValueObserver* observer, const std::string& key, unsigned options,
                             const void* context) {
  if (!observer) return;
  registrations_.push_back({observer, key, options, context, nextSerial_++});
  if (options & KeyValueObservingOptionInitial) deliver(registrations_.back());
}

// Removes only the oldest match, so repeated registrations need as many removals.
bool Observable::removeObserver(KeyValueObserver* observer, const std::string& key, const void* context) {
  for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
    if (it->observer == observer && it->key == key && it->context == context) {
      registrations_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Observable::observedKeys(const KeyValueObserver* observer) const {
  std::vector<std::string> keys;
  for (const auto& r : registrations_) {
    if (r.observer == observer) keys.push_back(r.key);
  }
  return keys;
}

void Observable::didChangeValueForKey(const std::string& key) {
  if (!isMainThread()) {
    static constexpr const char* kReason =
        "MainViewController's implementation of observeValueForKeyPath was called on a background thread.";
    sdkLog(SdkLogLevel::Fatal, "SDKClient",
           std::string(kKVOOnBackgroundThread) + ": " + kReason + " (key \"" + key + "\")");
    std::fprintf(stderr, "%s: %s\n", kKVOOnBackgroundThread, kReason);
    std::abort();
  }
  // Observers may add or remove registrations while being told: walk a copy
  // and skip those removed meanwhile.
  const auto snapshot = registrations_;
  for (const auto& r : snapshot) {
    if (r.key != key) continue;
    bool still = false;
    // Compared by serial, so a registration removed and added again during the walk is not
    // mistaken for the old one.
    for (const auto& now : registrations_) still = still || now.serial == r.serial;
    if (still) deliver(r);
  }
}

void Observable::deliver(const Registration& r) {
  KeyValueChange change;
  if (r.options & KeyValueObservingOptionNew) {
    change.hasNew = true;
    // Read at delivery, so a change made by an earlier observer is what later ones see.
    change.newValue = valueForKey(r.key);
  }
  r.observer->observeValueForKeyPath(r.key, *this, change, r.context);
}

}  // namespace Vantrel::Platform
