file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_link_libraries(ostrevan PRIVATE -lQt6Widgets)
]=])
