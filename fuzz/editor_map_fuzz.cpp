// Any bytes as a map file: the editor's loader must not crash; whatever loads must save, and the
// saved file must load back to the same map (load, save, load: the second load equals the first).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/system.h"
#include "game/editor/map_io.h"
#include "game/editor/map_state.h"

static char input_path[64], saved_path[64];

static void remove_files() {
    sys_file_delete(input_path);
    sys_file_delete(saved_path);
}

static std::vector<unsigned char> file_state(const EDITOR_MAP &map) {
    MAP_STATE state;
    map_state_write(&map, MAP_STATE_FILE, &state);
    for (auto &p : state.pixels)
        state.bytes.insert(state.bytes.end(), p->begin(), p->end());
    return state.bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!input_path[0]) {
        snprintf(input_path, sizeof(input_path), "editor_map_%d.map", (int)getpid());
        snprintf(saved_path, sizeof(saved_path), "editor_map_saved_%d.map", (int)getpid());
        atexit(remove_files);
    }
    SYS_FILE f = sys_file_open(input_path, FILE_WRITE);
    if (!f)
        abort();
    sys_file_write(f, data, (unsigned)size);
    sys_file_close(f);

    MAP_IO_RESULT result;
    EDITOR_MAP first;
    if (editor_map_load(&first, input_path, 0, &result) != 0)
        return 0;
    if (editor_map_save(&first, saved_path, &result) != 0)
        abort();   // every map the loader accepts is one the writer can store
    EDITOR_MAP second;
    if (editor_map_load(&second, saved_path, 0, &result) != 0 || file_state(first) != file_state(second))
        abort();
    return 0;
}
