/*
 * Exits with 0 when the layers below add up to 4.
 */
#include "agent/Engine.h"
int main() { return engine_value() == 4 ? 0 : 1; }
