/*
 * Adds the header's inline 42 to the net value 3: 45.
 */
#include "app/App.h"
#include "vantrel/net/Net.h"
int app_value() { return net_value() + app_answer(); }
