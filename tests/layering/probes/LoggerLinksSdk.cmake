# A library on the application's platform: the logger writing to the SDK
# stand-in's log. Allowed by rank alone, but the agent links the logger.
cmake_language(DEFER CALL target_link_libraries vantrel_diagnostic PRIVATE vantrel_platform_sdk)
