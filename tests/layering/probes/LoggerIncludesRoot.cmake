# The logger publishing the source root as an include folder, which would
# hand every header of the tree to whatever links it.
cmake_language(DEFER CALL target_include_directories vantrel_diagnostic PUBLIC ${CMAKE_SOURCE_DIR})
