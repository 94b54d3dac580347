# Called at the end of the top folder, after a check of the target graph there.
file(APPEND ${TREE}/agent/CMakeLists.txt [=[
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries vantrel_engine PUBLIC vantrel_app)
]=])
