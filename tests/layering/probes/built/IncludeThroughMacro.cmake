file(WRITE ${TREE}/agent/Leak.cpp [=[
#define VANTREL_LEAK "../app/App.h"
#include VANTREL_LEAK
int engine_leak() { return app_answer(); }
]=])
