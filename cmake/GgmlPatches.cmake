# Our fixes to the bundled ggml: whisper.cpp and its ggml are configured from a copy of the
# fetched tree in the build folder with the patches applied, so ggml's own targets compile the
# patched files where they stand. The fetched tree stays as unpacked, and the configure step fails
# when a patch no longer applies to a newer ggml.
#
#   include(GgmlPatches)
#   vorlang_patch_whisper_tree()        # makes VORLANG_WHISPER_PATCHED_SRC
#   add_subdirectory(${VORLANG_WHISPER_PATCHED_SRC} ...)
#   vorlang_add_ggml_amx_tile_probes()  # after it and after the variants were added
#
# ggml-amx-tile-config.patch: GCC 12's _tile_loadconfig tells the compiler that LDTILECFG reads
# only the first 8 bytes of its 64-byte block, so at -O3 the stores of every tile's rows and
# widths in ggml_tile_config_init were dropped and the first tile load on an AMX processor
# faulted (SIGILL). The patched load names the whole block as its operand.
#
# The patched file also builds at -O3 and -Os (target ggml_amx_tile_probes), whatever the build
# type, so that scripts/check_tile_config.py sees what every optimiser level makes of it.

find_program(VORLANG_PATCH patch REQUIRED)

set(_vorlang_ggml_patches ${CMAKE_CURRENT_LIST_DIR}/patches/ggml-amx-tile-config.patch)
# The folder of the source each patch changes, relative to whisper.cpp's tree.
set(_vorlang_ggml_patched_folder ggml/src/ggml-cpu/amx)
set(_vorlang_ggml_patched_source ggml/src/ggml-cpu/amx/mmq.cpp)
set(VORLANG_WHISPER_PATCHED_SRC ${CMAKE_BINARY_DIR}/patched_whisper)

# Copies the fetched tree and applies every patch to the copy; fails the configure step when one
# does not apply exactly (no fuzz). The copy keeps the files' times, so a new configure step copies
# only what changed; the patched folder is made in a scratch folder and a file of it is only
# rewritten when it changed, so that a new configure step does not rebuild every variant.
function(vorlang_patch_whisper_tree)
  # A new fetch replaces the whole copy: every file of a fetched package carries the package's one
  # fixed time, so a copy that goes by times would keep the old files. scripts/fetch.sh's stamp
  # (the package's integrity) tells one fetch from another, and a new one configures again.
  set(stamp ${VORLANG_WHISPER_SRC}/.done)
  if(EXISTS ${stamp})
    file(READ ${stamp} fetched)
    set(copied "")
    if(EXISTS ${VORLANG_WHISPER_PATCHED_SRC}/.done)
      file(READ ${VORLANG_WHISPER_PATCHED_SRC}/.done copied)
    endif()
    if(NOT copied STREQUAL fetched)
      file(REMOVE_RECURSE ${VORLANG_WHISPER_PATCHED_SRC})
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${stamp})
  endif()
  file(COPY ${VORLANG_WHISPER_SRC}/ DESTINATION ${VORLANG_WHISPER_PATCHED_SRC}
       REGEX "/${_vorlang_ggml_patched_folder}$" EXCLUDE)
  set(scratch ${CMAKE_BINARY_DIR}/patched_whisper.scratch)
  file(REMOVE_RECURSE ${scratch})
  file(MAKE_DIRECTORY ${scratch}/${_vorlang_ggml_patched_folder})
  file(GLOB originals ${VORLANG_WHISPER_SRC}/${_vorlang_ggml_patched_folder}/*)
  file(COPY ${originals} DESTINATION ${scratch}/${_vorlang_ggml_patched_folder})
  foreach(patch IN LISTS _vorlang_ggml_patches)
    execute_process(
      COMMAND ${VORLANG_PATCH} -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -d ${scratch} -i ${patch}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "The ggml patch ${patch} no longer applies to ${VORLANG_WHISPER_SRC}: "
                          "update the patch for this ggml.\n${output}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${VORLANG_WHISPER_PATCHED_SRC}/${_vorlang_ggml_patched_folder})
  foreach(original IN LISTS originals)
    get_filename_component(name ${original} NAME)
    set(file ${_vorlang_ggml_patched_folder}/${name})
    file(COPY_FILE ${scratch}/${file} ${VORLANG_WHISPER_PATCHED_SRC}/${file} ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE ${scratch})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vorlang_ggml_patches}
               ${originals})
endfunction()

# The patched file compiled as the AMX variant compiles it, at -O3 and at -Os.
function(vorlang_add_ggml_amx_tile_probes)
  set(patched ${VORLANG_WHISPER_PATCHED_SRC}/${_vorlang_ggml_patched_source})
  set(variant ggml-cpu-sapphirerapids)
  if(NOT TARGET ${variant})
    return()
  endif()
  set(probes "")
  foreach(level O3 Os)
    set(probe ggml_amx_tile_probe_${level})
    add_library(${probe} OBJECT ${patched})
    foreach(property COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_OPTIONS)
      set_property(TARGET ${probe} PROPERTY ${property} "$<TARGET_PROPERTY:${variant},${property}>")
    endforeach()
    target_link_libraries(${probe} PRIVATE ggml-base)
    target_compile_features(${probe} PRIVATE cxx_std_17)
    target_compile_options(${probe} PRIVATE -${level} -w)
    list(APPEND probes ${probe})
  endforeach()
  add_custom_target(ggml_amx_tile_probes ALL)
  add_dependencies(ggml_amx_tile_probes ${probes})
endfunction()
