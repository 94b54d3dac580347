# A service every program uses linking the application's environment (Qt).
cmake_language(DEFER CALL target_link_libraries vantrel_platform_machine PRIVATE vantrel_platform_appenv)
