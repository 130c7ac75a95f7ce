# Every source of the program compiles for Windows in the target "mingw_checks", a Windows branch
# or not: a POSIX call or header fails here and not first on a Windows machine. The sources are
# found by scripts/windows_sources.py, not named by hand, so a new file is checked as soon as it
# is added; what cannot compile for Windows is left out by scripts/windows_exclusions.txt, each
# with its reason, and the step "windows_sources_checked" fails when a line there has gone stale
# or leaves out a source with a Windows branch.
if(NOT MINGW_CXX OR WIN32)
  return()
endif()

set(VORLANG_WINDOWS_SOURCE_LIST ${CMAKE_BINARY_DIR}/windows_sources.cmake)
set(VORLANG_WINDOWS_SOURCES_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/windows_sources.py)
execute_process(
  COMMAND /usr/bin/python3 ${VORLANG_WINDOWS_SOURCES_SCRIPT} ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR}
          --cmake ${VORLANG_WINDOWS_SOURCE_LIST}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "scripts/windows_sources.py could not list the sources to compile for Windows")
endif()
include(${VORLANG_WINDOWS_SOURCE_LIST})
# A source added or removed, or a change to the list of exceptions or its script, lists again.
foreach(folder IN LISTS VORLANG_WINDOWS_SOURCE_FOLDERS)
  file(GLOB_RECURSE VORLANG_WINDOWS_SEEN CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/scripts/windows_exclusions.txt ${VORLANG_WINDOWS_SOURCES_SCRIPT})

# The fetched libraries' own headers, the same on every system.
foreach(folder whisper/ggml/include whisper/include onnxruntime/include)
  if(IS_DIRECTORY ${VORLANG_FETCHED_DIR}/${folder})
    list(APPEND VORLANG_MINGW_FLAGS -isystem ${VORLANG_FETCHED_DIR}/${folder})
  endif()
endforeach()

# The sources the link checks compile already are not compiled twice.
get_property(linked GLOBAL PROPERTY VORLANG_MINGW_LINKED)
set(sources ${VORLANG_WINDOWS_SOURCES})
if(linked)
  list(REMOVE_ITEM sources ${linked})
endif()
vorlang_mingw_compile_check(windows FILES ${sources})

add_custom_target(windows_sources_checked
  COMMAND /usr/bin/python3 ${VORLANG_WINDOWS_SOURCES_SCRIPT} ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR} --quiet
  COMMENT "Checking the sources left out of the Windows checks"
  VERBATIM)
add_dependencies(mingw_checks windows_sources_checked)
