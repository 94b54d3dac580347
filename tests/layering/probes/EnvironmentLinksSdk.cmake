# The environment every program uses linking the application's SDK stand-in (Qt).
cmake_language(DEFER CALL target_link_libraries vantrel_platform_env PRIVATE vantrel_platform_sdk)
