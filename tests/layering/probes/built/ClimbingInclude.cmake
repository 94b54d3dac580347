file(WRITE ${TREE}/agent/Leak.cpp "#include \"../app/App.h\"\nint engine_leak() { return app_answer(); }\n")
