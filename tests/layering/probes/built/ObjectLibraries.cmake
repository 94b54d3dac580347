# An OBJECT library of the agent's, held by the agent's archive, and one of
# the application's, held by the agent's program.
file(WRITE ${TREE}/agent/parts/Parts.cpp "int engine_part() { return 2; }\n")
file(WRITE ${TREE}/app/parts/Parts.cpp "int app_part() { return 3; }\n")
file(APPEND ${TREE}/agent/CMakeLists.txt [=[
add_library(engine_parts OBJECT parts/Parts.cpp)
target_link_libraries(vantrel_engine PRIVATE engine_parts)
target_link_libraries(ostrevan PRIVATE app_parts)
]=])
file(APPEND ${TREE}/app/CMakeLists.txt [=[
add_library(app_parts OBJECT parts/Parts.cpp)
]=])
