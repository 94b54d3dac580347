# A service declared for a library's folder, beside the library.
file(APPEND ${TREE}/libs/vantrel/net/CMakeLists.txt [=[
vantrel_library(vantrel_platform_netparts DEPS vantrel_platform_files)
]=])
