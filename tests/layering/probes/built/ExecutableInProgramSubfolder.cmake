file(WRITE ${TREE}/agent/tool/main.cpp "#include \"app/App.h\"\nint main() { return app_value() == 45 ? 0 : 1; }\n")
file(WRITE ${TREE}/agent/tool/CMakeLists.txt [=[
add_executable(ostrevan-tool main.cpp)
target_link_libraries(ostrevan-tool PRIVATE vantrel_app)
]=])
file(APPEND ${TREE}/agent/CMakeLists.txt "add_subdirectory(tool)\n")
