# The warnings policy: our own targets build with VORLANG_WARNINGS (warnings as errors with
# VORLANG_WERROR, which scripts/test.sh turns on), and bundled third-party code builds without
# showing its warnings, which are not ours to fix.
#
#   include(Warnings)                                   # after include(VorlangModules)
#   vorlang_quiet_third_party(${CMAKE_BINARY_DIR}/third_party/whisper)  # after add_subdirectory

option(VORLANG_WERROR "Treat warnings in our own targets as errors" OFF)
if(VORLANG_WERROR)
  list(APPEND VORLANG_WARNINGS -Werror)
endif()

# Every target defined in `dir` (a binary folder of add_subdirectory) and below it compiles
# with -w; their headers reach our targets as system headers already (add_subdirectory SYSTEM).
function(vorlang_quiet_third_party dir)
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      target_compile_options(${target} PRIVATE -w)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vorlang_quiet_third_party(${subdir})
  endforeach()
endfunction()
