# A header published by the SDK stand-in that reaches the application's
# headers by climbing out of its folder. (A deferred call reads variables when
# it runs, in the top folder.)
set(VANTREL_PROBE_CLIMB ${CMAKE_CURRENT_LIST_DIR}/climb)
cmake_language(DEFER CALL vantrel_include_view vantrel_platform_sdk PRIVATE ${VANTREL_PROBE_CLIMB} platform/climb)
