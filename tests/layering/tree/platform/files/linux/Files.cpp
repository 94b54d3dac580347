/*
 * Adds one to the base value, so 1 becomes 2.
 */
#include "platform/files/Files.h"
#include "base/Base.h"
int files_value() { return base_value() + 1; }
