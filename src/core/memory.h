#pragma once

// Process-wide allocator behaviour.

namespace core::memory {

// Has the allocator map every block of 128 KiB or more on its own, and unmap it once freed, whatever was
// freed before. glibc otherwise raises that threshold to the largest block freed so far (up to 32 MiB): once
// a document of tens of megabytes has passed through, blocks of its size come from the heap of whichever
// thread asks for them, and each thread's heap keeps what it freed resident. Call at the start of the
// process.
void map_large_blocks();

// Gives the free pages of every thread's heap back to the system. The smaller blocks a long document is made
// of (its elements' texts, its parsed values) are freed into the heaps of the threads that used them, which
// keep them resident; after work on such a document they would add up, heap by heap. Takes a few
// milliseconds.
void give_back_free_pages();

} // namespace core::memory
