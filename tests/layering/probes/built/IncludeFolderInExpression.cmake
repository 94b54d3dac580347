file(WRITE ${TREE}/agent/Leak.cpp "#include \"App.h\"\nint engine_leak() { return app_answer(); }\n")
file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_include_directories(vantrel_engine PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/app>)
]=])
