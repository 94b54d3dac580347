file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_sources(vantrel_engine PRIVATE $<TARGET_OBJECTS:vantrel_app>)
]=])
