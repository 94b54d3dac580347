# A service views a library's folder and compiles one of its files.
file(APPEND ${TREE}/platform/CMakeLists.txt [=[
target_sources(vantrel_platform_files PRIVATE ${CMAKE_SOURCE_DIR}/libs/vantrel/net/Net.cpp)
vantrel_include_view(vantrel_platform_files PUBLIC ${CMAKE_SOURCE_DIR}/libs/vantrel/net)
]=])
