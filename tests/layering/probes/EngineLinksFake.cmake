# Something that ships linking a fake: the agent's engine on the fake file system.
cmake_language(DEFER CALL target_link_libraries vantrel_engine PRIVATE vantrel_platform_files_fake)
