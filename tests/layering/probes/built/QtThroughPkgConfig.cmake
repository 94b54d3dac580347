file(APPEND ${TREE}/agent/CMakeLists.txt [=[
find_package(PkgConfig REQUIRED)
pkg_check_modules(QT_WIDGETS REQUIRED IMPORTED_TARGET Qt6Widgets)
target_link_libraries(ostrevan PRIVATE PkgConfig::QT_WIDGETS)
]=])
