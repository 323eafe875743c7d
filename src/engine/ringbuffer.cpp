/*
 * Moves two cursors around a chain of blocks: ringbuf_allocate cuts an item at produce and steps
 * on, ringbuf_pop_first frees the block at consume and steps on. Both may meet on one block, and
 * its free flag then tells an empty buffer from a full one. merge_back joins free neighbours and
 * repairs the cursors, since the block they name can vanish. The walking functions keep no order
 * of their own; they read an item's age from its place between the cursors.
 */
#include "engine/ringbuffer.h"

#include <cstdint>
#include <cstring>

// Links are byte offsets from the items area, -1 for none.
struct RB_BLOCK {
    int32_t prev;
    int32_t next;
    int32_t free;
    int32_t size;   // header included, a multiple of 16
};

struct RINGBUFFER {
    int32_t produce;   // where the next allocation is tried
    int32_t consume;   // the oldest used block
    int32_t first;
    int32_t last;
    int32_t items_offset;   // from the record's own address
    int32_t items_size;
    int32_t flags;
    int32_t reserved;
};

// Item data starts one header past a multiple of 16, and block_of_item steps back by one header,
// so another size would change the items' alignment.
static_assert(sizeof(RB_BLOCK) == 16, "block header");
static_assert(sizeof(RINGBUFFER) == 32, "ring buffer header");

enum { NONE = -1 };

static unsigned char *items(const RINGBUFFER *rb) { return (unsigned char *)rb + rb->items_offset; }

static RB_BLOCK *block_at(const RINGBUFFER *rb, int32_t offset) { return (RB_BLOCK *)(items(rb) + offset); }

static int32_t offset_of(const RINGBUFFER *rb, const void *p) {
    return (int32_t)((const unsigned char *)p - items(rb));
}

static int32_t block_after(const RINGBUFFER *rb, int32_t b) {
    // The chain itself ends in NONE; going on at first is what turns it into a ring.
    int32_t next = block_at(rb, b)->next;
    return next != NONE ? next : rb->first;
}

static int32_t block_before(const RINGBUFFER *rb, int32_t b) {
    int32_t prev = block_at(rb, b)->prev;
    return prev != NONE ? prev : rb->last;
}

static void *block_data(const RINGBUFFER *rb, int32_t b) { return block_at(rb, b) + 1; }

static int32_t block_of_item(const RINGBUFFER *rb, const void *item) {
    return offset_of(rb, (const RB_BLOCK *)item - 1);
}

// Joins a free block to a free predecessor and returns the offset where the space now begins.
// Callers must go on from that offset, because the old header has become plain bytes. The first
// block has no predecessor, so free space at the two ends of the area stays apart.
static int32_t merge_back(RINGBUFFER *rb, int32_t b) {
    RB_BLOCK *block = block_at(rb, b);
    if (!block->free || block->prev == NONE)
        return b;
    int32_t p = block->prev;
    RB_BLOCK *prev = block_at(rb, p);
    if (!prev->free)
        return b;
    prev->size += block->size;
    prev->next = block->next;
    if (block->next != NONE)
        block_at(rb, block->next)->prev = p;
    else
        rb->last = p;
    if (rb->produce == b)
        rb->produce = p;
    if (rb->consume == b)
        rb->consume = p;
    return p;
}

RINGBUFFER *ringbuf_init(void *memory, int size, int flags) {
    // The minimum is 64 bytes: aligning the start can cost up to 15, and the remaining 17 still
    // hold one 16-byte header.
    if (!memory || size < (int)sizeof(RINGBUFFER) + 2 * 16)
        return nullptr;
    memset(memory, 0, size);
    RINGBUFFER *rb = (RINGBUFFER *)memory;
    uintptr_t start = ((uintptr_t)memory + sizeof(RINGBUFFER) + 15) & ~(uintptr_t)15;
    uintptr_t end = (uintptr_t)memory + (uintptr_t)size;
    rb->items_offset = (int32_t)(start - (uintptr_t)memory);
    rb->items_size = (int32_t)((end - start) & ~(uintptr_t)15);
    rb->flags = flags;
    RB_BLOCK *block = block_at(rb, 0);
    block->prev = NONE;
    block->next = NONE;
    block->free = 1;
    block->size = rb->items_size;
    rb->produce = rb->consume = rb->first = rb->last = 0;
    return rb;
}

int ringbuf_items_size(const RINGBUFFER *rb) { return rb->items_size; }

void *ringbuf_allocate(RINGBUFFER *rb, int size) {
    // Checked before the arithmetic, so a huge size cannot wrap into a small block.
    if (size < 0 || size > rb->items_size)
        return nullptr;
    // Adds the header and rounds up to 16: sizes 1 and 16 both give 32, size 17 gives 48.
    int32_t wanted = (int32_t)(((int64_t)size + 16 + 15) & ~(int64_t)15);
    if (wanted > rb->items_size)
        return nullptr;

    int32_t taken = NONE;
    for (;;) {
        RB_BLOCK *produce = block_at(rb, rb->produce);
        if (produce->free) {
            RB_BLOCK *first = block_at(rb, rb->first);
            if (produce->size >= wanted)
                taken = rb->produce;
            else if (first->free && first->size >= wanted)
                taken = rb->first;   // wrap around to the start
        }
        if (taken != NONE)
            break;
        // Each pop frees the oldest item, so the loop ends with a fit or with an empty buffer.
        if (!(rb->flags & RINGBUF_RECYCLE) || !ringbuf_pop_first(rb))
            return nullptr;
    }

    RB_BLOCK *block = block_at(rb, taken);
    // Both sizes are multiples of 16, so whatever is left over has room for a header.
    if (block->size > wanted) {
        int32_t s = taken + wanted;
        RB_BLOCK *split = block_at(rb, s);
        split->prev = taken;
        split->next = block->next;
        split->free = 1;
        split->size = block->size - wanted;
        if (block->next != NONE)
            block_at(rb, block->next)->prev = s;
        else
            rb->last = s;
        block->next = s;
        block->size = wanted;
    }
    // This is the split-off rest, or after an exact fit the next block around the ring, which may
    // be a used one.
    rb->produce = block_after(rb, taken);
    block->free = 0;
    return block_data(rb, taken);
}

int ringbuf_pop_first(RINGBUFFER *rb) {
    RB_BLOCK *consume = block_at(rb, rb->consume);
    if (consume->free)
        return 0;
    consume->free = 1;
    rb->consume = block_after(rb, merge_back(rb, rb->consume));
    // Steps over free gaps, such as the tail left behind when an allocation wrapped, until it
    // meets a used block or the produce position.
    while (block_at(rb, rb->consume)->free && rb->consume != rb->produce)
        rb->consume = block_after(rb, merge_back(rb, rb->consume));
    // The produce position may have caught up with a free block that can now join its neighbour.
    merge_back(rb, rb->consume);
    return 1;
}

void *ringbuf_first(RINGBUFFER *rb) {
    if (block_at(rb, rb->consume)->free)
        return nullptr;
    return block_data(rb, rb->consume);
}

void *ringbuf_last(RINGBUFFER *rb) {
    // The newest item is the used block nearest before the produce position. When the buffer is
    // exactly full the produce position is the oldest item itself, so it is not the answer.
    int32_t b = rb->produce;
    // The produce block is tested last, which finds an item that fills the whole area as the
    // single block.
    do {
        b = block_before(rb, b);
        if (!block_at(rb, b)->free)
            return block_data(rb, b);
    } while (b != rb->produce);
    return nullptr;
}

void *ringbuf_next(RINGBUFFER *rb, void *item) {
    int32_t start = block_of_item(rb, item);
    // Past the produce position come the oldest items again, so the walk stops there.
    for (int32_t b = block_after(rb, start); b != rb->produce && b != start; b = block_after(rb, b)) {
        if (!block_at(rb, b)->free)
            return block_data(rb, b);
    }
    return nullptr;
}

void *ringbuf_prev(RINGBUFFER *rb, void *item) {
    // The oldest item has nothing before it, whether or not the produce position sits there.
    int32_t start = block_of_item(rb, item);
    if (start == rb->consume)
        return nullptr;
    for (int32_t b = block_before(rb, start); b != start; b = block_before(rb, b)) {
        if (!block_at(rb, b)->free)
            return block_data(rb, b);
        if (b == rb->produce)
            break;
    }
    return nullptr;
}

int ringbuf_validate(const RINGBUFFER *rb) {
    int32_t expect_prev = NONE;
    int32_t offset = 0;
    int free_blocks = 0;
    int last_free = 0;
    int produce_seen = 0, consume_seen = 0;
    if (rb->first != 0)
        return -1;
    for (int32_t b = rb->first; b != NONE;) {
        // offset is the sum of the sizes so far; demanding that each link equals it rules out
        // gaps, overlaps and loops.
        if (b != offset || b < 0 || b > rb->items_size - 16)
            return -1;
        const RB_BLOCK *block = block_at(rb, b);
        if (block->prev != expect_prev || block->size < 16 || block->size % 16 ||
            block->size > rb->items_size - b)
            return -1;
        if (block->free) {
            if (last_free)
                return -1;   // two free neighbours
            free_blocks++;
        }
        last_free = block->free;
        produce_seen |= b == rb->produce;
        consume_seen |= b == rb->consume;
        offset += block->size;
        expect_prev = b;
        if (block->next == NONE && b != rb->last)
            return -1;
        b = block->next;
    }
    if (offset != rb->items_size || free_blocks > 2 || !produce_seen || !consume_seen)
        return -1;
    return 0;
}
