file(APPEND ${TREE}/agent/CMakeLists.txt [=[
find_library(QT_WIDGETS_LIBRARY Qt6Widgets REQUIRED)
target_link_libraries(ostrevan PRIVATE ${QT_WIDGETS_LIBRARY})
]=])
