file(WRITE ${TREE}/agent/Leak.cpp "#include \"app/App.h\"\nint engine_leak() { return app_answer(); }\n")
file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_include_directories(vantrel_engine PRIVATE ${CMAKE_BINARY_DIR}/include/vantrel_app)
]=])
