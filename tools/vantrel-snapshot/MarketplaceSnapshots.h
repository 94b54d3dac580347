#pragma once
// The marketplace's snapshots (rows, pages, warnings, loading, the ad card,
// pictures read from files).
#include <QString>

#include "app/AppEnvironment.h"
#include "platform/ui/fake/ManualScheduler.h"

namespace VantrelSnapshot {

// Writes marketplace-*.png into `folder`; the number of pictures that failed.
int saveMarketplace(const QString& folder, Vantrel::AppEnvironment& env, Vantrel::Platform::ManualScheduler& scheduler);

}  // namespace VantrelSnapshot
