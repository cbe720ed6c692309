#include "core/memory.h"

// Defines __GLIBC__: it comes from <features.h>, which every C library header includes. Tested before any
// header, it is never defined and the settings below would compile to nothing.
#include <cstdlib>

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
