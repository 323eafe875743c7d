#include "engine/memheap.h"

#include <cstddef>
#include <cstdint>

#include "base/system.h"

enum { HEAP_ALIGN = alignof(std::max_align_t) };

struct HEAP_CHUNK {
    unsigned char *current;
    unsigned char *end;
    HEAP_CHUNK *next;   // older chunk
};

struct MEMHEAP {
    HEAP_CHUNK *current;
};

static uintptr_t align_up(uintptr_t value) { return (value + HEAP_ALIGN - 1) & ~(uintptr_t)(HEAP_ALIGN - 1); }

static HEAP_CHUNK *chunk_new(HEAP_CHUNK *next) {
    // The platform promises less than HEAP_ALIGN, so the payload is aligned by hand.
    size_t room = sizeof(HEAP_CHUNK) + HEAP_ALIGN + MEMHEAP_CHUNK_SIZE;
    unsigned char *block = (unsigned char *)sys_alloc(__FILE__, __LINE__, room, HEAP_ALIGN);
    if (!block)
        return nullptr;
    HEAP_CHUNK *chunk = (HEAP_CHUNK *)block;
    chunk->current = (unsigned char *)align_up((uintptr_t)(block + sizeof(HEAP_CHUNK)));
    chunk->end = chunk->current + MEMHEAP_CHUNK_SIZE;
    chunk->next = next;
    return chunk;
}

static void *chunk_take(HEAP_CHUNK *chunk, int size) {
    // Distances, not pointer sums: an end + size past the chunk is not a pointer C++ allows.
    size_t want = align_up((uintptr_t)size);
    if (want > (size_t)(chunk->end - chunk->current))
        return nullptr;
    void *result = chunk->current;
    chunk->current += want;
    return result;
}

MEMHEAP *memheap_create() {
    HEAP_CHUNK *chunk = chunk_new(nullptr);
    if (!chunk)
        return nullptr;
    MEMHEAP *heap = (MEMHEAP *)chunk_take(chunk, sizeof(MEMHEAP));
    heap->current = chunk;
    return heap;
}

void *memheap_allocate(MEMHEAP *heap, int size) {
    if (size < 0 || size > MEMHEAP_CHUNK_SIZE)
        return nullptr;
    void *result = chunk_take(heap->current, size);
    if (result)
        return result;
    HEAP_CHUNK *chunk = chunk_new(heap->current);
    if (!chunk)
        return nullptr;
    heap->current = chunk;
    return chunk_take(chunk, size);
}

void memheap_destroy(MEMHEAP *heap) {
    if (!heap)
        return;
    // The record lives in the oldest chunk: read the list head before anything is freed.
    HEAP_CHUNK *chunk = heap->current;
    while (chunk) {
        HEAP_CHUNK *next = chunk->next;
        sys_free(chunk);
        chunk = next;
    }
}
