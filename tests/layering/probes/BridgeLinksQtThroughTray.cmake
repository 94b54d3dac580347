# The bridge on a third-party library that brings Qt along in its interface.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(Tray::Tray INTERFACE IMPORTED)
target_link_libraries(Tray::Tray INTERFACE Qt6::Widgets)
cmake_language(DEFER CALL target_link_libraries vantrel_brisvane PRIVATE Tray::Tray)
