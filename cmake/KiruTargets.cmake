# Helpers that give every library, test and benchmark the same flags.

# Build speed. Sources of one target are compiled in batches (unity build), tests at -O0
# against one precompiled header holding GoogleTest as well, and the linker is mold when
# the machine has it. KIRU_UNITY_BATCH=1 compiles every file on its own. A batch is one
# compilation unit, so names local to a file (anonymous namespace, static, LOG_TARGET)
# must be unique within its folder; a file that cannot share a unit is marked with
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.
set(KIRU_UNITY_BATCH 64 CACHE STRING "Source files per unity batch (1 turns batching off)")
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

# Layering. Every library has a level (kiru_levels in src/CMakeLists.txt) and may use
# only libraries on lower levels; a DEPS entry on the same or a higher level stops the
# configure step with a message naming both. Each library, test program and benchmark
# sees the headers of its own folder and of what its DEPS carry, through an include root
# of its own (build/include_roots/TARGET, one link per folder it may use), so an include
# of any other folder does not compile; a check beside it names the undeclared DEPS.

# kiru_levels(LEVEL name... LEVEL name...) records each library's level.
function(kiru_levels)
  set(level "")
  set(all "")
  foreach(item ${ARGN})
    if(item MATCHES "^[0-9]+$")
      set(level ${item})
    else()
      set_property(GLOBAL PROPERTY KIRU_LEVEL_${item} ${level})
      list(APPEND all ${item})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KIRU_LIBRARIES ${all})
endfunction()

# The libraries `names` carry: themselves, their DEPS, those DEPS' DEPS, and common.
function(kiru_closure out)
  set(todo ${ARGN} common)
  set(seen "")
  while(todo)
    list(POP_FRONT todo name)
    if(name IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${name})
    get_property(deps GLOBAL PROPERTY KIRU_DEPS_${name})
    list(APPEND todo ${deps})
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Gives `target` an include root holding the src/ folders in `folders`. A folder
# with internal headers (kiru_internal_headers) is shown without them, file by file,
# except to its own library (OWN) and to tests and benchmarks (SEAMS); INTERNAL names
# those a library is allowed all the same. So an include of one, also through
# another header, does not compile outside its library.
function(kiru_include_root target folders)
  cmake_parse_arguments(ARG "SEAMS" "OWN" "INTERNAL" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  get_property(all_internal GLOBAL PROPERTY KIRU_INTERNAL_HEADERS)
  foreach(folder ${folders})
    set(hidden "")
    if(NOT ARG_SEAMS AND NOT folder STREQUAL "${ARG_OWN}")
      foreach(h ${all_internal})
        if(h MATCHES "^${folder}/" AND NOT h IN_LIST ARG_INTERNAL)
          list(APPEND hidden ${h})
        endif()
      endforeach()
    endif()
    if(hidden)
      file(MAKE_DIRECTORY ${root}/${folder})
      file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/src
        ${PROJECT_SOURCE_DIR}/src/${folder}/*)
      foreach(entry ${entries})
        if(NOT entry IN_LIST hidden)
          file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${entry} ${root}/${entry} SYMBOLIC)
        endif()
      endforeach()
    else()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# kiru_internal_headers(folder header...) names headers of `folder` that only its own
# library includes (the store's statement layer and row helpers): a product library
# that includes one directly fails its layering check. Tests may, as a test seam.
function(kiru_internal_headers folder)
  set(headers "")
  foreach(h ${ARGN})
    list(APPEND headers ${folder}/${h})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KIRU_INTERNAL_HEADERS ${headers})
endfunction()

# Checks before `target` compiles that its sources under `dir` include headers of no
# kiru folder outside `folders`; the failure names the DEPS that are missing. With
# `own` (the library's folder), internal headers of other folders are refused too,
# except those named after it (the library's INTERNAL).
function(kiru_layering_check target dir folders)
  set(own "")
  set(granted "")
  if(ARGN)
    list(POP_FRONT ARGN own)
    set(granted ${ARGN})
  endif()
  set(internal "")
  if(own)
    get_property(all_internal GLOBAL PROPERTY KIRU_INTERNAL_HEADERS)
    foreach(h ${all_internal})
      if(NOT h MATCHES "^${own}/" AND NOT h IN_LIST granted)
        list(APPEND internal ${h})
      endif()
    endforeach()
  endif()
  get_property(known GLOBAL PROPERTY KIRU_LIBRARIES)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_layering.stamp)
  string(REPLACE ";" "," allowed_arg "${folders}")
  string(REPLACE ";" "," known_arg "${known}")
  string(REPLACE ";" "," internal_arg "${internal}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTARGET=${target} -DDIR=${dir} -DALLOWED=${allowed_arg}
      -DKNOWN=${known_arg} -DINTERNAL=${internal_arg} -DSTAMP=${stamp}
      -P ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake
    DEPENDS ${checked} ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake
    COMMENT "Checking the includes of ${target}" VERBATIM)
  add_custom_target(${target}_layering DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layering)
endfunction()

# kiru_library(NAME [DEPS kiru-lib...] [LIBS target...] [INTERNAL folder/header...])
# builds src/NAME/*.cpp into the static library kiru_NAME. DEPS are the kiru libraries
# (short names) this folder may use, all on lower levels; the library carries them, so
# whoever links it links them too. LIBS are the third-party targets it uses directly.
# INTERNAL names internal headers of a DEPS folder the library writes against (the
# category rules' own SQL over the store's statement layer).
function(kiru_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;INTERNAL" ${ARGN})
  get_property(level GLOBAL PROPERTY KIRU_LEVEL_${name})
  if(level STREQUAL "")
    message(FATAL_ERROR "kiru_${name} has no level: add it to kiru_levels in src/CMakeLists.txt")
  endif()
  foreach(dep ${ARG_DEPS})
    get_property(dep_level GLOBAL PROPERTY KIRU_LEVEL_${dep})
    if(dep_level STREQUAL "")
      message(FATAL_ERROR "kiru_${name} declares DEPS ${dep}, but there is no library kiru_${dep}")
    endif()
    if(NOT dep_level LESS level)
      message(FATAL_ERROR "kiru_${name} (level ${level}) may not use kiru_${dep} (level "
        "${dep_level}): a library uses only libraries on lower levels (kiru_levels in "
        "src/CMakeLists.txt); move the shared code down, or drop ${dep} from its DEPS")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KIRU_DEPS_${name} ${ARG_DEPS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/kiru_${name}_empty.cpp)
    file(WRITE ${stub} "// This folder has no sources yet.\n")
    set(sources ${stub})
  endif()
  add_library(kiru_${name} STATIC ${sources})
  kiru_batch(kiru_${name})
  kiru_closure(folders ${name})
  kiru_include_root(kiru_${name} "${folders}" OWN ${name} INTERNAL ${ARG_INTERNAL})
  kiru_layering_check(kiru_${name} ${CMAKE_CURRENT_SOURCE_DIR} "${folders}" ${name} ${ARG_INTERNAL})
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

# Flags of a test program: test optimisation, the shared test header, batches. The test
# environment (kiru_test_support, built before every test program) owns the header every
# test target shares: the common one plus GoogleTest.
function(kiru_test_flags target)
  kiru_apply_flags(${target})
  # GoogleTest's definitions must match the shared header's.
  target_link_libraries(${target} PRIVATE GTest::gtest)
  target_compile_options(${target} PRIVATE ${KIRU_TEST_OPT})
  if(target STREQUAL "kiru_test_support")
    target_link_libraries(${target} PRIVATE GTest::gmock)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/pch.h)
  else()
    target_precompile_headers(${target} REUSE_FROM kiru_test_support)
  endif()
  kiru_batch(${target})
endfunction()

# kiru_test(NAME [DEPS sub...] [LIBS target...]) builds tests/NAME/*.cpp into
# kiru_NAME_tests and registers its test suites with CTest. The program links the library
# kiru_NAME (when there is one), the DEPS named here, what those carry and the test
# environment (tests/support); it sees the headers of exactly these. When there is a
# library kiru_NAME, every DEPS entry must be one that library reaches.
function(kiru_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(deps ${ARG_DEPS})
  if(TARGET kiru_${name})
    # A subsystem's tests use what the subsystem may use, and nothing above it.
    kiru_closure(allowed ${name})
    foreach(dep ${ARG_DEPS})
      if(NOT dep IN_LIST allowed)
        string(REPLACE ";" " " allowed_text "${allowed}")
        message(FATAL_ERROR "kiru_${name}_tests names DEPS ${dep}, which kiru_${name} does not "
          "reach (it may use: ${allowed_text}); test it where a library that uses ${dep} is tested")
      endif()
    endforeach()
    list(PREPEND deps ${name})
  endif()
  list(REMOVE_DUPLICATES deps)
  add_executable(kiru_${name}_tests ${sources})
  kiru_closure(folders ${deps})
  kiru_include_root(kiru_${name}_tests "${folders}" SEAMS)
  kiru_layering_check(kiru_${name}_tests ${CMAKE_CURRENT_SOURCE_DIR} "${folders}")
  target_include_directories(kiru_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  foreach(dep ${deps})
    target_link_libraries(kiru_${name}_tests PRIVATE kiru_${dep})
  endforeach()
  target_link_libraries(kiru_${name}_tests PRIVATE ${ARG_LIBS} kiru_test_support GTest::gtest_main
    GTest::gmock Threads::Threads)
  kiru_test_flags(kiru_${name}_tests)
  target_include_directories(kiru_${name}_tests PRIVATE ${PROJECT_BINARY_DIR}/generated)
  # Tests may run the program itself (kiru invoke), so it is always built first.
  add_dependencies(kiru_${name}_tests kiru)
  kiru_register_suites(kiru_${name}_tests ${name})
endfunction()

# Registers one CTest entry per test suite of `target`, named LABEL.Suite and labelled
# LABEL (`ctest -L cloud` runs one program's suites). The suites are listed when the
# program links (cmake/register_suites.cmake); `${target}_TESTS` holds the entry names
# for files read after it (tests/port_locks.cmake).
function(kiru_register_suites target label)
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DLABEL=${label}
      -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR} -DOUT=${suites} -DVAR=${target}_TESTS
      -P ${PROJECT_SOURCE_DIR}/cmake/register_suites.cmake
    BYPRODUCTS ${suites} VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
