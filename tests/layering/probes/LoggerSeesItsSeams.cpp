// Compiles as part of the logger: its own headers and the seams it uses.
#include "platform/env/Env.h"
#include "platform/machine/MachineFacts.h"
#include "vantrel/diagnostic/LogSystem.h"
#include "vantrel/diagnostic/Logger.h"
