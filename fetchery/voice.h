// Neural voice archives of the sherpa-onnx releases, unpacked into <models>/tts/<name>.
//
//   fetchery::voice(context, "vits-piper-en_US-amy-low");
#pragma once

#include <string>

#include "fetchery/context.h"

namespace fetchery {

// Installs voice `name` unless its folder holds "tokens.txt". Prints "voice <name>: present" or
// "voice <name>: fetching". The archive's top folder is dropped; links are skipped. A member
// that would lead outside the voice folder refuses the whole archive (UnsafeArchive). The folder
// appears only when the archive held "tokens.txt" below its top folder.
void voice(const Context& context, const std::string& name);
// The same with the program's context.
void voice(const std::string& name);

}  // namespace fetchery
