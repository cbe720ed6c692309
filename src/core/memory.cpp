#include "core/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace core::memory {

void map_large_blocks() {
#if defined(__GLIBC__)
    constexpr int kLargeBlockBytes = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

void give_back_free_pages() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace core::memory
