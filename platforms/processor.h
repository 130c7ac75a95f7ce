// Processor state that the kernel hands out only on request: on Linux a process must ask once
// before it may use the AMX tile registers.
//
//   bool amx = features.amx_int8 && platforms::request_tile_state();
//
// Thread rules: any thread; the permission is the whole process's.
#pragma once

namespace platforms {

// Asks for permission to use the AMX tile data; true when granted. False on other systems.
bool request_tile_state();

}  // namespace platforms
