// Any bytes as a map file: opening never crashes, and when it opens every item, every type,
// every data block (with its size) and a few indices out of range can be read without touching
// memory outside what the reader handed out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/datafile.h"

static char path[64];

static void remove_input() {
    sys_file_delete(path);
}

// The reader works on files, so each input goes to one scratch file in the working directory.
static DATAFILE *open_input(const uint8_t *data, size_t size) {
    if (!path[0]) {
        snprintf(path, sizeof(path), "datafile_fuzz_%d.map", (int)getpid());
        atexit(remove_input);
    }
    SYS_FILE f = sys_file_open(path, FILE_WRITE);
    if (!f)
        abort();
    sys_file_write(f, data, (unsigned)size);
    sys_file_close(f);
    return datafile_open_file(sys_file_open(path, FILE_READ), path);
}

static volatile unsigned sink;

static void touch(const void *p, int size) {
    const unsigned char *b = (const unsigned char *)p;
    for (int i = 0; i < size; i++)
        sink += b[i];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DATAFILE *df = open_input(data, size);
    if (!df)
        return 0;
    int num_items = datafile_num_items(df);
    for (int i = -1; i <= num_items; i++) {
        int type, id;
        void *item = datafile_get_item(df, i, &type, &id);
        int item_size = datafile_get_item_size(df, i);
        if ((item == nullptr) != (item_size < 0))
            abort();
        if (item) {
            if ((uintptr_t)item % 4)
                abort();
            touch(item, item_size);
            datafile_find_item(df, type, id);
        }
    }
    for (int type = 0; type < 8; type++) {
        int start, num;
        datafile_get_type(df, type, &start, &num);
        if (start < 0 || num < 0 || start + num > num_items)
            abort();
        datafile_find_item(df, type, 0);
    }
    int num_data = datafile_num_data(df);
    for (int i = -1; i <= num_data; i++) {
        void *block = datafile_get_data(df, i);
        if (block)
            touch(block, datafile_get_data_size(df, i));
        datafile_unload_data(df, i);
    }
    datafile_get_data(df, 1 << 30);
    datafile_close(df);
    return 0;
}
