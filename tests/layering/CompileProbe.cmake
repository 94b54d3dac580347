# cmake -DCXX=<compiler> -DSTD=<c++ standard> -DFLAGS=<file> -DCONTROL=<a.cpp|...>
#       -DPROBES=<b.cpp|...> -P CompileProbe.cmake
# FLAGS sets INCLUDES and DEFINES, a target's own. Every CONTROL file must
# compile with them; every PROBE file must fail, and for the one reason that
# the header named by its first #include is not found.
include(${FLAGS})
set(args -std=c++${STD} -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND args -I${dir})
endforeach()
foreach(def ${DEFINES})
  list(APPEND args -D${def})
endforeach()
string(REPLACE "|" ";" CONTROL "${CONTROL}")
string(REPLACE "|" ";" PROBES "${PROBES}")

foreach(file ${CONTROL})
  execute_process(COMMAND ${CXX} ${args} ${file} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "control ${file} does not compile, so the probes prove nothing:\n${out}${err}")
  endif()
  message(STATUS "control compiles: ${file}")
endforeach()

foreach(file ${PROBES})
  file(STRINGS ${file} lines REGEX "^#include \"[^\"]+\"")
  list(GET lines 0 line)
  string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
  string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" quoted "${header}")
  execute_process(COMMAND ${CXX} ${args} ${file} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "probe ${file} compiles: ${header} is reachable")
  endif()
  # GCC: "<header>: No such file or directory"; clang: "'<header>' file not found".
  if(NOT err MATCHES "${quoted}: No such file or directory" AND NOT err MATCHES "'${quoted}' file not found")
    message(FATAL_ERROR "probe ${file} fails, but not because ${header} is missing:\n${out}${err}")
  endif()
  message(STATUS "probe fails as it must: ${header} not found from ${file}")
endforeach()
