# One program's library linking another's: the application on the bridge's.
cmake_language(DEFER CALL target_link_libraries vantrel_app PRIVATE vantrel_brisvane)
