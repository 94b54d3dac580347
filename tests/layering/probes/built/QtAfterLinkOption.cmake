# Qt through pkg-config, after LINK_OPTION in the agent's link command.
include(${CMAKE_CURRENT_LIST_DIR}/QtThroughPkgConfig.cmake)
file(APPEND ${TREE}/agent/CMakeLists.txt "target_link_options(ostrevan PRIVATE [==[${LINK_OPTION}]==])\n")
