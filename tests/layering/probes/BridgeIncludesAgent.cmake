# The bridge taking the agent's headers from the agent's folder itself.
# (A deferred call reads variables when it runs, in the top folder.)
cmake_language(DEFER CALL target_include_directories vantrel_brisvane PRIVATE ${CMAKE_SOURCE_DIR}/agent)
