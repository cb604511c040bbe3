# Helpers that give every library, test and benchmark the same flags.

# Build speed. Sources of one target are compiled in batches (unity build), tests at -O0
# against one precompiled header holding GoogleTest as well, and the linker is mold when
# the machine has it. KIRU_UNITY_BATCH=1 compiles every file on its own. A batch is one
# compilation unit, so names local to a file (anonymous namespace, static, LOG_TARGET)
# must be unique within its folder; a file that cannot share a unit is marked with
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.
set(KIRU_UNITY_BATCH 16 CACHE STRING "Source files per unity batch (1 turns batching off)")
set(KIRU_TEST_OPT -O0 CACHE STRING "Optimisation of test sources (libraries keep the build type's)")

function(kiru_batch target)
  if(KIRU_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${KIRU_UNITY_BATCH})
  endif()
endfunction()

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

# kiru_library(NAME [DEPS kiru-lib...] [LIBS target...]) builds src/NAME/*.cpp into the
# static library kiru_NAME. DEPS are the kiru libraries (short names) this folder may
# use; they must lie below it. The library carries them, so a program or test links
# only what it names and what those carry: a call into a folder that is not declared
# leaves an undefined symbol and fails to link. LIBS are the third-party targets it
# uses directly.
function(kiru_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/kiru_${name}_empty.cpp)
    file(WRITE ${stub} "// This folder has no sources yet.\n")
    set(sources ${stub})
  endif()
  add_library(kiru_${name} STATIC ${sources})
  kiru_batch(kiru_${name})
  target_include_directories(kiru_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kiru_${name} PUBLIC kiru_common)
  target_precompile_headers(kiru_${name} REUSE_FROM kiru_common)
  foreach(dep ${ARG_DEPS})
    target_link_libraries(kiru_${name} PUBLIC kiru_${dep})
  endforeach()
  if(ARG_LIBS)
    target_link_libraries(kiru_${name} PUBLIC ${ARG_LIBS})
  endif()
  kiru_apply_flags(kiru_${name})
endfunction()

# The precompiled header every test program shares: the common one plus GoogleTest.
function(kiru_test_pch)
  if(TARGET kiru_test_pch)
    return()
  endif()
  set(stub ${PROJECT_BINARY_DIR}/kiru_test_pch.cpp)
  file(WRITE ${stub} "// Owner of the tests' precompiled header.\n")
  add_library(kiru_test_pch STATIC ${stub})
  target_link_libraries(kiru_test_pch PRIVATE kiru_common_headers GTest::gtest GTest::gmock)
  target_precompile_headers(kiru_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/pch.h)
  kiru_apply_flags(kiru_test_pch)
  target_compile_options(kiru_test_pch PRIVATE ${KIRU_TEST_OPT})
endfunction()

# Flags of a test program: test optimisation, the shared test header, batches.
function(kiru_test_flags target)
  kiru_test_pch()
  kiru_apply_flags(${target})
  # GoogleTest's definitions must match the shared header's.
  target_link_libraries(${target} PRIVATE GTest::gtest)
  target_compile_options(${target} PRIVATE ${KIRU_TEST_OPT})
  target_precompile_headers(${target} REUSE_FROM kiru_test_pch)
  kiru_batch(${target})
endfunction()

# kiru_test(NAME DEPS sub...) builds tests/NAME/*.cpp into kiru_NAME_tests and registers
# every test with CTest. DEPS are the kiru libraries the tests call (short names); tests
# see every header but link only these and what they carry.
function(kiru_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(kiru_${name}_tests ${sources})
  target_include_directories(kiru_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  foreach(dep ${ARG_DEPS})
    target_link_libraries(kiru_${name}_tests PRIVATE kiru_${dep})
  endforeach()
  target_link_libraries(kiru_${name}_tests PRIVATE ${ARG_LIBS} kiru_test_support GTest::gtest_main
    GTest::gmock Threads::Threads)
  kiru_test_flags(kiru_${name}_tests)
  target_include_directories(kiru_${name}_tests PRIVATE ${PROJECT_BINARY_DIR}/generated)
  # Tests may run the program itself (kiru invoke), so it is always built first.
  add_dependencies(kiru_${name}_tests kiru)
  gtest_discover_tests(kiru_${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=UTC")
endfunction()
