// Shared by the map fuzz targets: the datafile reader works on files, so each input goes to one
// scratch file in the working directory (removed at exit), and `touch` reads every byte handed out
// so the sanitizers see any that lie outside what the reader holds.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/system.h"
#include "engine/datafile.h"

static char map_input_path[64];
static volatile unsigned map_input_sink;

static void map_input_remove() { sys_file_delete(map_input_path); }

static DATAFILE *map_input_open(const char *name, const uint8_t *data, size_t size) {
    if (!map_input_path[0]) {
        snprintf(map_input_path, sizeof(map_input_path), "%s_%d.map", name, (int)getpid());
        atexit(map_input_remove);
    }
    SYS_FILE f = sys_file_open(map_input_path, FILE_WRITE);
    if (!f)
        abort();
    sys_file_write(f, data, (unsigned)size);
    sys_file_close(f);
    return datafile_open_file(sys_file_open(map_input_path, FILE_READ), map_input_path);
}

[[maybe_unused]] static void touch(const void *p, int64_t size) {
    const unsigned char *b = (const unsigned char *)p;
    for (int64_t i = 0; i < size; i++)
        map_input_sink += b[i];
}
