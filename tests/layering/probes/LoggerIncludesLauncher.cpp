// Must not compile as part of the logger, which does not use this seam.
#include "platform/launcher/AppLauncher.h"
