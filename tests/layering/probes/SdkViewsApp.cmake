# The SDK stand-in seeing the application's headers through an include view
# of the application's folder.
cmake_language(DEFER CALL vantrel_include_view vantrel_platform_sdk PRIVATE ${CMAKE_SOURCE_DIR}/app)
