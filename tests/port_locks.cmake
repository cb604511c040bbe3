# kiru_port_lock(TARGET REGEX LOCK): the suites of TARGET whose names match REGEX
# take the CTest resource lock LOCK, so suites that need one fixed port range never
# run at the same time, whichever test program holds them.
function(kiru_port_lock target pattern lock)
  if(NOT TARGET ${target})
    return()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_${lock}.cmake)
  file(WRITE ${script}
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  string(REGEX REPLACE \"^[^.]*[.]\" \"\" suite \"\${t}\")\n"
    "  if(suite MATCHES \"${pattern}\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK ${lock})\n"
    "  endif()\n"
    "endforeach()\n")
  # Read after the file that registers the suites and sets ${target}_TESTS.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
