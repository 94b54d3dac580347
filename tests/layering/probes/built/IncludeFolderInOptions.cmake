file(WRITE ${TREE}/agent/Leak.cpp "#include \"App.h\"\nint engine_leak() { return app_answer(); }\n")
file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_compile_options(vantrel_engine PRIVATE -I${CMAKE_SOURCE_DIR}/app)
]=])
