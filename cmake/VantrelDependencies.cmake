# Third-party libraries, found once and exposed as imported targets. Finding
# links nothing: each folder target links only the ones its code uses.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread filesystem iostreams date_time program_options)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
if(VANTREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
find_package(benchmark QUIET)

add_compile_definitions(BOOST_ASIO_NO_DEPRECATED_WARNINGS BOOST_BIND_GLOBAL_PLACEHOLDERS)
