file(APPEND ${TREE}/agent/CMakeLists.txt [=[
target_link_libraries(vantrel_engine PUBLIC ${CMAKE_BINARY_DIR}/app/libvantrel_app.a)
]=])
