cmake_minimum_required(VERSION 3.25)
# Runs the include check on small probe folders: a path with ".." is refused with the
# missing DEPS named, and plain includes of allowed folders still pass. Arguments:
# CHECK (the check script), WORK (a scratch folder).
file(REMOVE_RECURSE ${WORK})
file(COPY ${CHECK} DESTINATION ${WORK}/cmake)
# Each case: the include lines of src/store/probe.cpp, then the expected outcome ("pass"
# or a text the refusal must contain), separated by "|".
set(cases
  "#include \"../bank/ordering.h\"|kiru_store does not declare DEPS bank (it may use: common platform store)"
  "#include \"store/../bank/ordering.h\"|src/store/probe.cpp includes \"store/../bank/ordering.h\" (a path with \"..\")"
  "#include \"../store/db.h\"|kiru_store includes a header by a path with \"..\""
  "#include \"./../../src/bank/x.h\"|kiru_store does not declare DEPS bank"
  "#include \"bank/ordering.h\"|kiru_store does not declare DEPS bank"
  "#include \"store/db.h\"\n#include \"db.h\"\n#include <vector>|pass")
set(failures "")
foreach(c IN LISTS cases)
  string(FIND "${c}" "|" bar)
  string(SUBSTRING "${c}" 0 ${bar} lines)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${c}" ${after} -1 expected)
  string(REPLACE "\\n" "\n" lines "${lines}")
  file(REMOVE_RECURSE ${WORK}/src)
  file(WRITE ${WORK}/src/store/probe.cpp "${lines}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DTARGET=kiru_store -DDIR=${WORK}/src/store
    -DALLOWED=common,platform,store -DKNOWN=common,platform,store,bank -DSTAMP=${WORK}/stamp
    -P ${WORK}/cmake/check_layering.cmake RESULT_VARIABLE rc ERROR_VARIABLE err)
  # CMake wraps long messages: compare with the line breaks and indents folded.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expected STREQUAL "pass")
    if(NOT rc EQUAL 0)
      string(APPEND failures "\n${lines}: refused: ${err}")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "\n${lines}: passed, expected a refusal")
  else()
    string(FIND "${err}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "\n${lines}: refusal lacks \"${expected}\": ${err}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "include check probes:${failures}")
endif()
