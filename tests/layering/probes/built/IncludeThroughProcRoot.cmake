# The tree's real path, reached again from the process's root.
file(REAL_PATH ${TREE} real)
file(WRITE ${TREE}/agent/Leak.cpp "#include \"/proc/self/root${real}/app/App.h\"\nint engine_leak() { return app_answer(); }\n")
