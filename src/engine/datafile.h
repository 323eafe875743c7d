// Datafile: the container of map files.
//
// A file holds small typed items (16-bit type, 16-bit id) and larger numbered data blocks, each a
// zlib stream loaded and inflated on first use. Opening reads the header and the tables in one
// go and checks every count, offset and size against the file before anything is used, so later
// calls only index checked tables; a block that does not inflate to its stated size is reported
// missing. The writer gathers items and blocks in memory and writes the file in one go at
// datafile_finish, to "<name>.tmp" first and then renamed over the target, so a failed save
// leaves the old file as it was.
// Limits: little-endian hosts only (the reversed signature is accepted, nothing is swapped);
// at most DATAFILE_MAX_ITEMS items and as many data blocks; a block inflates to at most
// DATAFILE_MAX_DATA_SIZE bytes and all of a file's blocks to DATAFILE_MAX_LOADED_SIZE; item types
// 0..65534, ids 0..65535. Main thread only.
#pragma once
#include "base/system.h"

enum {
    DATAFILE_MAX_ITEMS = 1 << 20,
    DATAFILE_MAX_DATA_SIZE = 64 << 20,
    DATAFILE_MAX_LOADED_SIZE = 1 << 30,   // all blocks of one file together, when loaded
    DATAFILE_MAX_TYPE = 65534,
    DATAFILE_MAX_ID = 65535,
};

struct DATAFILE;

// ---- reader ----

// Opens through the storage search (the name itself, the user directory, the data directory).
// Null when it cannot be opened or is not a sound datafile; the reason is logged under "datafile".
DATAFILE *datafile_open(const char *filename);
// The same over a file already open for reading; takes ownership of `file` (closed on failure).
// `name` is used in log lines only.
DATAFILE *datafile_open_file(SYS_FILE file, const char *name);
void datafile_close(DATAFILE *df);   // frees every loaded block; null is ignored

int datafile_version(const DATAFILE *df);   // 3 or 4
int datafile_num_items(const DATAFILE *df);
int datafile_num_data(const DATAFILE *df);

// The item's payload (past its 8-byte header), or null for an index out of range. The payload
// holds datafile_get_item_size bytes: a reader checks that before casting it to a record.
void *datafile_get_item(DATAFILE *df, int index, int *type, int *id);   // type, id may be null
int datafile_get_item_size(const DATAFILE *df, int index);              // -1 for an index out of range
// The items of one type are contiguous: `num` of them from `start`. 0 and 0 when absent.
void datafile_get_type(const DATAFILE *df, int type, int *start, int *num);
void *datafile_find_item(DATAFILE *df, int type, int id);   // null when absent

// The block's bytes, loaded on first use and cached until unloaded; 4-aligned. Null for an index
// out of range and for a block that cannot be read or does not inflate to its stated size (each
// failure is logged once per load attempt).
void *datafile_get_data(DATAFILE *df, int index);
void *datafile_get_data_swapped(DATAFILE *df, int index);   // the same on little-endian hosts
// The size the block has when loaded (without loading it); -1 for an index out of range.
int datafile_get_data_size(const DATAFILE *df, int index);
void datafile_unload_data(DATAFILE *df, int index);   // indices out of range are ignored

// CRC-32 (zlib's, from 0) of the whole file, found as datafile_open finds it; 0 when it cannot be
// opened.
unsigned datafile_crc(const char *filename);

// The reason of this thread's latest failure of this module ("<file>: <what>"), for tools and
// dialogs.
const char *datafile_last_error();

// ---- writer ----

struct DATAFILE_WRITER;

// Opens "<filename>.tmp" for writing (the path as given, no storage search); null when it cannot.
DATAFILE_WRITER *datafile_writer_create(const char *filename);
// Both copy the data and return its index (items: insertion number; blocks: the index items use
// to refer to it), or -1 when it cannot be stored (bad type, id or size, out of memory,
// compression failed). A failed add also makes datafile_finish fail.
int datafile_add_item(DATAFILE_WRITER *writer, int type, int id, int size, const void *data);
int datafile_add_data(DATAFILE_WRITER *writer, int size, const void *data);
int datafile_add_data_swapped(DATAFILE_WRITER *writer, int size, const void *data);
// Writes the file and renames it into place: 0, or -1 when anything failed (an add, a write, the
// close or the rename), in which case the temporary is deleted and the target is untouched.
// Frees the writer either way.
int datafile_finish(DATAFILE_WRITER *writer);
