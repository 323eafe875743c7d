// Grow-only arena: many small allocations of mixed size, all released together.
//
// Memory comes from the platform in chunks of 64 KiB; an allocation takes the next bytes of the
// newest chunk and opens a new chunk when they run out. The heap record itself lives in its first
// chunk, so destroying the chunks destroys the heap.
// Limits: every allocation is aligned to 16 bytes and at most MEMHEAP_CHUNK_SIZE; nothing is freed
// on its own; one thread per heap.
#pragma once

enum { MEMHEAP_CHUNK_SIZE = 65536 };

struct MEMHEAP;

MEMHEAP *memheap_create();   // null when the platform has no memory
// Null when size is negative, above MEMHEAP_CHUNK_SIZE, or no chunk can be had.
void *memheap_allocate(MEMHEAP *heap, int size);
void memheap_destroy(MEMHEAP *heap);   // null is ignored
