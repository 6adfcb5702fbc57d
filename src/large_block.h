// Buffers of many megabytes straight from the system, where it offers what
// the C heap does not: on Linux, mappings laid out for transparent huge
// pages, so that a decoded image of 64 MiB costs 32 page faults on its first
// touch instead of 16384, and grows by moving page tables, never by copying.
// Elsewhere there is nothing here and ByteBuffer stays on the C heap.
#pragma once

#include <cstddef>

namespace quillmere::largeblock {

// The smallest buffer served here; SIZE_MAX where the system offers nothing.
size_t minSize();

// A block of at least n bytes, all zero, or null. capacity receives its
// usable size.
void* allocate(size_t n, size_t& capacity);

// Grows a block to at least n bytes, keeping its contents; the added bytes
// are zero. Null when memory runs out, and the block is then unchanged.
void* grow(void* block, size_t oldCapacity, size_t n, size_t& capacity);

void release(void* block, size_t capacity);

// Asks for huge pages on the whole huge pages within n bytes at p, a buffer
// of the C heap of at least minSize() bytes that is about to be written
// whole: one fault a huge page instead of one a small page.
void preferHugePagesWithin(void* p, size_t n);

}  // namespace quillmere::largeblock
