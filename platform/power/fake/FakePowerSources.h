#pragma once
// Test double for PowerSources: the test sets the snapshot and reads back how
// often it was taken.
//
// All methods may be called from any thread.
#include <mutex>

#include "platform/power/PowerSources.h"

namespace Vantrel::Platform {

class FakePowerSources : public PowerSources {
 public:
  std::optional<PowerSourceInfo> copy_info() const override;

  void set_info(std::optional<PowerSourceInfo> info);
  // How many snapshots have been taken.
  int reads() const;

 private:
  mutable std::mutex mutex_;  // guards the fields below; a leaf
  std::optional<PowerSourceInfo> info_;
  mutable int reads_ = 0;
};

}  // namespace Vantrel::Platform
