// Systems with nothing better than the C heap for large buffers.
#include <cstdint>

#include "large_block.h"

namespace quillmere::largeblock {

size_t minSize() { return SIZE_MAX; }

void* allocate(size_t, size_t&) { return nullptr; }

void* grow(void*, size_t, size_t, size_t&) { return nullptr; }

void release(void*, size_t) {}

void preferHugePagesWithin(void*, size_t) {}

}  // namespace quillmere::largeblock
