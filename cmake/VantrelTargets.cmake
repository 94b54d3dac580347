# Helpers that keep folder CMakeLists short. Sources are globbed so that adding a
# file to a folder needs no build edit; CONFIGURE_DEPENDS re-globs on each build.
#
# Layering: every library folder is one target, and a target sees only the
# headers of itself and of the targets it links. The repository root is not an
# include folder: each library publishes its own folder through an include
# view, <build>/include/<target>/<prefix> -> <folder>, where <prefix> is the
# folder's path from the repository root without a leading "libs/"
# (libs/vantrel/net -> "vantrel/net", platform/launch -> "platform/launch",
# agent -> "agent"). So `#include "vantrel/net/HttpService.h"` resolves only in
# code that links vantrel_net; anywhere else it fails to compile.
#
# A dependency is linked PUBLIC (DEPS) only when a header the target publishes
# includes it; what only its sources use is PRIVATE (PRIVATE_DEPS), so it adds
# no include view to the code above. Code links every target whose headers it
# includes itself, never counting on one that comes along with another.
# tests/layering checks that a wrong-way include fails to compile.

option(VANTREL_WERROR "Treat compiler warnings as errors" OFF)
set(VANTREL_WARNINGS -Wall -Wextra -Wshadow)
# GCC 12's optimiser reports impossible overlaps in std::string concatenation
# (a known false positive of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VANTREL_WARNINGS -Wno-restrict)
endif()
if(VANTREL_WERROR)
  list(APPEND VANTREL_WARNINGS -Werror)
endif()
# Clang checks the lock rules written with vantrel/base/ThreadAnnotations.h.
option(VANTREL_THREAD_SAFETY "Check lock annotations (clang only)" OFF)
if(VANTREL_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTREL_THREAD_SAFETY needs clang")
  endif()
  list(APPEND VANTREL_WARNINGS -Wthread-safety -Wthread-safety-beta -Werror=thread-safety)
endif()

# The fuzz build gives libFuzzer coverage of everything a harness links, and
# runs it all under ASan and UBSan; only the harnesses link libFuzzer itself
# (fuzz/CMakeLists.txt).
if(VANTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTREL_FUZZ needs clang")
  endif()
  if(VANTREL_SANITIZE STREQUAL "")
    set(VANTREL_SANITIZE address)
  elseif(NOT VANTREL_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "VANTREL_FUZZ runs under VANTREL_SANITIZE=address")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(VANTREL_SANITIZE STREQUAL "address")
  set(VANTREL_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(VANTREL_SANITIZE STREQUAL "thread")
  set(VANTREL_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns that TSan does not model standalone fences (asio uses them).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
else()
  set(VANTREL_SAN_FLAGS "")
endif()
if(VANTREL_SAN_FLAGS)
  add_compile_options(${VANTREL_SAN_FLAGS})
  add_link_options(${VANTREL_SAN_FLAGS})
endif()

# vantrel_include_view(<target> <PUBLIC|PRIVATE|INTERFACE> <folder> [<prefix>])
# Makes the headers of <folder> includable as "<prefix>/<file>" for <target>
# (and, PUBLIC/INTERFACE, for what links it). <prefix> defaults to the
# folder's path from the repository root without a leading "libs/".
function(vantrel_include_view target scope folder)
  get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 3)
    set(prefix ${ARGV3})
  else()
    file(RELATIVE_PATH prefix ${CMAKE_SOURCE_DIR} ${folder})
    string(REGEX REPLACE "^libs/" "" prefix "${prefix}")
  endif()
  set(view ${CMAKE_BINARY_DIR}/include/${target})
  # A view made by an earlier layout may hold a link where this one needs a
  # folder, or a link to another folder: take such links out (never what
  # they point to) before making the view.
  set(path ${view})
  string(REPLACE "/" ";" parts "${prefix}")
  foreach(part ${parts})
    set(path ${path}/${part})
    if(IS_SYMLINK ${path})
      file(READ_SYMLINK ${path} old)
      if(NOT path STREQUAL "${view}/${prefix}" OR NOT old STREQUAL folder)
        file(REMOVE ${path})
      endif()
    endif()
  endforeach()
  get_filename_component(parent ${view}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${view}/${prefix})
    file(CREATE_LINK ${folder} ${view}/${prefix} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${view})
endfunction()

# vantrel_library(<name> [FOLDER <dir>] [VIEWS <dirs...>] [GLOBS <patterns...>]
#                 [EXCLUDE <regex>] [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# A static library of the sources in FOLDER (default: the current folder;
# sources default to FOLDER/*.cpp, GLOBS replaces that). Its headers are
# published as FOLDER's include view (see above), or, given VIEWS, as the
# views of those folders instead (one target over several folders). DEPS are
# linked publicly (what its headers need), PRIVATE_DEPS only for its own
# sources. A folder with no sources yet declares no target, so nothing links
# its dependencies before code needs them. Short form in a library folder's
# own CMakeLists:
#   vantrel_library(vantrel_io DEPS vantrel_platform_files PRIVATE_DEPS vantrel_platform_env)
function(vantrel_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE;FOLDER" "VIEWS;GLOBS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_FOLDER)
    get_filename_component(folder ${ARG_FOLDER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_GLOBS)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_GLOBS})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  endif()
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  if(ARG_VIEWS)
    foreach(view ${ARG_VIEWS})
      vantrel_include_view(${name} PUBLIC ${view})
    endforeach()
  else()
    vantrel_include_view(${name} PUBLIC ${folder})
  endif()
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vantrel_platform_service([FOLDER <dir>] [DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#                          [FAKE_DEPS <targets...>])
# In platform/<service>/CMakeLists.txt: vantrel_platform_<service> holds the
# contract and linux/ (published as "platform/<service>/..."),
# vantrel_platform_<service>_fake holds fake/ and links the service. Both
# join the vantrel_platform / vantrel_platform_fake groups. DEPS are what the
# contract header needs, PRIVATE_DEPS what only linux/ uses; FAKE_DEPS are
# linked publicly by the fake, whose headers are the tests'. A service folder
# without a CMakeLists.txt is declared with PRIVATE_DEPS Threads::Threads.
function(vantrel_platform_service)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS;PRIVATE_DEPS;FAKE_DEPS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_FOLDER)
    set(folder ${ARG_FOLDER})
  endif()
  get_filename_component(service ${folder} NAME)
  set(name vantrel_platform_${service})
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/linux/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)  # a contract of inline definitions only
    set(scope INTERFACE)
  endif()
  vantrel_include_view(${name} ${scope} ${folder})
  target_link_libraries(${name} ${scope} ${ARG_DEPS})
  if(srcs)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    target_link_libraries(${name} INTERFACE ${ARG_PRIVATE_DEPS})  # inline code compiles in its users
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_PLATFORM_SERVICES ${name})
  file(GLOB fakes CONFIGURE_DEPENDS ${folder}/fake/*.cpp)
  if(fakes)
    add_library(${name}_fake STATIC ${fakes})
    target_compile_options(${name}_fake PRIVATE ${VANTREL_WARNINGS})
    target_link_libraries(${name}_fake PUBLIC ${name} ${ARG_FAKE_DEPS})
    set_property(GLOBAL APPEND PROPERTY VANTREL_PLATFORM_FAKES ${name}_fake)
  endif()
endfunction()

# vantrel_test(NAME SOURCES <files...> [LIBS|DEPS <targets...>] [LABELS <labels...>] [OWN_MAIN]
#              [RESOURCE_LOCK <names...>] [TIMEOUT <seconds>])
# One test executable, one CTest entry (GoogleTest runs all its cases). The
# test's own folder is its include view ("tests/<folder>/..."), and it links
# the shared helpers of tests/support.
function(vantrel_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  vantrel_include_view(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE vantrel_test_support ${ARG_LIBS} ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BINARY_DIR=${CMAKE_BINARY_DIR};UBSAN_OPTIONS=print_stacktrace=1")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

# vantrel_tests_in([<prefix>] LIBS|DEPS <targets...>)
# Every *Test.cpp in the current folder becomes one test executable named
# <prefix>_<File>; <prefix> defaults to the folder's path below tests/ with
# "/" turned into "_" (tests/utility/osx -> utility_osx). *RaceTest.cpp files
# carry the `concurrency` label, *CrosscheckTest.cpp files the `crosscheck`
# label. Short form: vantrel_tests_in(DEPS vantrel_codec)
function(vantrel_tests_in)
  cmake_parse_arguments(ARG "" "" "LIBS;DEPS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    list(GET ARG_UNPARSED_ARGUMENTS 0 prefix)
  else()
    file(RELATIVE_PATH prefix ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${prefix}")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(labels unit)
    if(base MATCHES "RaceTest$")
      set(labels concurrency)
    elseif(base MATCHES "CrosscheckTest$")
      set(labels crosscheck)
    endif()
    vantrel_test(${prefix}_${base} SOURCES ${t} LIBS ${ARG_LIBS} ${ARG_DEPS} LABELS ${labels})
  endforeach()
endfunction()
