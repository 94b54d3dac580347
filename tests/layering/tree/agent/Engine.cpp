/*
 * Adds one to the net value, so the engine's value is 4.
 */
#include "agent/Engine.h"
#include "vantrel/net/Net.h"
int engine_value() { return net_value() + 1; }
