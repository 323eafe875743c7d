/*
 * Checks two allocators from outside: a chunked heap that frees everything at once, and a
 * fixed-size FIFO ring buffer laid out inside memory the caller supplies. The heap test compares
 * the system's count of active allocations before and after. The ring tests run from exact size
 * limits, through wrap-around and recycling, to a long pseudo-random run compared with a plain
 * vector. They call ringbuf_validate after changes and read items back through the first/next and
 * last/prev walks, so block structure and item order are tested separately.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/system.h"
#include "engine/memheap.h"
#include "engine/ringbuffer.h"

TEST(Memheap, SizesAlignmentAndChunks) {
    // The count is taken before the heap exists, so the last check compares against whatever else
    // was already allocated.
    int before = sys_memory_stats()->active_allocations;
    MEMHEAP *heap = memheap_create();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(memheap_allocate(heap, MEMHEAP_CHUNK_SIZE + 1), nullptr);
    EXPECT_EQ(memheap_allocate(heap, -1), nullptr);
    // This is the smallest int, written as a subtraction because 2147483648 does not fit in an int
    // literal.
    EXPECT_EQ(memheap_allocate(heap, -2147483647 - 1), nullptr);

    // Odd sizes still give aligned records, and no two allocations overlap.
    std::vector<unsigned char *> blocks;
    for (int i = 0; i < 300; i++) {
        // Sizes run from 1 to 700 in a scattered order: i = 0 gives 1, i = 1 gives 132, i = 6
        // gives 1 + 786 % 700 = 87.
        int size = 1 + (i * 131) % 700;
        unsigned char *p = (unsigned char *)memheap_allocate(heap, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % alignof(std::max_align_t), 0u) << size;
        // Each block is filled to its full size, so a later block overlapping the start of an
        // earlier one would change the byte read back below.
        memset(p, i & 0xff, size);
        blocks.push_back(p);
    }
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(blocks[i][0], i & 0xff) << i;

    void *whole = memheap_allocate(heap, MEMHEAP_CHUNK_SIZE);   // needs a fresh chunk
    ASSERT_NE(whole, nullptr);
    memset(whole, 0xee, MEMHEAP_CHUNK_SIZE);
    // At least three allocations must be live on top of the starting count, and one destroy call
    // has to release them all.
    EXPECT_GT(sys_memory_stats()->active_allocations, before + 2);
    memheap_destroy(heap);
    EXPECT_EQ(sys_memory_stats()->active_allocations, before);
}

// 16-byte aligned memory for the ring buffers, as an owner's record would give.
struct alignas(16) BLOCK_16K {
    unsigned char bytes[16384];
};

// Counts by walking from the oldest item until next returns null; an empty buffer gives 0.
static int count_items(RINGBUFFER *rb) {
    int n = 0;
    for (void *p = ringbuf_first(rb); p; p = ringbuf_next(rb, p))
        n++;
    return n;
}

TEST(Ringbuf, EdgeSizes) {
    static BLOCK_16K mem;
    RINGBUFFER *rb = ringbuf_init(mem.bytes, sizeof(mem.bytes), 0);
    ASSERT_NE(rb, nullptr);
    // 16384 - 16352 leaves 32 bytes for the buffer's own record at the front of the memory.
    EXPECT_EQ(ringbuf_items_size(rb), 16352);
    // Each block spends 16 bytes on its header, so the largest payload is 16352 - 16 = 16336, and
    // one byte more must fail.
    EXPECT_EQ(ringbuf_allocate(rb, 16337), nullptr);
    EXPECT_EQ(ringbuf_allocate(rb, -1), nullptr);
    EXPECT_EQ(ringbuf_allocate(rb, 2147483647), nullptr) << "no wrap into a small block";
    void *all = ringbuf_allocate(rb, 16336);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(ringbuf_first(rb), all);
    EXPECT_EQ(ringbuf_last(rb), all);
    EXPECT_EQ(ringbuf_allocate(rb, 0), nullptr);
    EXPECT_EQ(ringbuf_validate(rb), 0);

    // Initialising the same memory again discards the item that filled it and starts empty.
    rb = ringbuf_init(mem.bytes, sizeof(mem.bytes), 0);
    unsigned char *a = (unsigned char *)ringbuf_allocate(rb, 0);
    unsigned char *b = (unsigned char *)ringbuf_allocate(rb, 0);
    EXPECT_EQ(b - a, 16) << "zero bytes take a 16-byte block";
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    // After the 32-byte record only 8 bytes would remain, less than the smallest 16-byte block.
    EXPECT_EQ(ringbuf_init(mem.bytes, 40, 0), nullptr);
}

TEST(Ringbuf, FifoOrderWithWrapAroundAndFullBuffer) {
    static BLOCK_16K mem;
    RINGBUFFER *rb = ringbuf_init(mem.bytes, sizeof(mem.bytes), 0);
    // 7 items of 2336 bytes fill the items area exactly (16352 = 7 x 2336 + 0).
    std::vector<int *> items;
    for (int i = 0; i < 7; i++) {
        int *p = (int *)ringbuf_allocate(rb, 2336 - 16);
        ASSERT_NE(p, nullptr) << i;
        *p = i;
        items.push_back(p);
    }
    // Even an empty payload needs a 16-byte block, and without the recycle flag nothing is dropped
    // to make room.
    EXPECT_EQ(ringbuf_allocate(rb, 0), nullptr);
    ASSERT_EQ(ringbuf_validate(rb), 0);

    // Exactly full: the newest is still the last one allocated, and both walks see every item once.
    ASSERT_NE(ringbuf_last(rb), nullptr);
    EXPECT_EQ(*(int *)ringbuf_last(rb), 6);
    std::vector<int> forward, backward;
    for (void *p = ringbuf_first(rb); p; p = ringbuf_next(rb, p))
        forward.push_back(*(int *)p);
    for (void *p = ringbuf_last(rb); p; p = ringbuf_prev(rb, p))
        backward.push_back(*(int *)p);
    EXPECT_EQ(forward, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(backward, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));

    // Pop two, allocate two: the new items wrap to the start and still come out in order.
    EXPECT_EQ(ringbuf_pop_first(rb), 1);
    EXPECT_EQ(ringbuf_pop_first(rb), 1);
    for (int i = 7; i < 9; i++) {
        int *p = (int *)ringbuf_allocate(rb, 100);
        ASSERT_NE(p, nullptr);
        *p = i;
    }
    ASSERT_EQ(ringbuf_validate(rb), 0);
    forward.clear();
    backward.clear();
    for (void *p = ringbuf_first(rb); p; p = ringbuf_next(rb, p))
        forward.push_back(*(int *)p);
    for (void *p = ringbuf_last(rb); p; p = ringbuf_prev(rb, p))
        backward.push_back(*(int *)p);
    EXPECT_EQ(forward, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(backward, (std::vector<int>{8, 7, 6, 5, 4, 3, 2}));

    // Pop returns 0 once the buffer is empty, which ends the loop.
    while (ringbuf_pop_first(rb)) {
    }
    EXPECT_EQ(ringbuf_first(rb), nullptr);
    EXPECT_EQ(ringbuf_last(rb), nullptr);
    EXPECT_EQ(ringbuf_validate(rb), 0);
    // This succeeds only if the freed blocks, wrapped ones included, have joined into a single
    // 16352-byte block.
    EXPECT_NE(ringbuf_allocate(rb, 16336), nullptr) << "after popping everything the whole area is free";
}

TEST(Ringbuf, RecyclingDropsExactlyTheOldestNeeded) {
    static BLOCK_16K mem;
    RINGBUFFER *rb = ringbuf_init(mem.bytes, sizeof(mem.bytes), RINGBUF_RECYCLE);
    // 64-byte blocks: 255 fit in 16352 bytes with 32 to spare.
    int n = 0;
    // The count equals n until an allocation drops something. With 255 items stored, the next one
    // makes n 256 while the count stays 255, and the loop ends.
    while (count_items(rb) == n) {
        int *p = (int *)ringbuf_allocate(rb, 48);
        ASSERT_NE(p, nullptr);
        *p = n++;
        ASSERT_EQ(ringbuf_validate(rb), 0) << n;
    }
    // The allocation that did not fit dropped the oldest item, and only it.
    EXPECT_EQ(n, 256);
    EXPECT_EQ(count_items(rb), 255);
    EXPECT_EQ(*(int *)ringbuf_first(rb), 1);
    EXPECT_EQ(*(int *)ringbuf_last(rb), 255);

    int *big = (int *)ringbuf_allocate(rb, 64 * 3 - 16);   // needs three old blocks
    ASSERT_NE(big, nullptr);
    *big = 1000;
    EXPECT_EQ(ringbuf_validate(rb), 0);
    EXPECT_EQ(*(int *)ringbuf_last(rb), 1000);
    // The oldest id was 1 and the new block needs 192 bytes, so the bounds accept one to three
    // dropped 64-byte items.
    int first = *(int *)ringbuf_first(rb);
    EXPECT_GE(first, 2);
    EXPECT_LE(first, 4);
    EXPECT_NE(ringbuf_allocate(rb, 16336), nullptr) << "recycling can empty the whole buffer";
    EXPECT_EQ(count_items(rb), 1);
}

TEST(Ringbuf, RandomOperationsKeepTheInvariants) {
    static BLOCK_16K mem;
    for (int flags : {0, (int)RINGBUF_RECYCLE}) {
        RINGBUFFER *rb = ringbuf_init(mem.bytes, sizeof(mem.bytes), flags);
        // The fixed seed gives both flag settings the same sequence of steps and makes a failing
        // step number repeatable.
        uint32_t seed = 12345;
        std::vector<int> expected;   // ids in FIFO order
        int next_id = 0;
        for (int step = 0; step < 20000; step++) {
            seed = seed * 1103515245u + 12345u;
            // About 60 steps in 100 allocate and the rest pop. The shift skips the lowest bits,
            // which repeat quickly in this kind of generator.
            int r = (seed >> 8) % 100;
            if (r < 60) {
                int size = (int)((seed >> 12) % 3000);
                // At least 4 bytes are requested because the item's id is stored as an int.
                int *p = (int *)ringbuf_allocate(rb, size < 4 ? 4 : size);
                if (p) {
                    *p = next_id;
                    expected.push_back(next_id++);
                } else {
                    EXPECT_FALSE(flags) << "a recycling buffer takes anything that fits the area";
                }
            } else {
                // Popping an empty buffer is part of the run and must report 0.
                EXPECT_EQ(ringbuf_pop_first(rb), expected.empty() ? 0 : 1);
                if (!expected.empty())
                    expected.erase(expected.begin());
            }
            ASSERT_EQ(ringbuf_validate(rb), 0) << step;
            if (flags) {
                // Recycled items are gone from the front; the survivors are the newest ones in order.
                std::vector<int> got;
                for (void *p = ringbuf_first(rb); p; p = ringbuf_next(rb, p))
                    got.push_back(*(int *)p);
                ASSERT_LE(got.size(), expected.size());
                // Only the number of survivors is taken from the buffer: with 5 expected and 3
                // found, the first 2 are erased. The size check above keeps the end iterator from
                // moving before the beginning, and the ids themselves are compared below.
                expected.erase(expected.begin(), expected.end() - got.size());
            }
            std::vector<int> got;
            for (void *p = ringbuf_first(rb); p; p = ringbuf_next(rb, p))
                got.push_back(*(int *)p);
            ASSERT_EQ(got, expected) << step;
            std::vector<int> back;
            // Inserting at the front turns the newest-to-oldest walk back into FIFO order, so the
            // same vector checks both directions.
            for (void *p = ringbuf_last(rb); p; p = ringbuf_prev(rb, p))
                back.insert(back.begin(), *(int *)p);
            ASSERT_EQ(back, expected) << step;
        }
    }
}
