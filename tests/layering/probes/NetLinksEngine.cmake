# A library linking up to a program's library: the HTTP stack on the agent's engine.
cmake_language(DEFER CALL target_link_libraries vantrel_net PRIVATE vantrel_engine)
