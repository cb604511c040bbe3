# kiru_nlohmann_json: nlohmann_json::nlohmann_json, compiled against a copy of
# nlohmann/json.hpp without its `_json` and `_json_pointer` literal operators.
#
# Those operators are inline functions defined in the header. Their bodies call
# json::parse over `const char*`, so GCC instantiates the whole parser, lexer and SAX
# classes at the end of every unit that includes the header, whether the unit parses
# or not; that is about 1.5 CPU-seconds in every compilation unit (a precompiled
# header does not keep instantiations). An explicit instantiation declaration does not
# stop it, since parse is defined in its class (inline). Kiru parses only through
# common/json.cpp and uses neither literal, so the copy leaves them out; every other
# line is the installed header's. If the header does not have the expected shape (a
# different release), the installed header is used as it is.
set(kiru_json_copy_dir ${PROJECT_BINARY_DIR}/json_without_literals)
get_target_property(kiru_json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
unset(kiru_json_hpp)
foreach(dir ${kiru_json_dirs} /usr/include)
  if(EXISTS ${dir}/nlohmann/json.hpp AND NOT DEFINED kiru_json_hpp)
    set(kiru_json_hpp ${dir}/nlohmann/json.hpp)
  endif()
endforeach()

add_library(kiru_nlohmann_json INTERFACE)
target_link_libraries(kiru_nlohmann_json INTERFACE nlohmann_json::nlohmann_json)
if(DEFINED kiru_json_hpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kiru_json_hpp})
  file(READ ${kiru_json_hpp} kiru_json_text)
  # The literals' namespaces, and the using-declarations that bring them to the global
  # namespace.
  set(kiru_json_cuts
    "inline namespace literals\n{\ninline namespace json_literals\n{\n"
    "}  // namespace json_literals\n}  // namespace literals\n"
    "#if JSON_USE_GLOBAL_UDLS\n"
    "#endif\n")
  list(GET kiru_json_cuts 0 lit_begin)
  list(GET kiru_json_cuts 1 lit_end)
  list(GET kiru_json_cuts 2 udl_begin)
  list(GET kiru_json_cuts 3 udl_end)
  string(FIND "${kiru_json_text}" "${lit_begin}" lit_at)
  string(FIND "${kiru_json_text}" "${lit_end}" lit_end_at)
  string(FIND "${kiru_json_text}" "${udl_begin}" udl_at)
  set(kiru_json_ok OFF)
  if(lit_at GREATER 0 AND lit_end_at GREATER lit_at AND udl_at GREATER lit_end_at)
    string(SUBSTRING "${kiru_json_text}" ${udl_at} -1 after_udl)
    string(FIND "${after_udl}" "${udl_end}" udl_end_rel)
    string(SUBSTRING "${after_udl}" 0 ${udl_end_rel} udl_block)
    # The using-declarations block must hold nothing but those declarations.
    string(REGEX MATCHALL "using nlohmann::literals::json_literals::operator" udl_lines "${udl_block}")
    string(REGEX MATCHALL "\n" udl_newlines "${udl_block}")
    list(LENGTH udl_lines udl_count)
    list(LENGTH udl_newlines udl_line_count)
    if(udl_end_rel GREATER 0 AND udl_count EQUAL 2 AND udl_line_count EQUAL 3)
      string(LENGTH "${lit_end}" lit_end_len)
      string(LENGTH "${udl_end}" udl_end_len)
      math(EXPR lit_stop "${lit_end_at} + ${lit_end_len}")
      math(EXPR udl_stop "${udl_at} + ${udl_end_rel} + ${udl_end_len}")
      math(EXPR between_len "${udl_at} - ${lit_stop}")
      string(SUBSTRING "${kiru_json_text}" 0 ${lit_at} part_before)
      string(SUBSTRING "${kiru_json_text}" ${lit_stop} ${between_len} part_between)
      string(SUBSTRING "${kiru_json_text}" ${udl_stop} -1 part_after)
      file(MAKE_DIRECTORY ${kiru_json_copy_dir}/nlohmann)
      file(WRITE ${kiru_json_copy_dir}/json.hpp.new
        "${part_before}// (kiru: the _json and _json_pointer literals are left out)\n"
        "${part_between}${part_after}")
      file(COPY_FILE ${kiru_json_copy_dir}/json.hpp.new ${kiru_json_copy_dir}/nlohmann/json.hpp
        ONLY_IF_DIFFERENT)
      file(REMOVE ${kiru_json_copy_dir}/json.hpp.new)
      set(kiru_json_ok ON)
    endif()
  endif()
  if(kiru_json_ok)
    target_include_directories(kiru_nlohmann_json BEFORE INTERFACE ${kiru_json_copy_dir})
  else()
    message(STATUS "nlohmann/json.hpp (${kiru_json_hpp}) has an unexpected shape: "
      "using it with its literals")
  endif()
endif()
