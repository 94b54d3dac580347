// Compiles as part of the logger: its own headers, the base below it and the
// one seam it uses.
#include "platform/machine/ThreadName.h"
#include "base/Mutex.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"
