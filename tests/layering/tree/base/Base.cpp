/*
 * Returns 1, the bottom of the chain of values built above it.
 */
#include "base/Base.h"
int base_value() { return 1; }
