/*
 * Adds one to the files value, so 2 becomes 3.
 */
#include "vantrel/net/Net.h"
#include "platform/files/Files.h"
int net_value() { return files_value() + 1; }
