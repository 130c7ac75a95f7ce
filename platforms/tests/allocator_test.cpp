#include "platforms/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>

namespace platforms {
namespace {

// A large block freed and asked for again must still come in pages of its own; glibc's default
// would serve the second one from the heap, whose holes are never returned.
TEST(LargeBlocks, StayMappedAfterOneIsFreed) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own allocator serves every block";
#endif
  ASSERT_TRUE(keep_large_blocks_mapped());
  constexpr std::size_t size = 4 << 20;
  void* first = std::malloc(size);
  ASSERT_NE(first, nullptr);
  std::free(first);

  const int mapped_before = mallinfo2().hblks;
  void* second = std::malloc(size);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(mallinfo2().hblks, mapped_before + 1);
  std::free(second);
  EXPECT_EQ(mallinfo2().hblks, mapped_before);
}

}  // namespace
}  // namespace platforms
