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

#include "map_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DATAFILE *df = map_input_open("datafile_fuzz", data, size);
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
