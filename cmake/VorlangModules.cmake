# Helpers that give every module the same warnings, sanitizer flags and test wiring.
include(GoogleTest)

set(VORLANG_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

if(VORLANG_TSAN)
  add_compile_options(-fsanitize=thread -g -O1)
  add_link_options(-fsanitize=thread)
  # GCC notes on every Boost.Asio handler that its fenced block (std::atomic_thread_fence) is not
  # modelled by ThreadSanitizer. The notes say nothing about our code: a fence the sanitizer does
  # not see can only add reports, and the threaded tests fail on any report.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
endif()

# The fuzz build instruments every library (ours and the runtimes' alike) for libFuzzer's coverage
# and for memory and undefined-behaviour errors; only the fuzz targets link libFuzzer's main.
if(VORLANG_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORLANG_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(VORLANG_TSAN)
    message(FATAL_ERROR "VORLANG_FUZZ and VORLANG_TSAN need separate build folders")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()


# Every library's header check is part of this target, and of the normal build.
add_custom_target(header_check)

# vorlang_header_check(<library> [HEADERS ...])
# Compiles each public header of <library> on its own (one generated file per header), and all
# of them in one file, against the library's own include paths. HEADERS defaults to every .h
# file of the calling folder (its tests/ folder left out).
function(vorlang_header_check name)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  set(headers ${ARG_HEADERS})
  if(NOT headers)
    file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # The include check (scripts/check_includes.py) reads which library owns which header.
  list(TRANSFORM headers PREPEND ${folder}/ OUTPUT_VARIABLE owned)
  set_property(TARGET ${name} PROPERTY VORLANG_HEADERS ${owned})
  set_property(GLOBAL APPEND PROPERTY VORLANG_LIBRARIES ${name})
  if(NOT headers)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_header_check)
  set(sources ${dir}/all_headers.cpp)
  set(all "")
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} id)
    file(CONFIGURE OUTPUT ${dir}/${id}.cpp CONTENT "#include \"${folder}/${header}\"\n")
    list(APPEND sources ${dir}/${id}.cpp)
    string(APPEND all "#include \"${folder}/${header}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/all_headers.cpp CONTENT "${all}")
  add_library(${name}_header_check OBJECT ${sources})
  target_compile_options(${name}_header_check PRIVATE ${VORLANG_WARNINGS})
  target_link_libraries(${name}_header_check PRIVATE ${name})
  add_dependencies(header_check ${name}_header_check)
  set_property(GLOBAL APPEND_STRING PROPERTY VORLANG_ALL_HEADERS "${all}")
  set_property(GLOBAL APPEND PROPERTY VORLANG_HEADER_LIBRARIES ${name})
endfunction()

# vorlang_project_header_check(): every library's headers in one file, so that two libraries
# cannot define the same name in one namespace. Called once, after every library is declared.
function(vorlang_project_header_check)
  get_property(all GLOBAL PROPERTY VORLANG_ALL_HEADERS)
  get_property(libraries GLOBAL PROPERTY VORLANG_HEADER_LIBRARIES)
  set(file ${CMAKE_BINARY_DIR}/project_header_check/all_headers.cpp)
  file(CONFIGURE OUTPUT ${file} CONTENT "${all}")
  add_library(project_header_check OBJECT ${file})
  target_compile_options(project_header_check PRIVATE ${VORLANG_WARNINGS})
  target_link_libraries(project_header_check PRIVATE ${libraries})
  add_dependencies(header_check project_header_check)
endfunction()

# vorlang_write_include_map(<file>): writes, as JSON, every library's folder, sources, headers and
# the targets it links (all, and those its users see too), and every test's folder, sources and
# links, for scripts/check_includes.py. Called once, after every target is declared.
function(vorlang_write_include_map file)
  get_property(libraries GLOBAL PROPERTY VORLANG_LIBRARIES)
  get_property(tests GLOBAL PROPERTY VORLANG_TESTS)
  list(REMOVE_DUPLICATES libraries)
  set(entries "")
  foreach(kind IN ITEMS library test)
    if(kind STREQUAL "library")
      set(targets ${libraries})
    else()
      set(targets ${tests})
    endif()
    foreach(target IN LISTS targets)
      get_target_property(dir ${target} SOURCE_DIR)
      file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
      get_target_property(type ${target} TYPE)
      set(sources "")
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(sources ${target} SOURCES)
        get_target_property(links ${target} LINK_LIBRARIES)
      endif()
      get_target_property(public_links ${target} INTERFACE_LINK_LIBRARIES)
      get_target_property(headers ${target} VORLANG_HEADERS)
      set(project_sources "")
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${source} NORMALIZE inside)
        if(inside)
          file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
          list(APPEND project_sources ${source})
        endif()
      endforeach()
      set(fields "\"name\": \"${target}\", \"kind\": \"${kind}\", \"folder\": \"${folder}\"")
      foreach(field IN ITEMS project_sources headers links public_links)
        set(values "")
        if(NOT "${${field}}" STREQUAL "" AND NOT "${${field}}" MATCHES "NOTFOUND$")
          set(values ${${field}})
          string(REPLACE "\\" "\\\\" values "${values}")
          string(REPLACE "\"" "\\\"" values "${values}")
          list(JOIN values "\", \"" values)
          set(values "\"${values}\"")
        endif()
        string(REPLACE "project_" "" key ${field})
        string(APPEND fields ", \"${key}\": [${values}]")
      endforeach()
      list(APPEND entries "  {${fields}}")
    endforeach()
  endforeach()
  list(JOIN entries ",\n" entries)
  file(CONFIGURE OUTPUT ${file} CONTENT "{\"targets\": [\n${entries}\n]}\n" @ONLY)
endfunction()

# vorlang_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [HEADERS ...])
# A static library whose headers are included as "<folder>/<file>.h" from the project root.
# Its headers (HEADERS, or every .h file of the folder) go through vorlang_header_check.
function(vorlang_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;HEADERS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VORLANG_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vorlang_header_check(${name} HEADERS ${ARG_HEADERS})
endfunction()

# vorlang_test(<name> SOURCES ... [DEPS ...] [THREADS] [LABELS ...] [RESOURCE_LOCK <name>])
# A GoogleTest executable registered with CTest; every test links the shared test helpers
# (support_testing). THREADS marks tests that also run under
# ThreadSanitizer (target "threaded_tests", label "threads"). Tests sharing a RESOURCE_LOCK
# never run at the same time.
function(vorlang_test name)
  cmake_parse_arguments(ARG "THREADS" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VORLANG_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} support_testing GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY VORLANG_TESTS ${name})
  set(labels ${ARG_LABELS})
  if(ARG_THREADS)
    list(APPEND labels threads)
    if(NOT TARGET threaded_tests)
      add_custom_target(threaded_tests)
    endif()
    add_dependencies(threaded_tests ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # PROPERTIES is a flat name-value list that is expanded twice on its way to each test, so it
  # carries only single values; the labels, a list, are set by a file that CTest reads after the
  # discovered tests.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${properties}
    TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 60)
  if(labels)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# vorlang_benchmark(<name> SOURCES ... [DEPS ...]): a Google Benchmark executable, never run as a test.
function(vorlang_benchmark name)
  if(NOT VORLANG_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VORLANG_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endfunction()

# vorlang_mac_compile_check(<prefix> STUBS <folder> FILES ...): on other systems, compiles (does
# not run) each source's macOS branches against stand-ins for the system headers they use.
function(vorlang_mac_compile_check prefix)
  cmake_parse_arguments(ARG "" "STUBS" "FILES" ${ARGN})
  if(APPLE)
    return()
  endif()
  foreach(file IN LISTS ARG_FILES)
    string(MAKE_C_IDENTIFIER ${file} id)
    add_test(NAME ${prefix}_mac_compile_${id}
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -Wall -Wextra -Werror -fsyntax-only -D__APPLE__
              -I${ARG_STUBS} -I${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${file})
    set_tests_properties(${prefix}_mac_compile_${id} PROPERTIES TIMEOUT 300 LABELS mac)
  endforeach()
endfunction()

# The Windows sources cannot run here; with Debian's MinGW-w64 cross compiler installed they are
# compiled (and the Win32 and COM calls linked) for Windows by the build target "mingw_checks",
# which is left out of the default build and built by scripts/test.sh. Each check reruns only
# when its source or a header it includes changes.
find_program(MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
add_custom_target(mingw_checks)
set(VORLANG_MINGW_FLAGS -std=c++20 -Wall -Wextra -Werror -Wno-missing-field-initializers)
# The outside libraries whose headers are the same on every system, each linked by name into a
# folder of their own: the cross compiler must not see the rest of the build machine's headers
# (its C library's and the multiarch configuration headers of OpenSSL, curl or FFmpeg). The
# fetched ggml, whisper.cpp and ONNX Runtime headers are added where WindowsChecks.cmake runs.
if(MINGW_CXX AND NOT WIN32)
  set(VORLANG_MINGW_HEADERS ${CMAKE_BINARY_DIR}/mingw_headers)
  file(MAKE_DIRECTORY ${VORLANG_MINGW_HEADERS})
  # Each a header or a folder of headers as it lies under an include folder, linked by its own name.
  foreach(entry nlohmann boost unicode yaml-cpp portaudio.h sentencepiece_processor.h archive.h archive_entry.h
                kissfft/kiss_fft.h kissfft/kiss_fftr.h)
    get_filename_component(name ${entry} NAME)
    string(MAKE_C_IDENTIFIER ${entry} id)
    find_path(VORLANG_MINGW_${id}_DIR ${entry} REQUIRED)
    file(CREATE_LINK ${VORLANG_MINGW_${id}_DIR}/${entry} ${VORLANG_MINGW_HEADERS}/${name} SYMBOLIC)
  endforeach()
  list(APPEND VORLANG_MINGW_FLAGS -isystem ${VORLANG_MINGW_HEADERS})
endif()

# vorlang_mingw_compile_check(<prefix> FILES ...): checks that each file (relative to the project
# root) compiles for Windows, one build step per file so they run in parallel.
function(vorlang_mingw_compile_check prefix)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  if(NOT MINGW_CXX OR WIN32)
    return()
  endif()
  set(stamps)
  foreach(file IN LISTS ARG_FILES)
    string(MAKE_C_IDENTIFIER ${file} id)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/mingw_checks/${prefix}_${id}.checked)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${MINGW_CXX} ${VORLANG_MINGW_FLAGS} -I${CMAKE_SOURCE_DIR} -fsyntax-only
              -MD -MF ${stamp}.d -MT ${stamp} ${CMAKE_SOURCE_DIR}/${file}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${CMAKE_SOURCE_DIR}/${file}
      DEPFILE ${stamp}.d
      COMMENT "Compiling ${file} for Windows"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(${prefix}_mingw DEPENDS ${stamps})
  add_dependencies(mingw_checks ${prefix}_mingw)
endfunction()

# vorlang_mingw_link_check(<name> FILES ... [LIBS ...]): compiles the files (relative to the project
# root) for Windows, one build step each, and links them into one program, <name>.exe, never run.
function(vorlang_mingw_link_check name)
  cmake_parse_arguments(ARG "" "" "FILES;LIBS" ${ARGN})
  if(NOT MINGW_CXX OR WIN32)
    return()
  endif()
  # Compiled here, so the discovered sources' check (WindowsChecks.cmake) skips them.
  set_property(GLOBAL APPEND PROPERTY VORLANG_MINGW_LINKED ${ARG_FILES})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/mingw_checks/${name})
  set(objects)
  foreach(file IN LISTS ARG_FILES)
    string(MAKE_C_IDENTIFIER ${file} id)
    set(object ${dir}/${id}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${MINGW_CXX} ${VORLANG_MINGW_FLAGS} -I${CMAKE_SOURCE_DIR} -MD -MF ${object}.d -MT ${object}
              -c ${CMAKE_SOURCE_DIR}/${file} -o ${object}
      DEPENDS ${CMAKE_SOURCE_DIR}/${file}
      DEPFILE ${object}.d
      COMMENT "Compiling ${file} for Windows"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  list(TRANSFORM ARG_LIBS PREPEND -l OUTPUT_VARIABLE libs)
  add_custom_command(
    OUTPUT ${dir}.exe
    COMMAND ${MINGW_CXX} ${objects} ${libs} -o ${dir}.exe
    DEPENDS ${objects}
    COMMENT "Linking ${name} for Windows"
    VERBATIM)
  add_custom_target(${name}_mingw DEPENDS ${dir}.exe)
  add_dependencies(mingw_checks ${name}_mingw)
endfunction()
