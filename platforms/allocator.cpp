#include "platforms/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platforms {

bool keep_large_blocks_mapped(std::size_t threshold) {
#if defined(__GLIBC__)
  // Setting the threshold also turns off glibc's moving of it (and of the trim threshold).
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold)) == 1;
#else
  (void)threshold;
  return false;
#endif
}

}  // namespace platforms
