#pragma once
// Key-value observation on the SDK's objects. An observer registers for a key
// with options and a context value; each change of that key is delivered to
// observeValueForKeyPath with the context, so one observer tells its
// registrations apart by context. With KeyValueObservingOptionInitial the
// observer is called once during registration; with KeyValueObservingOptionNew
// the change carries the new value.
//
// Changes must happen on the main thread (the thread of the QCoreApplication).
// One delivered on any other thread ends the process: it logs
// "KVO on background thread" at level FATAL and aborts, instead of letting the
// user interface be updated from another thread.
//
// Observers are unretained; they remove their registrations before they go.
// Main thread only.
#include <any>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::Platform {

enum KeyValueObservingOptions : unsigned {
  KeyValueObservingOptionNone = 0,
  KeyValueObservingOptionNew = 0x01,
  KeyValueObservingOptionInitial = 0x04,
};

struct KeyValueChange {
  bool hasNew = false;
  std::any newValue;  // the property's value type; empty when the value is absent
};

class Observable;

class KeyValueObserver {
 public:
  virtual ~KeyValueObserver() = default;
  virtual void observeValueForKeyPath(const std::string& keyPath, Observable& object, const KeyValueChange& change,
                                      const void* context) = 0;
};

inline constexpr const char* kKVOOnBackgroundThread = "KVO on background thread";

class Observable {
 public:
  Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;
  virtual ~Observable() = default;

  void addObserver(KeyValueObserver* observer, const std::string& key, unsigned options, const void* context);
  // Removes one registration with this observer, key and context; false when none.
  bool removeObserver(KeyValueObserver* observer, const std::string& key, const void* context);

  // Keys this observer is registered for (one entry per registration).
  std::vector<std::string> observedKeys(const KeyValueObserver* observer) const;
  size_t observationCount() const { return registrations_.size(); }

  // The property's current value for a change record; empty for unknown keys.
  virtual std::any valueForKey(const std::string& key) const;

 protected:
  // Tells the observers of `key`. REQUIRES: main thread (else the process ends).
  void didChangeValueForKey(const std::string& key);

 private:
  struct Registration {
    KeyValueObserver* observer;
    std::string key;
    unsigned options;
    const void* context;
    uint64_t serial;
  };
  void deliver(const Registration& r);
  std::vector<Registration> registrations_;
  uint64_t nextSerial_ = 1;
};

// Whether the calling thread is the main thread (true when no application exists).
bool isMainThread();

}  // namespace Vantrel::Platform
