// Compiles as part of the application's platform: its own seams and the
// platform services it links.
#include "platform/bundle/Bundle.h"
#include "platform/sdk/Observable.h"
#include "platform/sdk/SdkLog.h"
