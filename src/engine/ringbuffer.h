// First-in, first-out allocator of variable-sized items inside one block the caller provides.
//
// The block starts with the ring buffer's header; the rest is the items area, tiled by blocks
// that each begin with a 16-byte header (previous, next, free flag, size; links are offsets into
// the items area, so the header is 16 bytes whatever the pointer size). New items are cut from
// the free block at the produce position, wrapping to the start of the area; popping frees the
// oldest item and merges free neighbours, so there are never more than two free blocks.
// With RINGBUF_RECYCLE an allocation that does not fit drops the oldest items until it does.
// Limits: no locking; items are 16-byte aligned when the memory block is; the items area is
// (size - 32) rounded down to a multiple of 16, so a 16384-byte block holds 16352 bytes.
#pragma once

enum { RINGBUF_RECYCLE = 1 };

struct RINGBUFFER;   // lives at the start of the caller's memory block

// Clears the block and makes the whole items area one free block. Null when `size` cannot hold
// the header and one block.
RINGBUFFER *ringbuf_init(void *memory, int size, int flags);
// Null when size is negative or, after recycling if allowed, no room is left.
void *ringbuf_allocate(RINGBUFFER *rb, int size);
int ringbuf_pop_first(RINGBUFFER *rb);            // 1, or 0 when empty
void *ringbuf_first(RINGBUFFER *rb);              // oldest item, or null
void *ringbuf_last(RINGBUFFER *rb);               // newest item, or null
void *ringbuf_next(RINGBUFFER *rb, void *item);   // the next newer item, or null
void *ringbuf_prev(RINGBUFFER *rb, void *item);   // the next older item, or null
int ringbuf_items_size(const RINGBUFFER *rb);     // bytes in the items area
// 0 when the block chain keeps every invariant above, -1 otherwise; for tests and fuzzing.
int ringbuf_validate(const RINGBUFFER *rb);
