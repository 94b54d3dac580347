/*
 * Links engine and app into one program and expects 4 + 45 = 49.
 */
#include "agent/Engine.h"
#include "app/App.h"
#include "platform/files/Files.h"
int main() { return engine_value() + app_value() == 49 ? 0 : 1; }
