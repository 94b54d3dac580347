# cmake -DTREE=<tree> -DPROBE=<file or empty> -DBINARY=<folder> -DCXX=<compiler> -DNINJA=<ninja>
#       -DCMAKE_DIR=<the tree's cmake/> [-DEXPECT=<regex>] [-DTARGETS=<a|b...>] [-DLINKED=ON]
#       [-DCONFIGURE_ONLY=ON] [-DLINK_OPTION=<option>] -P BuildProbe.cmake
# Copies TREE (tree/: the real layout, helpers and rank table in small) to
# BINARY, lets PROBE add one wrong way to the copy (run with TREE set to the
# copy), configures it with the configure-time check off, builds it (only
# TARGETS, when given) with Ninja and runs the check of what the build used
# (cmake/VantrelLayeringCheck.cmake). LINKED reaches the copy and its build
# through symbolic links, as from a home or build folder that is one, whose
# names hold "++". PROBE
# may set PROBE_AFTER_BUILD to code run between the build and the check, and
# use LINK_OPTION.
# CONFIGURE_ONLY checks the configured tree unbuilt, for a wrong way the rank
# table alone shows.
# Without EXPECT the check must pass; with it, the tree must still build (the
# wrong way is one the build lets through) and the check must fail naming
# it: its message, in one line, matches EXPECT.
file(REMOVE_RECURSE ${BINARY})
file(COPY ${TREE}/ DESTINATION ${BINARY}/src)
set(source ${BINARY}/src)
set(build ${BINARY}/build)
if(LINKED)
  file(MAKE_DIRECTORY ${build})
  # Named as a checkout may be, with characters a regular expression reads.
  file(CREATE_LINK ${BINARY}/src ${BINARY}/src-c++ SYMBOLIC)
  file(CREATE_LINK ${BINARY}/build ${BINARY}/build-c++ SYMBOLIC)
  set(source ${BINARY}/src-c++)
  set(build ${BINARY}/build-c++)
endif()
# The tree's lists are kept as CMakeLists.in, out of the way of the tests'
# folder, which adds every CMakeLists.txt below it.
file(GLOB_RECURSE lists ${BINARY}/src/CMakeLists.in)
foreach(list ${lists})
  get_filename_component(dir ${list} DIRECTORY)
  file(RENAME ${list} ${dir}/CMakeLists.txt)
endforeach()
if(PROBE)
  set(TREE ${BINARY}/src)
  include(${PROBE})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
          -DCMAKE_CXX_COMPILER=${CXX} -DVANTREL_CMAKE=${CMAKE_DIR} -DVANTREL_LAYERING_AT_CONFIGURE=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the tree does not configure, so the probe proves nothing:\n${out}${err}")
endif()
string(REPLACE "|" ";" TARGETS "${TARGETS}")
if(NOT CONFIGURE_ONLY)
  execute_process(COMMAND ${NINJA} -C ${build} ${TARGETS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the tree does not build, so the probe proves nothing:\n${out}${err}")
  endif()
endif()
if(PROBE_AFTER_BUILD)
  cmake_language(EVAL CODE "${PROBE_AFTER_BUILD}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -DBUILD=${build} -DNINJA=${NINJA} -P ${CMAKE_DIR}/VantrelLayeringCheck.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${err}")
if(NOT EXPECT)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the check refuses the tree as it is:\n${out}${err}")
  endif()
  message(STATUS "the tree passes: ${out}")
elseif(rc EQUAL 0)
  message(FATAL_ERROR "the check passes the tree with the wrong way ${PROBE} adds:\n${out}${err}")
elseif(NOT flat MATCHES "${EXPECT}")
  message(FATAL_ERROR "the check fails, but not with \"${EXPECT}\":\n${out}${err}")
else()
  message(STATUS "the check fails as it must: ${CMAKE_MATCH_0}")
endif()
file(REMOVE_RECURSE ${BINARY})
