# A service every program uses linking the environment, which does not link it
# back (so no cycle tells of it).
cmake_language(DEFER CALL target_link_libraries vantrel_platform_signals PRIVATE vantrel_platform_env)
