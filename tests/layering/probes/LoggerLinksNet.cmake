# Two libraries linking each other: the logger on the HTTP stack, which logs through it.
cmake_language(DEFER CALL target_link_libraries vantrel_diagnostic PRIVATE vantrel_net)
