// Must not compile as part of the application's platform: it sits below the
// libraries and logs through the sink the application hands it.
#include "vantrel/diagnostic/Logger.h"
