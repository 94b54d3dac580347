# The linker's own spellings of -L and -l, split or long, through -Wl and
# -Xlinker.
file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_link_options(ostrevan PRIVATE "SHELL:-Xlinker -l -Xlinker Qt6Core")
target_link_libraries(ostrevan PRIVATE "-Wl,-L,${CMAKE_BINARY_DIR}/app" "-Wl,-l,vantrel_app"
  "-Wl,-l,Qt6Widgets" "-Wl,--library=Qt6Gui")
add_dependencies(ostrevan vantrel_app)
]=])
