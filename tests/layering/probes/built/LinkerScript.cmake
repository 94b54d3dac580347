# A library of the agent's folder that is a linker script, whose INPUT is the
# application's archive.
file(APPEND ${TREE}/agent/CMakeLists.txt [=[
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/libengine_extra.so "/* the rest of the engine */\nINPUT(app/libvantrel_app.a)\n")
target_link_libraries(ostrevan PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/libengine_extra.so)
add_dependencies(ostrevan vantrel_app)
]=])
