// The ring between the audio library's thread and the delivery thread: order, drops, and no
// allocation or lock on the producer's side.
#include "vorlang/audio/device/block_ring.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>
#include <numeric>

#include "vorlang/audio/device/block_delivery.h"

namespace {

// Allocations and mutex locks made by the calling thread while `counting` is set.
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local int locks = 0;

}  // namespace

#if !defined(__SANITIZE_THREAD__)
// The sanitizer's own interceptors must stay in place under ThreadSanitizer.
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const auto real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (counting) ++locks;
  return real(mutex);
}
#endif

namespace vorlang {
namespace {

std::vector<int16_t> block_of(int16_t value, std::size_t size) { return std::vector<int16_t>(size, value); }

std::vector<std::vector<int16_t>> take_all(BlockRing& ring) {
  std::vector<std::vector<int16_t>> taken;
  while (auto block = ring.front()) {
    taken.emplace_back(block->begin(), block->end());
    ring.pop();
  }
  return taken;
}

TEST(BlockRing, OrderDropsAndSplits) {
  struct Case {
    std::string name;
    std::size_t slots;
    std::size_t block;
    std::vector<std::size_t> pushes;  // sample counts; push k carries the value k + 1
    std::vector<std::pair<int16_t, std::size_t>> expected;  // (value, size) of each block taken
    uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {"fits", 4, 3, {3, 3}, {{1, 3}, {2, 3}}, 0},
      {"full ring drops the newest", 2, 3, {3, 3, 3, 3}, {{1, 3}, {2, 3}}, 2},
      {"a long push fills several slots", 4, 3, {7}, {{1, 3}, {1, 3}, {1, 1}}, 0},
      {"a long push finds the ring full midway", 2, 3, {7}, {{1, 3}, {1, 3}}, 1},
      {"short blocks keep their length", 3, 4, {1, 2}, {{1, 1}, {2, 2}}, 0},
  };
  for (const Case& c : cases) {
    BlockRing ring(c.slots, c.block);
    for (std::size_t k = 0; k < c.pushes.size(); ++k) {
      const auto samples = block_of(static_cast<int16_t>(k + 1), c.pushes[k]);
      ring.push(samples.data(), samples.size());
    }
    std::vector<std::vector<int16_t>> expected;
    for (const auto& [value, size] : c.expected) expected.push_back(block_of(value, size));
    EXPECT_EQ(take_all(ring), expected) << c.name;
    EXPECT_EQ(ring.dropped(), c.dropped) << c.name;
  }
}

TEST(BlockRing, WrapsAroundForEver) {
  BlockRing ring(3, 2);
  for (int16_t k = 0; k < 1000; ++k) {
    const std::vector<int16_t> samples = {k, static_cast<int16_t>(-k)};
    ASSERT_TRUE(ring.push(samples.data(), samples.size()));
    if (k % 2 == 1) {
      const auto taken = take_all(ring);
      ASSERT_EQ(taken.size(), 2u);
      EXPECT_EQ(taken[1], samples);
    }
  }
  EXPECT_EQ(ring.dropped(), 0u);
}

TEST(BlockRing, TheAudioThreadNeverAllocatesNorLocks) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "allocations and locks are counted only without ThreadSanitizer";
#else
  std::vector<int16_t> samples(1440);
  std::iota(samples.begin(), samples.end(), int16_t(0));
  BlockRing ring(8, 1440);
  std::vector<std::vector<int16_t>> seen;
  BlockDelivery delivery("test-delivery", 8, 1440,
                         [&](const int16_t* x, std::size_t n) { seen.emplace_back(x, x + n); });

  // The checks themselves count: a mutex through the same path as std::mutex.
  counting = true;
  std::mutex probe;
  probe.lock();
  probe.unlock();
  ::operator delete(::operator new(16));
  counting = false;
  ASSERT_EQ(locks, 1);
  ASSERT_EQ(allocations, 1);
  locks = allocations = 0;

  counting = true;
  for (int k = 0; k < 100; ++k) ring.push(samples.data(), samples.size());  // mostly into a full ring
  for (int k = 0; k < 4; ++k) delivery.push(samples.data(), samples.size());
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(ring.dropped(), 92u);
  delivery.stop();
#endif
}

}  // namespace
}  // namespace vorlang
