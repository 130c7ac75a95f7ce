# The sources outside platforms/ and support/ that take a Windows branch (the platform passed as a
# value) compile for Windows too, in the target "mingw_checks": a POSIX call or header among them
# fails here and not first on a Windows machine. A new source with a Windows branch joins this list.
vorlang_mingw_compile_check(windows_branches
  FILES
    launcher/layout.cpp launcher/main.cpp launcher/system.cpp
    pairwave/diagnosis.cpp pairwave/windows_check.cpp
    vorlang/config/entry.cpp vorlang/config/gpu.cpp vorlang/config/sherpa_runtime.cpp
    vorlang/audio/loopback.cpp vorlang/audio/device/devices.cpp
    vorlang/output/platform_voices.cpp
    vorlang/translation/glossary.cpp vorlang/translation/local_mt.cpp
    vorlang/app/main.cpp vorlang/app/model_advice.cpp)
