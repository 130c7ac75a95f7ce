# The usage lines that open a header, compiled with the build so that they stay true.
#
#   include(UsageLines)
#   vorlang_usage_lines(vorlang_engine_usage_lines SOURCE usage_lines.cpp
#                       HEADERS vorlang/engine/live_view.h DEPS vorlang_engine)
#
# A header's usage lines are the first run of its opening comment's lines that are indented by
# three spaces after "//". At build time each run is written to
# <build>/usage_lines/<header>.inc (with a #line that points back into the header, so an error
# names the header's own line); SOURCE includes each file inside a function whose parameters
# are what the lines take as given. The object library is part of the normal build and of the
# target header_check.
function(vorlang_usage_lines name)
  cmake_parse_arguments(ARG "" "SOURCE" "HEADERS;DEPS" ${ARGN})
  set(generated)
  foreach(header IN LISTS ARG_HEADERS)
    set(out ${CMAKE_BINARY_DIR}/usage_lines/${header}.inc)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DHEADER=${CMAKE_SOURCE_DIR}/${header} -DOUT=${out}
              -P ${CMAKE_SOURCE_DIR}/cmake/usage_lines.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/${header} ${CMAKE_SOURCE_DIR}/cmake/usage_lines.cmake
      COMMENT "Usage lines of ${header}")
    list(APPEND generated ${out})
  endforeach()
  add_library(${name} OBJECT ${ARG_SOURCE} ${generated})
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/usage_lines)
  target_compile_options(${name} PRIVATE ${VORLANG_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_dependencies(header_check ${name})
endfunction()
