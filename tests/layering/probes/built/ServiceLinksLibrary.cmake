# A service links a library above it by the path of its archive, and by name
# at the end of the top folder, after a check of the target graph there. Each
# program may link the library itself.
file(APPEND ${TREE}/platform/CMakeLists.txt [=[
target_link_libraries(vantrel_platform_files PUBLIC ${CMAKE_BINARY_DIR}/libs/vantrel/net/libvantrel_net.a)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries vantrel_platform_files PUBLIC vantrel_net)
]=])
