// Any bytes as a map file: building the layer index, the collision map and the empty runs never
// reads or writes outside the loaded data; a map is either refused (and the world is one empty
// tile) or every query answers with real collision flags (0, 1, 2 or 5); pibs simulated on it,
// starting from positions taken from the input, stay finite and the walks stay bounded.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/datafile.h"
#include "game/collision.h"
#include "game/gamecore.h"
#include "game/mapitems.h"

#include "map_input.h"

static void check_flags(int flags) {
    if (flags != 0 && flags != COLFLAG_SOLID && flags != COLFLAG_DEATH &&
        flags != (COLFLAG_SOLID | COLFLAG_NOHOOK))
        abort();
}

// The last bytes of the input steer the queries, so the fuzzer explores them along with the map.
static int take_int(const uint8_t *data, size_t size, size_t *pos) {
    int value = 0;
    for (int i = 0; i < 4; i++)
        value = (int)((unsigned)value << 8 | (*pos < size ? data[size - 1 - (*pos)++] : 0));
    return value;
}

static float take_float(const uint8_t *data, size_t size, size_t *pos) {
    int bits = take_int(data, size, pos);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DATAFILE *df = map_input_open("collision_fuzz", data, size);
    if (!df)
        return 0;
    int built = layer_index_build(df);
    int collision = collision_build();
    if (built == 0 && collision != 0)
        abort();
    if (built != 0 && (collision_width() != 1 || collision_height() != 1 || layer_index_game_layer()))
        abort();
    tiles_compute_runs();

    int width = collision_width();
    int height = collision_height();
    if (width < 1 || height < 1)
        abort();
    // Every tile through the query path, plus points outside the map.
    for (int y = -1; y <= height && y < 64; y++)
        for (int x = -1; x <= width && x < 64; x++)
            check_flags(collision_flags_at(x * 32 + 16, y * 32 + 16));

    size_t pos = 0;
    VEC2 a(take_float(data, size, &pos), take_float(data, size, &pos));
    VEC2 b(take_float(data, size, &pos), take_float(data, size, &pos));
    VEC2 out, before;
    check_flags(collision_line_hit(a, b, &out, &before));
    VEC2 vel = b - a;
    collision_move_point(&a, &vel, 0.5f, nullptr);
    collision_move_box(&a, &vel, VEC2(28, 28), 0.0f);

    PIB_WORLD world;
    PIB_CORE cores[2];
    for (int i = 0; i < 2; i++) {
        OBJ_CHARACTER_CORE net = {};
        int *words = (int *)&net;
        for (int w = 0; w < (int)(sizeof(net) / sizeof(int)); w++)
            words[w] = take_int(data, size, &pos);
        cores[i].world = &world;
        pib_from_net(&cores[i], &net);
        cores[i].input.hook_held = 1;
        cores[i].input.aim_x = take_int(data, size, &pos);
        cores[i].input.aim_y = take_int(data, size, &pos);
        world.cores[i] = &cores[i];
    }
    for (int tick = 0; tick < 8; tick++) {
        for (PIB_CORE &core : cores)
            pib_tick(&core, true);
        for (PIB_CORE &core : cores) {
            pib_move(&core);
            pib_quantize(&core);
            if (!std::isfinite(core.pos.x) || !std::isfinite(core.pos.y) || !std::isfinite(core.vel.x) ||
                !std::isfinite(core.vel.y))
                abort();
        }
    }

    layer_index_reset();
    datafile_close(df);
    return 0;
}
