#pragma once
// Test double for PowerSources: the test sets the snapshot and reads back how
// often it was taken.
//
// All methods may be called from any thread.

#include "platform/power/PowerSources.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakePowerSources : public PowerSources {
 public:
  std::optional<PowerSourceInfo> copy_info() const override;

  void set_info(std::optional<PowerSourceInfo> info);
  // How many snapshots have been taken.
  int reads() const;

 private:
  mutable Mutex mutex_;  // a leaf
  std::optional<PowerSourceInfo> info_ GUARDED_BY(mutex_);
  mutable int reads_ GUARDED_BY(mutex_) = 0;
};

}  // namespace Vantrel::Platform
