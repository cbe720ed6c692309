// The allocator settings in a process of its own, before other tests have left free space in its heaps: a
// block is taken from free heap space, when there is enough, whatever the settings.

#include "core/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Sanitizers bring allocators of their own, which these settings do not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false;
#elif defined(__GLIBC__)
constexpr bool kGlibcAllocator = true;
#else
constexpr bool kGlibcAllocator = false;
#endif

constexpr std::size_t kMiB = 1024 * 1024;

// A block the compiler cannot leave out: written and seen to escape.
void* touched_block(std::size_t bytes) {
    void* block = std::malloc(bytes);
    std::memset(block, 1, bytes);
    asm volatile("" : : "r"(block) : "memory");
    return block;
}

std::size_t resident_set_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The allocator would otherwise take the freed 16 MiB block as the new size from which blocks are mapped, and
// serve a smaller block that free heap space cannot hold by growing its heap.
TEST(AllocatorSettings, LargeBlocksAreMappedOnTheirOwnAfterALargerOneWasFreed) {
    if (!kGlibcAllocator)
        GTEST_SKIP() << "not the C library's allocator";
#if defined(__GLIBC__)
    core::memory::map_large_blocks();
    std::free(touched_block(16 * kMiB));
    const auto free_in_heaps = ::mallinfo2().fordblks;
    ASSERT_LT(free_in_heaps, 8 * kMiB) << "the heaps hold free space for the block";
    const auto mapped_before = ::mallinfo2().hblks;
    void* block = touched_block(free_in_heaps + kMiB);
    EXPECT_EQ(::mallinfo2().hblks, mapped_before + 1) << "the block came from the heap";
    std::free(block);
#endif
}

// Small blocks freed below one still held stay resident in the heap until they are given back.
TEST(AllocatorSettings, FreePagesOfTheHeapAreGivenBack) {
    if (!kGlibcAllocator)
        GTEST_SKIP() << "not the C library's allocator";
    constexpr std::size_t kBlockBytes = 8 * 1024;
    constexpr std::size_t kFreedBytes = 32 * kMiB;
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kFreedBytes / kBlockBytes; ++i)
        blocks.push_back(touched_block(kBlockBytes));
    void* held = touched_block(kBlockBytes);
    for (void* block : blocks)
        std::free(block);
    const std::size_t before = resident_set_bytes();
    core::memory::give_back_free_pages();
    const std::size_t after = resident_set_bytes();
    std::free(held);
    EXPECT_GE(before - std::min(before, after), kFreedBytes / 2)
        << "resident before " << before / kMiB << " MiB, after " << after / kMiB << " MiB";
}

} // namespace
