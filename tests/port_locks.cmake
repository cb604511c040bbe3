# kiru_port_lock(TARGET REGEX LOCK): the tests of TARGET whose names match REGEX
# take the CTest resource lock LOCK, so tests that need one fixed port range never
# run at the same time, whichever test program holds them.
function(kiru_port_lock target pattern lock)
  if(NOT TARGET ${target})
    return()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_port_lock.cmake)
  file(WRITE ${script}
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  if(t MATCHES \"${pattern}\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK ${lock})\n"
    "  endif()\n"
    "endforeach()\n")
  # Read after the discovered tests' own file, which sets ${target}_TESTS.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
