# kiru_embed_assets(TARGET DIR folder FUNCTION ns::name)
# Builds the static library TARGET holding every file of `folder`, Brotli-compressed,
# as the EmbeddedAssetSet returned by `const EmbeddedAssetSet& ns::name()` (see
# src/platform/webview/embedded_assets.h). Adding, changing or removing a file in the
# folder regenerates the table on the next build.
function(kiru_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "" ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "kiru_embed_assets(${target}) needs DIR and FUNCTION")
  endif()
  if(NOT TARGET kiru_embed_tool)
    add_executable(kiru_embed_tool ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
    target_link_libraries(kiru_embed_tool PRIVATE PkgConfig::BROTLI)
    kiru_apply_flags(kiru_embed_tool)
  endif()
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_DIR}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND kiru_embed_tool --dir ${ARG_DIR} --function ${ARG_FUNCTION} --out ${out}
    DEPENDS kiru_embed_tool ${inputs}
    COMMENT "Embedding ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${target} PRIVATE cxx_std_23)
endfunction()
