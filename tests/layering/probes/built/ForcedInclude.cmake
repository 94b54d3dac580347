file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_compile_options(vantrel_engine PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/app/App.h")
]=])
