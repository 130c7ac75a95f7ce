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

# GCC 12 at -O3 (the Release build) reports overlapping copies inside the std::string code it has
# inlined into ours (GCC bug 105329, fixed in GCC 13): false positives in the standard
# library's own code, about 18 of our files. The other builds keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VORLANG_WARNINGS $<$<CONFIG:Release>:-Wno-restrict>)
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
