# quintune_plugin(<target> <FileStem> [EXPORTS_ALL] OUTPUT_DIR <dir> SOURCES <src>...)
# Builds a plug-in library named <FileStem>.tpx that exports only GetInfo;
# EXPORTS_ALL builds it the way a plug-in built without care would be:
# default visibility, everything exported.
function(quintune_plugin target stem)
  cmake_parse_arguments(ARG "EXPORTS_ALL" "OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${QUINTUNE_BIN_DIR})
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE tonepath_interface quintune_warnings)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${stem} SUFFIX ".tpx"
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  if(NOT ARG_EXPORTS_ALL)
    set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/PluginExports.map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/PluginExports.map)
  endif()
  # A GNU unique symbol (an inline variable of the standard library, say)
  # binds all three plug-ins to the first one loaded and keeps it loaded
  # past its dlclose.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  if(NOT QUINTUNE_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
