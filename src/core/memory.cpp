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

} // namespace core::memory
