# cmake -DSOURCE=<tree> -DBINARY=<folder> -DGENERATOR=<generator> -DCC=<compiler> -DCXX=<compiler>
#       -DINJECT=<file> -DEXPECT=<text> -P ConfigureProbe.cmake
# Configures the tree afresh in BINARY with INJECT run right after its
# project() call (CMAKE_PROJECT_INCLUDE). INJECT adds one link the layering
# forbids, so the configuration must fail, and for the one reason that the
# layering check names that link: its message holds EXPECT.
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
          -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
          -DCMAKE_PROJECT_INCLUDE=${INJECT} -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${BINARY})
if(rc EQUAL 0)
  message(FATAL_ERROR "the tree configures with the link ${INJECT} adds:\n${out}${err}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${err}")
string(FIND "${flat}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configuration fails, but not with \"${EXPECT}\":\n${out}${err}")
endif()
message(STATUS "configuration fails as it must: ${EXPECT}")
