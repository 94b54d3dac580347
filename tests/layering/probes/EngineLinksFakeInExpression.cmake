# A fake linked through a generator expression, which a check of plain links
# would not see.
cmake_language(DEFER CALL target_link_libraries vantrel_engine PRIVATE "$<$<CONFIG:Debug>:vantrel_platform_files_fake>")
