#pragma once

// Process-wide allocator behaviour.

namespace core::memory {

// Has the allocator map every block of 128 KiB or more on its own, and unmap it once freed, whatever was
// freed before. glibc otherwise raises that threshold to the largest block freed so far (up to 32 MiB): once
// a document of tens of megabytes has passed through, blocks of its size come from the heap of whichever
// thread asks for them, and each thread's heap keeps what it freed resident. Call at the start of the
// process.
void map_large_blocks();

} // namespace core::memory
