# An imported INTERFACE target made without GLOBAL is seen only below its
# folder, so a check of the target graph from the top never walks it.
file(APPEND ${TREE}/libs/vantrel/CMakeLists.txt [=[
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(TrayLook INTERFACE IMPORTED)
target_link_libraries(TrayLook INTERFACE Qt6::Widgets)
target_link_libraries(vantrel_net PUBLIC TrayLook)
]=])
