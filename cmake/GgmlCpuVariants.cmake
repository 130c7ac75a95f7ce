# Which of ggml's processor variants this build makes, as loadable modules libggml-cpu-<tag>.so.
# The program scores them at run time and loads the best one its processor runs (see
# inference/common/ggml_cpu_runtime.h); the AVX2 baseline keeps the program running on any
# AVX2 processor.
#
#   include(GgmlCpuVariants)          # before add_subdirectory(<whisper.cpp>) (GgmlPatches' copy)
#   add_subdirectory(<whisper.cpp> ...)
#   vorlang_check_ggml_cpu_variants() # after it: every variant was made
#
# The list is a short one (ggml's own full list has fourteen, too many for CI): one variant per
# family a current processor falls into. cascadelake rather than icelake for AVX-512 VNNI, since
# Cascade Lake, Ice Lake and Zen 4 all run it; alderlake for AVX-VNNI without AVX-512;
# sapphirerapids for AMX, which ggml uses for 8-bit weights.

set(_vorlang_ggml_cpu_variants_default ON)
if(VORLANG_TSAN OR VORLANG_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_vorlang_ggml_cpu_variants_default OFF)
endif()
option(VORLANG_GGML_CPU_VARIANTS
       "Build ggml's AVX-512, VNNI and AMX processor variants besides the AVX2 baseline (off: baseline only)"
       ${_vorlang_ggml_cpu_variants_default})

set(VORLANG_GGML_CPU_BASELINE haswell)
set(_vorlang_ggml_cpu_variant_table
  "haswell:SSE42,AVX,F16C,FMA,AVX2,BMI2")
if(VORLANG_GGML_CPU_VARIANTS)
  list(APPEND _vorlang_ggml_cpu_variant_table
    "skylakex:SSE42,AVX,F16C,FMA,AVX2,BMI2,AVX512"
    "cascadelake:SSE42,AVX,F16C,FMA,AVX2,BMI2,AVX512,AVX512_VNNI"
    "alderlake:SSE42,AVX,F16C,FMA,AVX2,BMI2,AVX_VNNI"
    "sapphirerapids:SSE42,AVX,F16C,FMA,AVX2,BMI2,AVX512,AVX512_VBMI,AVX512_VNNI,AVX512_BF16,AMX_TILE,AMX_INT8")
endif()

# The variant tags, best first as far as a reader cares (the program goes by ggml's scores).
set(VORLANG_GGML_CPU_VARIANT_TAGS "")
foreach(entry IN LISTS _vorlang_ggml_cpu_variant_table)
  string(REGEX REPLACE ":.*" "" tag "${entry}")
  list(APPEND VORLANG_GGML_CPU_VARIANT_TAGS ${tag})
endforeach()

# ggml's ggml_add_cpu_backend_variant() names its sources relative to the folder it runs in, so it
# must run while ggml/src is configured. ggml reads GGML_CPU_ALL_VARIANTS there right after
# defining its CPU backend, to pick its own list: this watch adds ours at that point instead, and
# turns off ggml's single untagged build, which would otherwise follow.
function(_vorlang_add_ggml_cpu_variants variable access)
  if(NOT access STREQUAL "READ_ACCESS" OR NOT COMMAND ggml_add_cpu_backend_variant
     OR NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL "${VORLANG_WHISPER_PATCHED_SRC}/ggml/src"
     OR TARGET ggml-cpu-${VORLANG_GGML_CPU_BASELINE})
    return()
  endif()
  foreach(entry IN LISTS _vorlang_ggml_cpu_variant_table)
    string(REGEX REPLACE ":.*" "" tag "${entry}")
    string(REGEX REPLACE ".*:" "" features "${entry}")
    string(REPLACE "," ";" features "${features}")
    ggml_add_cpu_backend_variant(${tag} ${features})
  endforeach()
  set(GGML_CPU OFF PARENT_SCOPE)
endfunction()
variable_watch(GGML_CPU_ALL_VARIANTS _vorlang_add_ggml_cpu_variants)

# The modules' targets (ggml-cpu-<tag>), for settings such as the fuzz build's flags.
function(vorlang_check_ggml_cpu_variants)
  set(targets "")
  foreach(tag IN LISTS VORLANG_GGML_CPU_VARIANT_TAGS)
    if(NOT TARGET ggml-cpu-${tag})
      message(FATAL_ERROR "ggml's CPU variant ${tag} was not added: did ggml's CMakeLists change?")
    endif()
    list(APPEND targets ggml-cpu-${tag})
  endforeach()
  set_property(GLOBAL PROPERTY VORLANG_GGML_CPU_TARGETS ${targets})
  message(STATUS "ggml CPU variants: ${VORLANG_GGML_CPU_VARIANT_TAGS}")
endfunction()
