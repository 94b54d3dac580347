# Named like a platform service, made in the application's folder.
file(WRITE ${TREE}/app/clock/Clock.cpp "int clock_ticks() { return 1; }\n")
file(APPEND ${TREE}/app/CMakeLists.txt [=[
add_library(vantrel_platform_clock STATIC clock/Clock.cpp)
target_link_libraries(vantrel_engine PRIVATE vantrel_platform_clock)
]=])
