#include "platforms/allocator.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <cstdlib>

namespace platforms {
namespace {

// Whether a large block freed and asked for again comes in pages of its own.
bool second_large_block_is_mapped() {
  if (!keep_large_blocks_mapped()) return false;
  constexpr std::size_t size = 4 << 20;
  void* first = std::malloc(size);
  if (first == nullptr) return false;
  std::free(first);
  const auto mapped_before = mallinfo2().hblks;
  void* second = std::malloc(size);
  if (second == nullptr) return false;
  const bool mapped = mallinfo2().hblks == mapped_before + 1;
  std::free(second);
  return mapped && mallinfo2().hblks == mapped_before;
}

// A large block freed and asked for again must still come in pages of its own; glibc's default
// would serve the second one from the heap, whose holes are never returned. It is asked in a
// fresh process, as early in its life as the program asks: a free hole that the tests before left
// in this process's heap could serve a block of that size, mapped or not.
TEST(LargeBlocks, StayMappedAfterOneIsFreed) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own allocator serves every block";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the binary run again, not a fork of this heap
  EXPECT_EXIT(std::exit(second_large_block_is_mapped() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platforms
