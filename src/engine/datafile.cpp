/*
 * Reads and writes a container of typed items and zlib-compressed data blocks. Opening loads the
 * header, tables and items into one allocation and checks them once, so the lookups that follow
 * index them without further range checks on file values. Data blocks stay on disk: the handle
 * keeps its file open, loads a block on first request and caches it until it is unloaded or the
 * handle is closed. Writing goes the other way: items and compressed blocks gather in memory, and
 * finishing sorts, lays out and writes them to a temporary file that then takes the target's name.
 * Failures leave a message in a per-thread buffer.
 */
#include "engine/datafile.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "engine/config.h"
#include "engine/storage.h"

// The first 36 bytes of the file, read and written as they lie in memory, in the machine's own
// byte order. The writer fills size and swaplen, but the reader consults neither and works from
// the counts and area sizes alone.
struct DATAFILE_HEADER {
    char id[4];
    int32_t version;
    int32_t size;
    int32_t swaplen;
    int32_t num_item_types;
    int32_t num_items;
    int32_t num_raw_data;
    int32_t item_size;
    int32_t data_size;
};
// The struct is the file layout, so padding or a changed field would shift everything after it.
// The writer's size sum also counts on 36.
static_assert(sizeof(DATAFILE_HEADER) == 36, "datafile header");

// One run of items sharing a type, 12 bytes in the file. start is an index into the item table,
// not a byte offset.
struct DATAFILE_TYPE {
    int32_t type;
    int32_t start;
    int32_t num;
};

// The 8 bytes in front of each item's payload. The type sits in the upper 16 bits and the id in
// the lower: type 5, id 2 is 0x00050002. size counts the payload only.
struct DATAFILE_ITEM {
    int32_t type_and_id;
    int32_t size;
};

// An open file. The handle, the cache table and everything read from the tables and item area
// share one allocation, so the table pointers below point into it and are never freed on their
// own. Only the cached blocks are separate allocations.
struct DATAFILE {
    SYS_FILE file;
    // Used in messages only; a longer name is cut.
    char name[256];
    DATAFILE_HEADER header;
    DATAFILE_TYPE *types;
    int32_t *item_offsets;
    // Relative to data_start. A block has no stored length of its own: it ends where the next one
    // starts.
    int32_t *data_offsets;
    int32_t *data_sizes;   // version 4 only
    unsigned char *items;
    long data_start;   // file offset of the data area
    void **data;       // cached blocks, null until loaded
};

// Per thread: the editor writes maps on a worker while the main thread may read others.
static thread_local char last_error[256];

// Declared apart from its definition so that the printf attribute can be attached and the compiler
// checks the arguments of every call.
static void fail(const char *name, const char *format, ...) SYS_PRINTF(2, 3);
// Formats the reason first and then puts the name in front, so a long reason is cut at 191
// characters before the whole is cut to fit last_error. The message is logged as an argument,
// since a name may contain percent signs.
static void fail(const char *name, const char *format, ...) {
    char reason[192];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof(reason), format, args);
    va_end(args);
    sys_str_format(last_error, sizeof(last_error), "%s: %s", name, reason);
    sys_log("datafile", "%s", last_error);
}

// Empty until the first failure on this thread. A success does not clear it, so it means something
// only right after a call has failed, and the next failure overwrites the same buffer.
const char *datafile_last_error() { return last_error; }

// ---- reader ----

static int check_tables(DATAFILE *df) {
    const DATAFILE_HEADER &h = df->header;
    for (int i = 0; i < h.num_items; i++) {
        int64_t offset = df->item_offsets[i];
        // The 8-byte item header must fit before its size field can be read. With an item area of
        // 20 bytes, offset 12 just fits, and only with an empty payload. The multiple of 4 keeps
        // the int32 reads aligned.
        if (offset < 0 || offset % 4 || offset + 8 > h.item_size) {
            fail(df->name, "item %d lies outside the item area", i);
            return -1;
        }
        const DATAFILE_ITEM *item = (const DATAFILE_ITEM *)(df->items + offset);
        if (item->size < 0 || offset + 8 + item->size > h.item_size) {
            fail(df->name, "item %d has a size of %d that passes the item area", i, item->size);
            return -1;
        }
    }
    // Types ascend and own disjoint, ascending item ranges (as every writer lays them out), which
    // keeps the check below linear in the number of items and lets lookups search the table.
    int64_t next_start = 0;
    // next_start is the end of the previous range: after start 0, num 3 the next entry may begin
    // at 3 or later. Gaps are accepted, overlaps are not.
    for (int t = 0; t < h.num_item_types; t++) {
        const DATAFILE_TYPE &type = df->types[t];
        if (type.type < 0 || type.type > 0xffff || (t > 0 && type.type <= df->types[t - 1].type) ||
            type.start < next_start || type.num < 0 || (int64_t)type.start + type.num > h.num_items) {
            fail(df->name, "item type entry %d (type %d, start %d, num %d) is invalid", t, type.type,
                 type.start, type.num);
            return -1;
        }
        next_start = (int64_t)type.start + type.num;
        for (int i = type.start; i < type.start + type.num; i++) {
            const DATAFILE_ITEM *item = (const DATAFILE_ITEM *)(df->items + df->item_offsets[i]);
            // The type is stored twice, in the table and in each item. Both must agree, or a
            // lookup by type would hand out items that report another type.
            if (((uint32_t)item->type_and_id >> 16) != (uint32_t)type.type) {
                fail(df->name, "item %d is listed as type %d but is type %u", i, type.type,
                     (uint32_t)item->type_and_id >> 16);
                return -1;
            }
        }
    }
    // Offsets may repeat (an empty block) but never step back, so stored_size cannot be negative.
    // Offsets 0 and 40 in a data area of 100 bytes give blocks of 40 and 60.
    for (int i = 0; i < h.num_raw_data; i++) {
        int64_t next = i + 1 < h.num_raw_data ? df->data_offsets[i + 1] : h.data_size;
        if (df->data_offsets[i] < 0 || df->data_offsets[i] > next || next > h.data_size) {
            fail(df->name, "data block %d lies outside the data area", i);
            return -1;
        }
    }
    // A block loads only at the size it claims, so the claims bound what the file can make us
    // hold; zeros inflate a thousandfold, so a small file could otherwise claim gigabytes.
    int64_t loaded = 0;
    // Relies on the offsets checked above, as version 3 sizes are computed from them. A block with
    // an unusable size counts as nothing here because load_data refuses it.
    for (int i = 0; i < h.num_raw_data; i++) {
        int size = datafile_get_data_size(df, i);
        loaded += size > 0 ? size : 0;
    }
    if (loaded > DATAFILE_MAX_LOADED_SIZE) {
        fail(df->name, "its blocks would take %lld MiB when loaded", (long long)(loaded >> 20));
        return -1;
    }
    return 0;
}

// Takes over the file: it is closed on every failure, and on success it belongs to the handle
// until datafile_close. Nothing is allocated until the header's counts have been checked against
// each other and the file's length.
DATAFILE *datafile_open_file(SYS_FILE file, const char *name) {
    sys_log("datafile", "datafile loading. filename='%s'", name);
    if (!file) {
        fail(name, "cannot be opened");
        return nullptr;
    }
    long length = sys_file_length(file);
    DATAFILE_HEADER h;
    if (length < (long)sizeof(h) || sys_file_read(file, &h, sizeof(h)) != sizeof(h)) {
        fail(name, "too short for a datafile header");
        sys_file_close(file);
        return nullptr;
    }
    // Both signatures are accepted and treated alike from here on.
    if (memcmp(h.id, "DATA", 4) != 0 && memcmp(h.id, "ATAD", 4) != 0) {
        sys_log("datafile", "wrong signature. %x %x %x %x", (unsigned char)h.id[0], (unsigned char)h.id[1],
                (unsigned char)h.id[2], (unsigned char)h.id[3]);
        fail(name, "wrong signature");
        sys_file_close(file);
        return nullptr;
    }
    if (h.version != 3 && h.version != 4) {
        sys_log("datafile", "wrong version. version=%x", h.version);
        fail(name, "wrong version %d", h.version);
        sys_file_close(file);
        return nullptr;
    }
    // Every count comes from the file: bound each before any size is computed from it.
    if (h.num_item_types < 0 || h.num_item_types > DATAFILE_MAX_ITEMS || h.num_items < 0 ||
        h.num_items > DATAFILE_MAX_ITEMS || h.num_raw_data < 0 || h.num_raw_data > DATAFILE_MAX_ITEMS ||
        h.item_size < 0 || h.item_size > DATAFILE_MAX_DATA_SIZE || h.data_size < 0) {
        fail(name, "invalid header");
        sys_file_close(file);
        return nullptr;
    }
    // A type entry is three int32 values, the other tables one per entry. With 2 types, 5 items
    // and 3 blocks that is 24 + 20 + 12 = 56 bytes, and 12 more in version 4 for the uncompressed
    // sizes. The 64-bit sums cannot wrap.
    int64_t tables = (int64_t)h.num_item_types * 12 + (int64_t)h.num_items * 4 + (int64_t)h.num_raw_data * 4;
    if (h.version == 4)
        tables += (int64_t)h.num_raw_data * 4;
    int64_t parts = tables + h.item_size;
    if ((int64_t)sizeof(h) + parts > length) {
        sys_log("datafile", "couldn't load the whole thing, wanted=%d got=%d", (int)parts,
                (int)(length - (long)sizeof(h)));
        fail(name, "cut off inside its tables");
        sys_file_close(file);
        return nullptr;
    }
    // Checked now although the blocks load later, so a file cut short is refused at open and not
    // halfway through its use.
    if ((int64_t)sizeof(h) + parts + h.data_size > length) {
        fail(name, "data area cut off, wanted=%d got=%d", h.data_size,
             (int)(length - (long)sizeof(h) - parts));
        sys_file_close(file);
        return nullptr;
    }

    // Rounded up to a multiple of 16, for example 360 to 368, so the pointer table behind the
    // handle is aligned.
    size_t handle_size = (sizeof(DATAFILE) + 15) & ~(size_t)15;
    size_t cache_size = sizeof(void *) * (size_t)h.num_raw_data;
    unsigned char *block =
        (unsigned char *)sys_alloc(__FILE__, __LINE__, handle_size + cache_size + (size_t)parts, 16);
    if (!block) {
        fail(name, "out of memory");
        sys_file_close(file);
        return nullptr;
    }
    DATAFILE *df = (DATAFILE *)block;
    memset(df, 0, sizeof(*df));
    df->file = file;
    sys_str_copy(df->name, name, sizeof(df->name));
    df->header = h;
    df->data = (void **)(block + handle_size);
    // A null entry means "not loaded", so the table must be cleared before any lookup or close.
    memset(df->data, 0, cache_size);
    unsigned char *p = block + handle_size + cache_size;
    unsigned got = sys_file_read(file, p, (unsigned)parts);
    if (got != (unsigned)parts) {
        sys_log("datafile", "couldn't load the whole thing, wanted=%d got=%d", (int)parts, (int)got);
        fail(name, "cut off inside its tables");
        sys_free(block);
        sys_file_close(file);
        return nullptr;
    }
    df->types = (DATAFILE_TYPE *)p;
    df->item_offsets = (int32_t *)(p + (size_t)h.num_item_types * 12);
    df->data_offsets = df->item_offsets + h.num_items;
    df->data_sizes = h.version == 4 ? df->data_offsets + h.num_raw_data : nullptr;
    // The item area follows one or two int32 tables per block, depending on the version. All
    // tables before it are multiples of 4 bytes, so it starts aligned for int32 and the offset
    // check in check_tables is enough.
    df->items = (unsigned char *)(df->data_offsets + h.num_raw_data * (h.version == 4 ? 2 : 1));
    df->data_start = (long)sizeof(h) + (long)parts;
    // Must come last, since it reads through the pointers set above. On failure no block is cached
    // yet, so freeing the one allocation releases everything.
    if (check_tables(df) != 0) {
        sys_free(block);
        sys_file_close(file);
        return nullptr;
    }
    return df;
}

DATAFILE *datafile_open(const char *filename) {
    return datafile_open_file(storage_open(filename, FILE_READ), filename);
}

// Ends the life of every pointer handed out for this handle, items and data blocks alike. Null is
// accepted.
void datafile_close(DATAFILE *df) {
    if (!df)
        return;
    for (int i = 0; i < df->header.num_raw_data; i++)
        sys_free(df->data[i]);
    sys_file_close(df->file);
    sys_free(df);
}

int datafile_version(const DATAFILE *df) { return df->header.version; }

int datafile_num_items(const DATAFILE *df) { return df->header.num_items; }

int datafile_num_data(const DATAFILE *df) { return df->header.num_raw_data; }

// The one range check for item indexes; the offset itself was proved good at open.
static const DATAFILE_ITEM *item_at(const DATAFILE *df, int index) {
    if (index < 0 || index >= df->header.num_items)
        return nullptr;
    return (const DATAFILE_ITEM *)(df->items + df->item_offsets[index]);
}

// The result points into the handle's own memory, just past the item header, and stays valid until
// the file is closed. type and id may each be null; for an index out of range they are set to 0
// and the result is null.
void *datafile_get_item(DATAFILE *df, int index, int *type, int *id) {
    const DATAFILE_ITEM *item = item_at(df, index);
    if (!item) {
        if (type)
            *type = 0;
        if (id)
            *id = 0;
        return nullptr;
    }
    // Unsigned, so that a type with its top bit set, such as 0xffff, does not come out as -1.
    if (type)
        *type = (int)((uint32_t)item->type_and_id >> 16);
    if (id)
        *id = item->type_and_id & 0xffff;
    return (void *)(item + 1);
}

// Payload bytes without the 8-byte header; -1 for an index out of range, since 0 is a real size.
int datafile_get_item_size(const DATAFILE *df, int index) {
    const DATAFILE_ITEM *item = item_at(df, index);
    return item ? item->size : -1;
}

// A type that is not in the file gives start 0 and num 0, so a loop over the range simply does not
// run.
void datafile_get_type(const DATAFILE *df, int type, int *start, int *num) {
    *start = 0;
    *num = 0;
    // The table ascends (checked at open); a file can make it long, and every item read looks here.
    int low = 0, high = df->header.num_item_types;
    // Finds the first entry not below the wanted type. With types 0, 2 and 5, looking for 3 moves
    // low to 2 and stops at type 5, which the test after the loop rejects; looking for 5 stops at
    // the same entry and matches.
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (df->types[mid].type < type)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < df->header.num_item_types && df->types[low].type == type) {
        *start = df->types[low].start;
        *num = df->types[low].num;
    }
}

// Scans the type's range in order, so if an id occurs twice the first item wins. Every index in
// the range is valid, so item_id is always set.
void *datafile_find_item(DATAFILE *df, int type, int id) {
    int start, num;
    datafile_get_type(df, type, &start, &num);
    for (int i = start; i < start + num; i++) {
        int item_id;
        void *data = datafile_get_item(df, i, nullptr, &item_id);
        if (item_id == id)
            return data;
    }
    return nullptr;
}

// Compressed length in version 4, plain length in version 3. The caller must pass a valid index.
static int stored_size(const DATAFILE *df, int index) {
    int next = index + 1 < df->header.num_raw_data ? df->data_offsets[index + 1] : df->header.data_size;
    return next - df->data_offsets[index];
}

// The size a block has once loaded: the table's claim in version 4, the stored length in version
// 3, which has no such table. An index out of range and a size beyond the limit both give -1.
int datafile_get_data_size(const DATAFILE *df, int index) {
    if (index < 0 || index >= df->header.num_raw_data)
        return -1;
    if (!df->data_sizes) {
        int size = stored_size(df, index);
        return size <= DATAFILE_MAX_DATA_SIZE ? size : -1;
    }
    int size = df->data_sizes[index];
    return size >= 0 && size <= DATAFILE_MAX_DATA_SIZE ? size : -1;
}

// Reads one block into a fresh allocation and leaves caching to datafile_get_data. The index must
// be valid. Null means failure, with the reason recorded.
static void *load_data(DATAFILE *df, int index) {
    int stored = stored_size(df, index);
    int size = datafile_get_data_size(df, index);
    if (config.debug && df->header.version == 4)
        sys_log("datafile", "loading data index=%d size=%d uncompressed=%d", index, stored,
                df->data_sizes[index]);
    else if (config.debug)
        sys_log("datafile", "loading data index=%d size=%d", index, stored);
    if (size < 0) {
        fail(df->name, "data block %d has a size beyond any block", index);
        return nullptr;
    }
    // No block of permitted size compresses to more than this bound, so a longer one is refused
    // before any of it is read.
    if ((uLong)stored > compressBound(DATAFILE_MAX_DATA_SIZE)) {
        fail(df->name, "data block %d is %d bytes, larger than any block", index, stored);
        return nullptr;
    }
    // All blocks share one file position, so every load has to seek first.
    if (sys_file_seek(df->file, df->data_start + df->data_offsets[index], FILE_SEEK_START) != 0) {
        fail(df->name, "data block %d cannot be reached", index);
        return nullptr;
    }
    if (df->header.version == 3) {
        // The extra byte keeps the request above zero for an empty block, whose result must be
        // non-null to count as loaded.
        unsigned char *raw = (unsigned char *)sys_alloc(__FILE__, __LINE__, (size_t)stored + 1, 16);
        if (!raw) {
            fail(df->name, "out of memory for data block %d", index);
            return nullptr;
        }
        if (sys_file_read(df->file, raw, (unsigned)stored) != (unsigned)stored) {
            fail(df->name, "data block %d is cut off", index);
            sys_free(raw);
            return nullptr;
        }
        return raw;
    }

    // Inflated straight from the file through a fixed buffer: the same result as the one-shot
    // uncompress of the stored bytes, without holding them. One spare output byte makes a stream
    // that inflates to more than the table says show up as a longer result.
    unsigned char *data = (unsigned char *)sys_alloc(__FILE__, __LINE__, (size_t)size + 1, 16);
    if (!data) {
        fail(df->name, "out of memory for data block %d", index);
        return nullptr;
    }
    static unsigned char chunk[65536];
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    int result = inflateInit(&stream);
    stream.next_out = data;
    // For a claimed size of 100 there is room for 101 bytes. A longer stream fills the spare byte
    // and so fails the comparison with size below, without ever writing past the allocation.
    stream.avail_out = (uInt)size + 1;
    int remaining = stored;
    while (result == Z_OK) {
        if (stream.avail_in == 0) {
            // Never asks for more than the block has left, so the stream cannot run on into the
            // next block. A block of 70000 bytes is read as 65536 and then 4464.
            unsigned n = remaining < (int)sizeof(chunk) ? (unsigned)remaining : (unsigned)sizeof(chunk);
            // Leaves result at Z_OK, which the check after the loop treats as a failure because
            // only Z_STREAM_END is accepted.
            if (n == 0 || sys_file_read(df->file, chunk, n) != n)
                break;   // the stream wants more than the block holds
            remaining -= (int)n;
            stream.next_in = chunk;
            stream.avail_in = n;
        }
        // zlib reports an error when it can make no progress, for instance with the output full,
        // so the loop cannot spin.
        result = inflate(&stream, Z_NO_FLUSH);
    }
    uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != (uLong)size) {
        fail(df->name, "data block %d does not inflate to its %d bytes (zlib %d)", index, size, result);
        sys_free(data);
        return nullptr;
    }
    return data;
}

// The handle owns the block; the pointer is good until datafile_unload_data or datafile_close. A
// failed load leaves the entry null, so the next call tries again.
void *datafile_get_data(DATAFILE *df, int index) {
    if (index < 0 || index >= df->header.num_raw_data)
        return nullptr;
    if (!df->data[index])
        df->data[index] = load_data(df, index);
    return df->data[index];
}

// Gives the same cached pointer as datafile_get_data, with the bytes unchanged.
void *datafile_get_data_swapped(DATAFILE *df, int index) { return datafile_get_data(df, index); }

void datafile_unload_data(DATAFILE *df, int index) {
    if (index < 0 || index >= df->header.num_raw_data)
        return;
    sys_free(df->data[index]);
    // Makes a later request load the block again and keeps datafile_close from freeing it a second
    // time.
    df->data[index] = nullptr;
}

// Covers the file's raw bytes, header included, without parsing them. A file that cannot be opened
// gives 0, and so does an empty one.
unsigned datafile_crc(const char *filename) {
    SYS_FILE file = storage_open(filename, FILE_READ);
    if (!file)
        return 0;
    static unsigned char buffer[65536];
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        unsigned n = sys_file_read(file, buffer, sizeof(buffer));
        if (n == 0)
            break;
        // Feeding the previous value back in makes the pieces add up to the checksum of the whole
        // file.
        crc = crc32(crc, buffer, n);
    }
    sys_file_close(file);
    return (unsigned)crc;
}

// ---- writer ----

struct WRITER_ITEM {
    // data is the writer's own copy of the payload, so the caller may reuse its buffer after
    // adding.
    int type;
    int id;
    int size;
    unsigned char *data;
};

struct WRITER_DATA {
    int size;   // uncompressed
    int compressed_size;
    unsigned char *compressed;
};

// Collects everything in memory until datafile_finish. failed is sticky: once an add or a write
// has gone wrong, nothing more is written and finishing reports -1, so a caller may check only the
// final result.
struct DATAFILE_WRITER {
    SYS_FILE file;
    char filename[1024];
    // Has room for the longest accepted filename, 1023 characters, plus ".tmp" and the terminator.
    char temp_name[1040];
    WRITER_ITEM *items;
    int num_items;
    int item_capacity;
    WRITER_DATA *datas;
    int num_datas;
    int data_capacity;
    int failed;
};

// Grows a table of records by doubling; 0 or -1 (the table is kept as it was).
static int grow(void **table, int *capacity, int count, size_t record) {
    // There is still room for one more record. Otherwise the capacity goes from 0 to 64, then 128,
    // 256 and so on.
    if (count < *capacity)
        return 0;
    int wanted = *capacity ? *capacity * 2 : 64;
    void *bigger = sys_alloc(__FILE__, __LINE__, record * (size_t)wanted, 16);
    if (!bigger)
        return -1;
    if (*table) {
        memcpy(bigger, *table, record * (size_t)count);
        sys_free(*table);
    }
    *table = bigger;
    *capacity = wanted;
    return 0;
}

// Opens the temporary file at once, so an unwritable place shows up before any work is done; the
// target itself is untouched until datafile_finish. A writer that is returned must be passed to
// datafile_finish, which closes the file and frees it.
DATAFILE_WRITER *datafile_writer_create(const char *filename) {
    DATAFILE_WRITER *w = (DATAFILE_WRITER *)sys_alloc(__FILE__, __LINE__, sizeof(DATAFILE_WRITER), 16);
    if (!w)
        return nullptr;
    memset(w, 0, sizeof(*w));
    if ((int)strlen(filename) >= (int)sizeof(w->filename)) {
        fail(filename, "path too long");
        sys_free(w);
        return nullptr;
    }
    sys_str_copy(w->filename, filename, sizeof(w->filename));
    sys_str_format(w->temp_name, sizeof(w->temp_name), "%s.tmp", filename);
    w->file = sys_file_open(w->temp_name, FILE_WRITE);
    if (!w->file) {
        fail(w->temp_name, "cannot be opened for writing");
        sys_free(w);
        return nullptr;
    }
    return w;
}

// Returns the insertion index, which need not be the item's index in the file, because finishing
// groups items by type: adding type 5 and then type 2 returns 0 and 1, yet type 2 is written
// first. Repeated ids are not rejected.
int datafile_add_item(DATAFILE_WRITER *w, int type, int id, int size, const void *data) {
    // Sizes stay multiples of 4 so every item of the file starts aligned, as readers require.
    if (type < 0 || type > DATAFILE_MAX_TYPE || id < 0 || id > DATAFILE_MAX_ID || size < 0 || size % 4 ||
        size > DATAFILE_MAX_DATA_SIZE || (size > 0 && !data)) {
        fail(w->filename, "item type %d id %d size %d cannot be stored", type, id, size);
        w->failed = 1;
        return -1;
    }
    if (w->num_items >= DATAFILE_MAX_ITEMS ||
        grow((void **)&w->items, &w->item_capacity, w->num_items, sizeof(WRITER_ITEM)) != 0) {
        fail(w->filename, "too many items");
        w->failed = 1;
        return -1;
    }
    unsigned char *copy = (unsigned char *)sys_alloc(__FILE__, __LINE__, (size_t)size + 1, 16);
    if (!copy) {
        fail(w->filename, "out of memory");
        w->failed = 1;
        return -1;
    }
    if (size)
        memcpy(copy, data, size);
    WRITER_ITEM &item = w->items[w->num_items];
    item.type = type;
    item.id = id;
    item.size = size;
    item.data = copy;
    return w->num_items++;
}

// Compresses at once and keeps only the compressed bytes. Blocks are written in the order they
// were added, so the index returned is the one datafile_get_data takes later, and items may store
// it.
int datafile_add_data(DATAFILE_WRITER *w, int size, const void *data) {
    if (size < 0 || size > DATAFILE_MAX_DATA_SIZE || (size > 0 && !data)) {
        fail(w->filename, "data block of %d bytes cannot be stored", size);
        w->failed = 1;
        return -1;
    }
    if (w->num_datas >= DATAFILE_MAX_ITEMS ||
        grow((void **)&w->datas, &w->data_capacity, w->num_datas, sizeof(WRITER_DATA)) != 0) {
        fail(w->filename, "too many data blocks");
        w->failed = 1;
        return -1;
    }
    uLongf length = compressBound((uLong)size);
    unsigned char *compressed = (unsigned char *)sys_alloc(__FILE__, __LINE__, length, 16);
    if (!compressed) {
        fail(w->filename, "out of memory");
        w->failed = 1;
        return -1;
    }
    // An empty block may come with null data; zlib is still given a valid source pointer.
    static const unsigned char nothing = 0;
    // length goes in as the buffer's capacity and comes back as the bytes used.
    int result = compress(compressed, &length, size ? (const Bytef *)data : &nothing, (uLong)size);
    if (result != Z_OK) {
        sys_log("datafile", "compression error %d", result);
        fail(w->filename, "compression error %d", result);
        sys_free(compressed);
        w->failed = 1;
        return -1;
    }
    WRITER_DATA &block = w->datas[w->num_datas];
    block.size = size;
    block.compressed_size = (int)length;
    block.compressed = compressed;
    // The count rises only once the record is complete, so a failed add leaves nothing half filled
    // for writer_free.
    return w->num_datas++;
}

int datafile_add_data_swapped(DATAFILE_WRITER *w, int size, const void *data) {
    return datafile_add_data(w, size, data);
}

// Releases memory only; the file must already be closed.
static void writer_free(DATAFILE_WRITER *w) {
    for (int i = 0; i < w->num_items; i++)
        sys_free(w->items[i].data);
    for (int i = 0; i < w->num_datas; i++)
        sys_free(w->datas[i].compressed);
    sys_free(w->items);
    sys_free(w->datas);
    sys_free(w);
}

// Does nothing after a failure, so datafile_finish can issue its writes in a row without testing
// each one and the first error message survives.
static void write_bytes(DATAFILE_WRITER *w, const void *data, unsigned size) {
    if (!w->failed && size && sys_file_write(w->file, data, size) != size) {
        fail(w->temp_name, "write failed");
        w->failed = 1;
    }
}

static void write_int(DATAFILE_WRITER *w, int32_t value) { write_bytes(w, &value, 4); }

// Frees the writer whatever the outcome, so it must not be used afterwards. Returns 0 once the
// target has been replaced and -1 otherwise.
int datafile_finish(DATAFILE_WRITER *w) {
    int64_t item_area = 0, data_area = 0;
    for (int i = 0; i < w->num_items; i++)
        item_area += (int64_t)w->items[i].size + 8;
    for (int i = 0; i < w->num_datas; i++)
        data_area += w->datas[i].compressed_size;

    // Items in file order: types ascending, insertion order within a type (a stable counting sort).
    int *order = nullptr;
    int *counts = nullptr;
    int num_types = 0;
    if (!w->failed) {
        order = (int *)sys_alloc(__FILE__, __LINE__, sizeof(int) * ((size_t)w->num_items + 1), 16);
        counts = (int *)sys_alloc(__FILE__, __LINE__, sizeof(int) * (DATAFILE_MAX_TYPE + 2), 16);
        if (!order || !counts) {
            fail(w->filename, "out of memory");
            w->failed = 1;
        }
    }
    if (!w->failed) {
        memset(counts, 0, sizeof(int) * (DATAFILE_MAX_TYPE + 2));
        for (int i = 0; i < w->num_items; i++)
            counts[w->items[i].type + 1]++;
        // Afterwards counts[t] is the number of items with a type below t, the first position for
        // type t. Types must be counted before the running total is added, while a non-zero entry
        // still means the type occurs. For items of types 5, 2, 5, counts[2] is 0 and counts[5] is
        // 1, giving the order 1, 0, 2.
        for (int t = 0; t <= DATAFILE_MAX_TYPE; t++) {
            num_types += counts[t + 1] > 0;
            counts[t + 1] += counts[t];
        }
        for (int i = 0; i < w->num_items; i++)
            order[counts[w->items[i].type]++] = i;
    }

    int64_t types_size = (int64_t)num_types * 12;
    int64_t offsets_size = 4 * ((int64_t)w->num_items + w->num_datas);
    int64_t size = 36 + types_size + offsets_size + item_area + data_area - 16;
    // size leaves out the table of uncompressed sizes, so its 4 bytes per block are added for this
    // check. It guards the narrowing to int32 in the header and the offsets below.
    if (!w->failed && size + 4 * (int64_t)w->num_datas > 0x7fffffff) {
        fail(w->filename, "map too large for the file format");
        w->failed = 1;
    }

    if (!w->failed) {
        DATAFILE_HEADER h;
        memcpy(h.id, "DATA", 4);
        h.version = 4;
        h.size = (int32_t)size;
        h.swaplen = (int32_t)(size - data_area);
        h.num_item_types = num_types;
        h.num_items = w->num_items;
        h.num_raw_data = w->num_datas;
        h.item_size = (int32_t)item_area;
        h.data_size = (int32_t)data_area;
        write_bytes(w, &h, sizeof(h));

        // Each run of equal types becomes one entry, its start being the position in sorted order.
        // Types 5, 2, 5 give (2, start 0, num 1) and (5, start 1, num 2).
        for (int i = 0; i < w->num_items;) {
            int type = w->items[order[i]].type, n = 0;
            while (i + n < w->num_items && w->items[order[i + n]].type == type)
                n++;
            write_int(w, type);
            write_int(w, i);
            write_int(w, n);
            i += n;
        }
        int32_t offset = 0;
        // Must walk the same order as the loop that writes the items. Payloads of 4 and 12 bytes
        // get offsets 0 and 12, the 8-byte headers included.
        for (int i = 0; i < w->num_items; i++) {
            write_int(w, offset);
            offset += w->items[order[i]].size + 8;
        }
        offset = 0;
        for (int i = 0; i < w->num_datas; i++) {
            write_int(w, offset);
            offset += w->datas[i].compressed_size;
        }
        for (int i = 0; i < w->num_datas; i++)
            write_int(w, w->datas[i].size);
        for (int i = 0; i < w->num_items; i++) {
            const WRITER_ITEM &item = w->items[order[i]];
            write_int(w, (int32_t)((uint32_t)item.type << 16 | (uint32_t)item.id));
            write_int(w, item.size);
            write_bytes(w, item.data, (unsigned)item.size);
        }
        for (int i = 0; i < w->num_datas; i++)
            write_bytes(w, w->datas[i].compressed, (unsigned)w->datas[i].compressed_size);
    }
    sys_free(order);
    sys_free(counts);

    // Runs even after a failure, as does the close below; testing failed second only keeps the
    // first message. Syncing comes before the rename so that the target's name is not given to
    // data still waiting to be written.
    if (sys_file_sync(w->file) != 0 && !w->failed) {
        fail(w->temp_name, "write failed");
        w->failed = 1;
    }
    if (sys_file_close(w->file) != 1 && !w->failed) {
        fail(w->temp_name, "write failed");
        w->failed = 1;
    }
    // The last step, reached only when every write, the sync and the close succeeded; until then
    // an existing target keeps its old contents.
    if (!w->failed && sys_file_rename(w->temp_name, w->filename) != 0) {
        fail(w->filename, "cannot replace the file");
        w->failed = 1;
    }
    // Taken before writer_free, which releases w.
    int result = w->failed ? -1 : 0;
    if (w->failed)
        sys_file_delete(w->temp_name);
    writer_free(w);
    return result;
}
