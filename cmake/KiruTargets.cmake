# Helpers that give every library, test and benchmark the same flags.

function(kiru_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(KIRU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KIRU_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KIRU_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${KIRU_SANITIZE})
  endif()
endfunction()

# kiru_library(NAME [DEPS lib...]) builds src/NAME/*.cpp into the static library kiru_NAME.
# DEPS lists third-party targets this folder uses directly; calls into other subsystems
# are resolved when a program links them (see kiru_link_group).
function(kiru_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/kiru_${name}_empty.cpp)
    file(WRITE ${stub} "// This folder has no sources yet.\n")
    set(sources ${stub})
  endif()
  add_library(kiru_${name} STATIC ${sources})
  target_include_directories(kiru_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(NOT name STREQUAL "common")
    target_link_libraries(kiru_${name} PUBLIC kiru_common_headers)
    target_precompile_headers(kiru_${name} REUSE_FROM kiru_common)
  endif()
  if(ARG_DEPS)
    target_link_libraries(kiru_${name} PUBLIC ${ARG_DEPS})
  endif()
  kiru_apply_flags(kiru_${name})
endfunction()

# Links the given kiru libraries (short names) to target as one group, so that
# calls between subsystems resolve in any order.
function(kiru_link_group target)
  set(libs)
  foreach(lib ${ARGN})
    list(APPEND libs kiru_${lib})
  endforeach()
  list(APPEND libs kiru_common)
  list(REMOVE_DUPLICATES libs)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
  foreach(lib ${libs})
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    if(deps)
      target_link_libraries(${target} PRIVATE ${deps})
    endif()
  endforeach()
endfunction()

# kiru_test(NAME DEPS sub...) builds tests/NAME/*.cpp into kiru_NAME_tests and registers
# every test with CTest. DEPS are the kiru libraries the tests call (short names).
function(kiru_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(kiru_${name}_tests ${sources})
  target_include_directories(kiru_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  kiru_link_group(kiru_${name}_tests ${ARG_DEPS})
  target_link_libraries(kiru_${name}_tests PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_precompile_headers(kiru_${name}_tests REUSE_FROM kiru_common)
  kiru_apply_flags(kiru_${name}_tests)
  target_include_directories(kiru_${name}_tests PRIVATE ${PROJECT_BINARY_DIR}/generated)
  # Tests may run the program itself (kiru invoke), so it is always built first.
  add_dependencies(kiru_${name}_tests kiru)
  gtest_discover_tests(kiru_${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=UTC")
endfunction()
