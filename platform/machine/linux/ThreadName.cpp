/*
 * Names the calling thread through pthread_setname_np; any nonzero result becomes false.
 */
#include "platform/machine/ThreadName.h"

#include <pthread.h>

namespace Vantrel::Platform {

bool set_current_thread_name(const char* name) { return pthread_setname_np(pthread_self(), name) == 0; }

}  // namespace Vantrel::Platform
