file(WRITE ${TREE}/agent/Leak.cpp [=[
#/**/include "../app/App.h"
int engine_leak() { return app_answer(); }
]=])
