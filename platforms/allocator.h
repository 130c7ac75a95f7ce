// How the C library's allocator hands large blocks back to the system. By default glibc raises
// its threshold for serving a block from mapped pages each time such a block is freed, so after
// the first few model buffers and phrase clips every large block comes from the heap, where the
// holes left between blocks of changing sizes are never returned: a long call's resident memory
// then creeps upward although the live heap stays flat. A fixed threshold keeps every large
// block in pages of its own, returned to the system when freed.
//
//   platforms::keep_large_blocks_mapped();   // once, early in main
//
// Thread rules: any thread, any time (the allocator takes its own lock); meant to be called once
// at start. Does nothing where the C library has no such setting.
#pragma once

#include <cstddef>

namespace platforms {

// Blocks of `threshold` bytes or more are always mapped on their own. True where the setting
// took effect.
bool keep_large_blocks_mapped(std::size_t threshold = 128 * 1024);

}  // namespace platforms
