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
# Every link is checked against the targets' ranks at configuration
# (vantrel_check_layering, below), which names the common mistakes early;
# it sees only what the CMake files say. What the build really used is
# checked after it, by CTest (cmake/VantrelLayeringCheck.cmake, over the rank
# table vantrel_export_layering writes): every object's headers as the
# compiler recorded them, every program's and archive's inputs as the linker
# and archiver got them, and every target's links as generation saw them,
# each path taken for where it really is. tests/layering checks that a
# wrong-way include fails to compile; that a wrong-way, circular or hidden
# link, a link that brings Qt to the agent or the bridge, or an include out
# of its folder, into another program's or from the source root, fails the
# configuration; and that spellings of these the configuration lets through,
# built, fail the check of the build.

option(VANTREL_WERROR "Treat compiler warnings as errors" OFF)
set(VANTREL_WARNINGS -Wall -Wextra -Wshadow)
# GCC 12's optimiser reports impossible overlaps in std::string concatenation
# (a known false positive of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VANTREL_WARNINGS -Wno-restrict)
endif()
# GCC takes every file a unity batch includes for a header, and warns of each
# class there with a member or base from the file's anonymous namespace,
# which is sound in a source file.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_UNITY_BUILD)
  list(APPEND VANTREL_WARNINGS -Wno-subobject-linkage)
endif()
if(VANTREL_WERROR)
  list(APPEND VANTREL_WARNINGS -Werror)
endif()
# scripts/gcc-check compiles our sources for their warnings only: no code is
# generated (cmake/syntax-only), or, with VANTREL_CHECK_OBJECTS, only the
# objects of what ships (the optimiser's warnings), so libraries and programs
# are empty files that only mark the step done, and nothing of that build can
# run.
option(VANTREL_SYNTAX_ONLY "Compile our sources without generating code (scripts/gcc-check)" OFF)
option(VANTREL_CHECK_OBJECTS "With VANTREL_SYNTAX_ONLY: compile all but tests, benchmarks and fuzz drivers to objects" OFF)
if(VANTREL_SYNTAX_ONLY)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-only)
  if(VANTREL_CHECK_OBJECTS)
    list(APPEND CMAKE_CXX_COMPILER_LAUNCHER --objects)
  endif()
  set(CMAKE_CXX_CREATE_STATIC_LIBRARY "${CMAKE_COMMAND} -E touch <TARGET>")
  set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_COMMAND} -E touch <TARGET>")
endif()
# Clang checks the lock rules written with base/ThreadAnnotations.h.
option(VANTREL_THREAD_SAFETY "Check lock annotations (clang only)" OFF)
if(VANTREL_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTREL_THREAD_SAFETY needs clang")
  endif()
  list(APPEND VANTREL_WARNINGS -Wthread-safety -Wthread-safety-beta -Werror=thread-safety)
endif()

# lld links the many test programs several times faster than the system's
# default linker, and the sanitizer builds link each of them.
find_program(VANTREL_LLD ld.lld)
mark_as_advanced(VANTREL_LLD)
if(VANTREL_LLD)
  add_link_options(-fuse-ld=lld)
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
  set_property(GLOBAL APPEND PROPERTY VANTREL_INCLUDE_VIEW_FOLDERS ${folder})
  set_property(TARGET ${target} APPEND PROPERTY VANTREL_VIEW_FOLDERS ${folder})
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
      get_filename_component(view ${view} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      set_property(TARGET ${name} APPEND PROPERTY VANTREL_HOME_FOLDERS ${view})
    endforeach()
  else()
    vantrel_include_view(${name} PUBLIC ${folder})
    set_property(TARGET ${name} APPEND PROPERTY VANTREL_HOME_FOLDERS ${folder})
  endif()
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vantrel_platform_service([FOLDER <dir>] [APPLICATION] [DEPS <targets...>]
#                          [PRIVATE_DEPS <targets...>] [FAKE_DEPS <targets...>])
# In platform/<service>/CMakeLists.txt: vantrel_platform_<service> holds the
# contract and linux/ (published as "platform/<service>/..."),
# vantrel_platform_<service>_fake holds fake/ and links the service. Both
# join the groups the tests' vantrel_platform / vantrel_platform_fake link,
# unless APPLICATION: the application's seams, on Qt, stay out of them. DEPS
# are what the contract header needs, PRIVATE_DEPS what only linux/ uses;
# FAKE_DEPS are linked publicly by the fake, whose headers are the tests'. A
# service folder without a CMakeLists.txt is declared with PRIVATE_DEPS
# Threads::Threads.
function(vantrel_platform_service)
  cmake_parse_arguments(ARG "APPLICATION" "FOLDER" "DEPS;PRIVATE_DEPS;FAKE_DEPS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_FOLDER)
    get_filename_component(folder ${ARG_FOLDER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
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
  set_property(TARGET ${name} APPEND PROPERTY VANTREL_HOME_FOLDERS ${folder})
  target_link_libraries(${name} ${scope} ${ARG_DEPS})
  if(srcs)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    target_link_libraries(${name} INTERFACE ${ARG_PRIVATE_DEPS})  # inline code compiles in its users
  endif()
  if(NOT ARG_APPLICATION)
    set_property(GLOBAL APPEND PROPERTY VANTREL_PLATFORM_SERVICES ${name})
  endif()
  file(GLOB fakes CONFIGURE_DEPENDS ${folder}/fake/*.cpp)
  if(fakes)
    add_library(${name}_fake STATIC ${fakes})
    set_property(TARGET ${name}_fake APPEND PROPERTY VANTREL_HOME_FOLDERS ${folder}/fake)
    target_compile_options(${name}_fake PRIVATE ${VANTREL_WARNINGS})
    target_link_libraries(${name}_fake PUBLIC ${name} ${ARG_FAKE_DEPS})
    if(NOT ARG_APPLICATION)
      set_property(GLOBAL APPEND PROPERTY VANTREL_PLATFORM_FAKES ${name}_fake)
    endif()
  endif()
endfunction()

# vantrel_test(NAME SOURCES <files...> [LIBS|DEPS <targets...>] [LABELS <labels...>] [OWN_MAIN]
#              [RESOURCE_LOCK <names...>] [TIMEOUT <seconds>])
# One test executable, one CTest entry (GoogleTest runs all its cases). The
# test's own folder is its include view ("tests/<folder>/..."), and it links
# the shared helpers of tests/support. Its main (tests/support/TestMain.cpp)
# gives it home, temporary and runtime folders of its own and fails it when
# it leaves something in the shared ones.
function(vantrel_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_OWN_MAIN)
    list(APPEND ARG_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  vantrel_include_view(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TARGET ${name} APPEND PROPERTY VANTREL_HOME_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE vantrel_test_support ${ARG_LIBS} ${ARG_DEPS} GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BINARY_DIR=${CMAKE_BINARY_DIR};UBSAN_OPTIONS=print_stacktrace=1")
  if(VANTREL_SANITIZE STREQUAL "thread")
    # Added to the caller's options (scripts/test gives the defaults).
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  endif()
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
  set(targets)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(labels unit)
    if(base MATCHES "RaceTest$")
      set(labels concurrency)
    elseif(base MATCHES "CrosscheckTest$")
      set(labels crosscheck)
    endif()
    vantrel_test(${prefix}_${base} SOURCES ${t} LIBS ${ARG_LIBS} ${ARG_DEPS} LABELS ${labels})
    list(APPEND targets ${prefix}_${base})
  endforeach()
  vantrel_tests_share_pch("${tests}" "${targets}")
endfunction()

# vantrel_tests_share_pch(<sources> <targets>)
# The test programs of one folder link the same targets, so they compile with
# the same flags and can share one precompiled header: GoogleTest and every
# header that at least half of the folder's tests include. Each such header is
# then parsed once per folder instead of once per program, which is most of a
# test's compile time.
option(VANTREL_TEST_PCH "Share a precompiled header among each test folder's programs" ON)
function(vantrel_tests_share_pch sources targets)
  list(LENGTH targets n)
  if(NOT VANTREL_TEST_PCH OR n LESS 2)
    return()
  endif()
  set(headers)
  foreach(src ${sources})
    file(STRINGS ${src} lines REGEX "^#include [<\"]")
    list(REMOVE_DUPLICATES lines)
    foreach(line ${lines})
      string(REGEX REPLACE "^#include [<\"]([^>\"]+)[>\"].*" "\\1" h "${line}")
      string(MAKE_C_IDENTIFIER "${h}" key)
      if(NOT DEFINED count_${key})
        set(count_${key} 0)
        list(APPEND headers ${h})
      endif()
      math(EXPR count_${key} "${count_${key}} + 1")
    endforeach()
  endforeach()
  set(pch <gtest/gtest.h>)
  foreach(h ${headers})
    string(MAKE_C_IDENTIFIER "${h}" key)
    math(EXPR twice "${count_${key}} * 2")
    if(twice GREATER_EQUAL n AND NOT h STREQUAL "gtest/gtest.h")
      list(APPEND pch <${h}>)
    endif()
  endforeach()
  # The list comes from the tests' includes: an edit to them configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  list(POP_FRONT targets host)
  target_precompile_headers(${host} PRIVATE ${pch})
  foreach(t ${targets})
    target_precompile_headers(${t} REUSE_FROM ${host})
  endforeach()
endfunction()

# Layering over the whole target graph. Every target of ours has a rank, and a
# link may point only to a target of the same rank or below; links within a
# rank may not close a cycle. vantrel_check_layering() runs once, at the end of
# the top folder, over every target's LINK_LIBRARIES and
# INTERFACE_LINK_LIBRARIES, and stops the configuration naming each wrong link.
#   0 base          vantrel_base
#   1 service       vantrel_platform_<service>: the services every program uses
#   2 environment   vantrel_platform_env, which hands those services out
#   3 app_platform  the application's seams, on Qt: its toolkit (ui, notify,
#                   desktop), the SDK stand-in (sdk) and the environment that
#                   serves them (appenv)
#   4 library       the folders of libs/vantrel
#   5 test_support  the fakes (vantrel_platform_<service>_fake), the tests'
#                   helpers and the tests' groups of platform services
#   6 program       one rank per program, side by side: the program's library
#                   and the executables of its folder (VANTREL_PROGRAMS). No
#                   program's targets link another program's.
#   7 executable    every other executable: tools, tests, fuzz and benchmark
#                   drivers
# A target of ours must be in this table; one that is not stops the
# configuration until it is placed. Everything declared in a program's folder
# or below it is that program's, whatever its name. A link written as a generator expression
# would pass the check unseen, so one that names a target of ours is refused.
# The toolkit (Qt, and app_platform, which is built on it) must not reach the
# agent, the bridge or the helper: no target below app_platform, no library
# (they all link libraries) and no program's target but the application's
# links it, directly or through a third-party target's interface
# (vantrel_toolkit_links). Headers are reached only through include views:
# an include that climbs out of its folder with "../" is refused
# (vantrel_check_includes), and so is an include folder, raw or viewed, in
# another program's folder or at the source root (vantrel_check_include_folders).
set(VANTREL_RANK_NAMES base service environment app_platform library test_support program executable)
set(VANTREL_RANK_base "^vantrel_base$")
set(VANTREL_RANK_test_support "^vantrel_platform_[a-z0-9]+_fake$" "^vantrel_platform$" "^vantrel_platform_fake$"
    "^vantrel_test_support$")
set(VANTREL_RANK_environment "^vantrel_platform_env$")
set(VANTREL_RANK_app_platform "^vantrel_platform_(ui|notify|desktop|sdk|appenv)$")
set(VANTREL_RANK_service "^vantrel_platform_[a-z0-9]+$")
set(VANTREL_RANK_library "^vantrel_diagnostic$" "^vantrel_utility$" "^vantrel_io$" "^vantrel_db$" "^vantrel_net$"
    "^vantrel_crypto$" "^vantrel_codec$")
# Each program: its folder and its library.
set(VANTREL_PROGRAMS ostrevan vantrel brisvane keldrin)
set(VANTREL_PROGRAM_ostrevan agent vantrel_engine)
set(VANTREL_PROGRAM_vantrel app vantrel_app)
set(VANTREL_PROGRAM_brisvane brisvane vantrel_brisvane)
set(VANTREL_PROGRAM_keldrin keldrin vantrel_keldrin)
# The one program on the toolkit.
set(VANTREL_TOOLKIT_PROGRAM vantrel)

# vantrel_rank(<target> <out-number> <out-name>): the target's rank, named
# "program <program>" in the program rank: a program's library, and every
# target declared in the program's folder or below it, whatever its name or
# type. The fakes' pattern is tried before the services' one, which it would
# also match, and so are the environment's and the application's.
function(vantrel_rank target out_number out_name)
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
  set(found "")
  foreach(program ${VANTREL_PROGRAMS})
    list(GET VANTREL_PROGRAM_${program} 0 folder)
    list(GET VANTREL_PROGRAM_${program} 1 library)
    if(target STREQUAL library OR dir MATCHES "^${folder}(/|$)")
      set(found program)
      set(name "program ${program}")
    endif()
  endforeach()
  if(NOT found AND type STREQUAL "EXECUTABLE")
    set(found executable)
  elseif(NOT found)
    foreach(rank test_support base environment app_platform service library)
      foreach(pattern ${VANTREL_RANK_${rank}})
        if(target MATCHES "${pattern}")
          set(found ${rank})
          break()
        endif()
      endforeach()
      if(found)
        break()
      endif()
    endforeach()
  endif()
  if(NOT found)
    message(FATAL_ERROR "Layering: target ${target} has no rank; add it to the rank table in cmake/VantrelTargets.cmake")
  endif()
  if(NOT found STREQUAL "program")
    set(name ${found})
  endif()
  list(FIND VANTREL_RANK_NAMES ${found} number)
  set(${out_number} ${number} PARENT_SCOPE)
  set(${out_name} ${name} PARENT_SCOPE)
endfunction()

# The libraries and executables declared in the tree, every folder included.
function(vantrel_project_targets out)
  set(result "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
        list(APPEND result ${target})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# vantrel_target_links(<target> <list-var> <out> <out-hidden>): the targets in
# <list-var> that <target> links, privately or publicly. A private link of a
# static library shows in its interface as $<LINK_ONLY:...>; a link made from
# another folder comes between ::@ markers. Any other generator expression
# that names a target in <list-var> goes to <out-hidden>, as written.
function(vantrel_target_links target list_var out out_hidden)
  set(links "")
  set(hidden "")
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(item IN LISTS direct interface)
    if(item MATCHES "^::@")
      continue()
    endif()
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "\\$<")
      foreach(other ${${list_var}})
        if(item MATCHES "(^|[^A-Za-z0-9_-])${other}($|[^A-Za-z0-9_-])")
          list(APPEND hidden "${item}")
          break()
        endif()
      endforeach()
      continue()
    endif()
    if(NOT item OR NOT TARGET ${item})
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST ${list_var} AND NOT item STREQUAL target)
      list(APPEND links ${item})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  list(REMOVE_DUPLICATES hidden)
  set(${out} ${links} PARENT_SCOPE)
  set(${out_hidden} "${hidden}" PARENT_SCOPE)
endfunction()

# Fakes and test helpers are for the tests, benchmarks and fuzz drivers, and
# for the snapshot tool, which draws the panes over the toolkit's fakes.
function(vantrel_may_link_test_support target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
  if(dir MATCHES "^(tests|bench|fuzz)(/|$)" OR target STREQUAL "vantrel-snapshot")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# vantrel_check_includes(<targets> <out>): an include names a header by its
# include view, never by a path that climbs out of the including file's folder
# ("../"): the compiler finds that from where the file lies in the tree, past
# the views, so it would reach any header. Reads every source of <targets> and
# every header in the folders of those sources and of the include views;
# <out> gets one line per such include.
function(vantrel_check_includes targets out)
  get_property(folders GLOBAL PROPERTY VANTREL_INCLUDE_VIEW_FOLDERS)
  set(files "")
  foreach(target ${targets})
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(srcs ${target} SOURCES)
    foreach(src ${srcs})
      if(src MATCHES "\\$<")
        continue()
      endif()
      get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
      # Only the tree's own files: generated ones lie in the build.
      file(RELATIVE_PATH in_tree ${CMAKE_SOURCE_DIR} ${src})
      file(RELATIVE_PATH in_build ${CMAKE_BINARY_DIR} ${src})
      if(EXISTS ${src} AND NOT in_tree MATCHES "^\\.\\./" AND in_build MATCHES "^\\.\\./")
        list(APPEND files ${src})
        get_filename_component(src_dir ${src} DIRECTORY)
        list(APPEND folders ${src_dir})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    file(GLOB_RECURSE headers ${folder}/*.h ${folder}/*.hpp ${folder}/*.inl)
    list(APPEND files ${headers})
  endforeach()
  list(FILTER files INCLUDE REGEX "\\.(c|cc|cpp|cxx|h|hpp|inl)$")
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(errors "")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*\\.\\./")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
      string(REGEX REPLACE "^[^<\"]*[<\"]([^>\"]*).*" "\\1" header "${line}")
      string(APPEND errors "\n  ${rel} includes ${header}, which climbs out of its folder; "
        "name the header by its include view")
    endforeach()
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

# vantrel_toolkit_free(<rank-name> <out>): whether a target of that rank is
# part of, or linked by, the agent, the bridge or the helper, which must not
# carry the application's toolkit: the ranks below app_platform, the
# libraries, and every program but the application.
function(vantrel_toolkit_free rank_name out)
  if(rank_name MATCHES "^(base|service|environment|library)$"
     OR (rank_name MATCHES "^program " AND NOT rank_name STREQUAL "program ${VANTREL_TOOLKIT_PROGRAM}"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# vantrel_toolkit_links(<target> <rank> <list-var> <out>): what of the
# application's toolkit <target> links, one text per find: a Qt target
# (Qt6::*, Qt::*), named directly, in a generator expression, or in the
# interface of a third-party target it links ("Qt6::Gui through Foo::Bar"),
# or a target of ours of rank app_platform. A direct link to app_platform
# from a lower <rank> is left out: the rank check names it already. Targets
# of ours are not walked, since each is checked itself; Qt targets are known
# by name, since they are visible only below the folder that found them.
function(vantrel_toolkit_links target rank list_var out)
  list(FIND VANTREL_RANK_NAMES app_platform toolkit_rank)
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  set(items "")
  set(vias "")
  foreach(item IN LISTS direct interface)
    if(NOT item MATCHES "^(::@|.*-NOTFOUND$|$)")
      list(APPEND items "${item}")
      list(APPEND vias "-")
    endif()
  endforeach()
  set(found "")
  set(seen "")
  list(LENGTH items left)
  while(left GREATER 0)
    list(POP_FRONT items item)
    list(POP_FRONT vias via)
    list(LENGTH items left)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    set(through "")
    if(NOT via STREQUAL "-")
      set(through " through ${via}")
    endif()
    if(item MATCHES "\\$<")
      if(item MATCHES "(^|[^A-Za-z0-9_])Qt6?::")
        list(APPEND found "Qt through the generator expression ${item}${through}")
      endif()
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
    endif()
    if(item MATCHES "^Qt6?::")
      list(APPEND found "${item}${through}")
    elseif(item IN_LIST ${list_var})
      vantrel_rank(${item} dep_rank dep_rank_name)
      if(dep_rank_name STREQUAL "app_platform" AND (rank GREATER toolkit_rank OR NOT via STREQUAL "-"))
        list(APPEND found "${item} (app_platform)${through}")
      endif()
    elseif(TARGET ${item})
      set(next_via ${item})
      if(NOT via STREQUAL "-")
        set(next_via "${via} -> ${item}")
      endif()
      get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
      foreach(sub IN LISTS next)
        if(NOT sub MATCHES "^(::@|.*-NOTFOUND$|$)")
          list(APPEND items "${sub}")
          list(APPEND vias "${next_via}")
        endif()
      endforeach()
      list(LENGTH items left)
    endif()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# vantrel_check_include_folders(<target> <rank-name> <out>): the folders
# <target> takes headers from, raw (its own and its interface's include
# directories) or through an include view, reach neither into a program's
# folder, unless <target> is that program's, nor to the source root or
# above, from where every folder's headers are in reach past the views.
# Folders in the build (the views themselves, generated headers) are fine.
function(vantrel_check_include_folders target rank_name out)
  get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
  get_target_property(interface_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(views ${target} VANTREL_VIEW_FOLDERS)
  set(errors "")
  set(seen "")
  foreach(dir IN LISTS dirs interface_dirs views)
    string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" dir "${dir}")
    if(NOT dir OR dir MATCHES "\\$<" OR NOT IS_ABSOLUTE "${dir}" OR dir IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dir})
    file(RELATIVE_PATH in_build ${CMAKE_BINARY_DIR} ${dir})
    if(NOT in_build MATCHES "^\\.\\.(/|$)")
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    file(RELATIVE_PATH up ${dir} ${CMAKE_SOURCE_DIR})
    if(rel STREQUAL "")
      string(APPEND errors "\n  ${target} (${rank_name}) includes from the source root, "
        "which reaches every folder's headers past the include views")
    elseif(NOT up MATCHES "^\\.\\.(/|$)")
      string(APPEND errors "\n  ${target} (${rank_name}) includes from ${dir}, above the source root, "
        "which reaches every folder's headers past the include views")
    else()
      foreach(program ${VANTREL_PROGRAMS})
        list(GET VANTREL_PROGRAM_${program} 0 folder)
        list(GET VANTREL_PROGRAM_${program} 1 library)
        if(rel MATCHES "^${folder}(/|$)" AND NOT rank_name STREQUAL "program ${program}")
          string(APPEND errors "\n  ${target} (${rank_name}) includes from ${rel}, program ${program}'s folder; "
            "its headers are that program's own, and its tests', through ${library}'s include view")
        endif()
      endforeach()
    endif()
  endforeach()
  set(${out} "${errors}" PARENT_SCOPE)
endfunction()

function(vantrel_check_layering)
  vantrel_project_targets(ours)
  list(SORT ours)
  set(errors "")
  foreach(target ${ours})
    vantrel_rank(${target} rank rank_name)
    vantrel_target_links(${target} ours links hidden)
    set(links_${target} ${links})
    foreach(item IN LISTS hidden)
      string(APPEND errors "\n  ${target} links through the generator expression ${item}; "
        "link targets of ours by name, where the layering sees them")
    endforeach()
    foreach(dep ${links})
      vantrel_rank(${dep} dep_rank dep_rank_name)
      if(dep_rank GREATER rank)
        string(APPEND errors "\n  ${target} (${rank_name}) links ${dep} (${dep_rank_name}), a higher layer")
      elseif(rank_name MATCHES "^program " AND dep_rank_name MATCHES "^program " AND NOT dep_rank_name STREQUAL rank_name)
        string(APPEND errors "\n  ${target} (${rank_name}) links ${dep} (${dep_rank_name}), another program's")
      elseif(dep_rank_name STREQUAL "test_support" AND NOT rank_name STREQUAL "test_support")
        vantrel_may_link_test_support(${target} allowed)
        if(NOT allowed)
          string(APPEND errors "\n  ${target} links ${dep} (test support), which nothing that ships may link")
        endif()
      endif()
    endforeach()
    vantrel_toolkit_free(${rank_name} toolkit_free)
    if(toolkit_free)
      vantrel_toolkit_links(${target} ${rank} ours toolkit)
      foreach(what IN LISTS toolkit)
        string(APPEND errors "\n  ${target} (${rank_name}) links ${what}, "
          "which would bring the application's toolkit into the agent, the bridge or the helper")
      endforeach()
    endif()
    vantrel_check_include_folders(${target} ${rank_name} folder_errors)
    string(APPEND errors "${folder_errors}")
  endforeach()

  # Cycles: take out, again and again, every target whose links all lead to
  # targets already taken out. What remains links into a cycle; walking its
  # links from the first remaining target ends on one.
  set(left ${ours})
  set(progress TRUE)
  while(progress)
    set(progress FALSE)
    set(still "")
    foreach(target ${left})
      set(open FALSE)
      foreach(dep ${links_${target}})
        if(dep IN_LIST left)
          set(open TRUE)
          break()
        endif()
      endforeach()
      if(open)
        list(APPEND still ${target})
      else()
        set(progress TRUE)
      endif()
    endforeach()
    set(left ${still})
  endwhile()
  if(left)
    list(GET left 0 at)
    set(path "")
    while(NOT at IN_LIST path)
      list(APPEND path ${at})
      foreach(dep ${links_${at}})
        if(dep IN_LIST left)
          set(at ${dep})
          break()
        endif()
      endforeach()
    endwhile()
    # Name the cycle from its first target in sorted order, so that the
    # message is the same however the walk reached it.
    list(FIND path ${at} start)
    list(SUBLIST path ${start} -1 cycle)
    set(sorted ${cycle})
    list(SORT sorted)
    list(GET sorted 0 first)
    list(FIND cycle ${first} start)
    list(SUBLIST cycle ${start} -1 tail)
    list(SUBLIST cycle 0 ${start} head)
    set(cycle ${tail} ${head} ${first})
    list(JOIN cycle " -> " cycle_text)
    string(APPEND errors "\n  ${cycle_text} closes a cycle")
  endif()

  vantrel_check_includes("${ours}" include_errors)
  string(APPEND errors "${include_errors}")
  if(errors)
    message(FATAL_ERROR "Layering: links must point to the same rank or below (base < service < environment "
      "< app_platform < library < test_support < program < executable; the programs side by side), the "
      "toolkit (Qt, app_platform) stays out of the lower ranks, the libraries and the programs but the "
      "application, and includes name headers by their include views, none in another program's folder or "
      "at the source root (cmake/VantrelTargets.cmake):${errors}")
  endif()
endfunction()

# vantrel_export_layering(): writes <build>/layering-ranks.cmake for the check
# of what the build used (cmake/VantrelLayeringCheck.cmake, run by CTest in
# tests/layering): each target of ours with its rank, whether it may use test
# support, the file it builds (an OBJECT library: none), what it links as
# written, and the folders it claims, each in a tier: 0 the folder it was
# declared for (vantrel_library, vantrel_platform_service and its fake,
# vantrel_test), 1 an include view over its own sources, 2 another view (a
# borrowed one), 3 a folder of its sources. The check gives a folder to the
# claim of the lowest tier, then of the lowest rank, so a target that views
# another's folder and compiles a file there does not take the folder over.
# The file is written at generation, so it holds what later calls added too.
function(vantrel_export_layering)
  # The check reads Ninja's records of one configuration; a multi-config
  # generator's file names differ per configuration.
  if(CMAKE_CONFIGURATION_TYPES)
    return()
  endif()
  vantrel_project_targets(ours)
  list(SORT ours)
  list(FIND VANTREL_RANK_NAMES app_platform toolkit_rank)
  set(text "# Written by vantrel_export_layering() (cmake/VantrelTargets.cmake).\n")
  string(APPEND text "set(SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\nset(BINARY_DIR \"${CMAKE_BINARY_DIR}\")\n")
  string(APPEND text "set(RANK_NAMES ${VANTREL_RANK_NAMES})\nset(TOOLKIT_RANK ${toolkit_rank})\n")
  foreach(program ${VANTREL_PROGRAMS})
    list(GET VANTREL_PROGRAM_${program} 0 folder)
    string(APPEND text "list(APPEND PROGRAM_FOLDERS \"${folder}\")\nset(PROGRAM_OF_${folder} ${program})\n")
  endforeach()
  foreach(target ${ours})
    vantrel_rank(${target} rank rank_name)
    vantrel_may_link_test_support(${target} test_support)
    vantrel_toolkit_free(${rank_name} toolkit_free)
    string(APPEND text "list(APPEND TARGETS ${target})\nset(RANK_${target} ${rank})\n"
      "set(RANK_NAME_${target} \"${rank_name}\")\nset(TEST_SUPPORT_${target} ${test_support})\n"
      "set(TOOLKIT_FREE_${target} ${toolkit_free})\n")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      # Its objects are its file: the check finds them by their folder.
      string(APPEND text "set(OBJECT_${target} TRUE)\n")
    elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
      string(APPEND text "set(FILE_${target} \"$<TARGET_FILE:${target}>\")\n")
    endif()
    # Its links as generation sees them, after every deferred call, as
    # written: paths, flags and expressions are the check's to read.
    set(links "$<TARGET_PROPERTY:${target},INTERFACE_LINK_LIBRARIES>;$<TARGET_PROPERTY:${target},INTERFACE_LINK_OPTIONS>")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      string(PREPEND links "$<TARGET_PROPERTY:${target},LINK_LIBRARIES>;")
    endif()
    string(APPEND text "set(LINKS_${target} [=======[${links}]=======])\n")
    get_target_property(homes ${target} VANTREL_HOME_FOLDERS)
    foreach(folder IN LISTS homes)
      if(folder)
        string(APPEND text "list(APPEND FOLDERS \"${folder}\")\nlist(APPEND FOLDER_OWNERS ${target})\n"
          "list(APPEND FOLDER_TIERS 0)\n")
      endif()
    endforeach()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(srcs ${target} SOURCES)
    set(src_folders "")
    foreach(src IN LISTS srcs)
      if(src AND NOT src MATCHES "\\$<")
        get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
        get_filename_component(folder ${src} DIRECTORY)
        list(APPEND src_folders ${folder})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES src_folders)
    get_target_property(views ${target} VANTREL_VIEW_FOLDERS)
    foreach(folder IN LISTS views)
      if(NOT folder)
        continue()
      endif()
      # A view over the target's own sources is its own folder; a view of
      # another's folder (a test helper's, say) only borrows it.
      set(own FALSE)
      foreach(src_folder IN LISTS src_folders)
        # Compared as text: a checkout's path may hold +, . or brackets.
        string(FIND "${src_folder}/" "${folder}/" at)
        if(at EQUAL 0)
          set(own TRUE)
        endif()
      endforeach()
      set(tier 2)
      if(own)
        set(tier 1)
      endif()
      string(APPEND text "list(APPEND FOLDERS \"${folder}\")\nlist(APPEND FOLDER_OWNERS ${target})\n"
        "list(APPEND FOLDER_TIERS ${tier})\n")
    endforeach()
    foreach(folder IN LISTS src_folders)
      string(APPEND text "list(APPEND FOLDERS \"${folder}\")\nlist(APPEND FOLDER_OWNERS ${target})\n"
        "list(APPEND FOLDER_TIERS 3)\n")
    endforeach()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layering-ranks.cmake CONTENT "${text}")
endfunction()

# The probes of tests/layering set VANTREL_LAYERING_AT_CONFIGURE off to show
# that the check of what the build used catches each wrong way on its own.
if(NOT DEFINED VANTREL_LAYERING_AT_CONFIGURE OR VANTREL_LAYERING_AT_CONFIGURE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vantrel_check_layering)
endif()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vantrel_export_layering)
