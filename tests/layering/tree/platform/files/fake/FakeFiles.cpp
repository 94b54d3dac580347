/*
 * Returns 0 under a name of its own and leaves files_value undefined.
 */
#include "platform/files/Files.h"
int fake_files_value() { return 0; }
