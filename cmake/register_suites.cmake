# Run after a test program links (cmake -P): lists its tests and writes OUT, a CTest
# file with one entry per test suite, named LABEL.Suite, that runs the program on that
# suite alone. One process per suite instead of one per test: the suite's fixtures
# reset the process-wide state between its tests (tests/support).
# Inputs: EXE, LABEL, WORKDIR, OUT, VAR (the list of entry names the file sets).
execute_process(COMMAND ${EXE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKDIR} TIMEOUT 60
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(body "")
set(names "")
set(suite "")
set(enabled 0)
# A suite whose tests are all DISABLED_ gets no entry, as gtest would not run them.
macro(flush_suite)
  if(NOT suite STREQUAL "" AND enabled GREATER 0)
    set(name "${LABEL}.${suite}")
    string(APPEND body
      "add_test([=[${name}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " ENVIRONMENT TZ=UTC LABELS ${LABEL})\n")
    list(APPEND names "${name}")
  endif()
endmacro()
foreach(line IN LISTS lines)
  # Parameterised cases carry a comment ("  # GetParam() = ...").
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(enabled 0)
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR enabled "${enabled} + 1")
    endif()
  endif()
endforeach()
flush_suite()
string(APPEND body "set(${VAR} [==[${names}]==])\n")
file(WRITE ${OUT} "${body}")
