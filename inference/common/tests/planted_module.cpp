// A library standing in for a processor module that another account planted: loaded, it leaves a
// mark beside the name it was loaded by ("<name>.ran"), and it claims a better score than any
// real module, so a loader that let it through would pick it. Tests look for the mark to show it
// was never loaded.
#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

__attribute__((constructor)) void leave_mark() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&leave_mark), &info) != 0 && info.dli_fname != nullptr)
    std::ofstream(std::string(info.dli_fname) + ".ran") << "loaded\n";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ggml_backend_score() { return 1000000; }
