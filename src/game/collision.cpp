/*
 * Finds the game layer of a loaded map, turns its tile numbers into collision flags and answers
 * point, line, box and movement queries against them. Data flows one way: layer_index_build
 * accepts or refuses a map, collision_build takes the game layer from that index, and
 * collision_set_tiles rewrites its tiles in place. Line, point and box queries all come down to
 * collision_flags_at, which reads col_tiles. The state is file-static, without locks, and points
 * into the caller's map data, so both halves must be reset before that data is freed.
 */
#include "game/collision.h"

#include <cstring>

#include "base/system.h"
#include "engine/datafile.h"
#include "game/mapitems.h"

// ---- layer index ----

static DATAFILE *index_map;
// Both indices are -1 until a build finds a game layer, and they are set and cleared together, so
// a valid game layer always comes with its group.
static int index_game_layer = -1;
static int index_game_group = -1;

// A single pass over the groups both checks their order and finds the game layer. On refusal the
// two indices go back to -1 but index_map keeps pointing at the map, so the caller still has to
// reset before closing it.
int layer_index_build(DATAFILE *map) {
    index_map = map;
    index_game_layer = -1;
    index_game_group = -1;
    DATAFILE *df = map;
    if (!df) {
        sys_log("layers", "map has no game layer");
        return -1;
    }
    int num_groups = mapitems_count(df, MAPITEMTYPE_GROUP);
    int next = 0;   // layers below this belong to earlier groups
    for (int g = 0; g < num_groups; g++) {
        const MAPITEM_GROUP *group = mapitems_group(df, g);
        if (!group)
            continue;
        // An empty group is skipped before the order check, so its start value cannot get a map
        // refused.
        int first, count;
        mapitems_group_layers(df, group, &first, &count);
        if (count == 0)
            continue;
        // Layers are numbered in group order. Groups that claim earlier layers again would make
        // every pass over the groups cost groups × layers.
        if (first < next) {
            sys_log("layers", "group %d reaches back into the layers of an earlier group", g);
            index_game_layer = -1;
            index_game_group = -1;
            return -1;
        }
        // With one group holding layers 0 to 2, next becomes 3: a following group may start at 3
        // or later, while one starting at 2 is refused.
        next = first + count;
        for (int l = first; l < first + count; l++) {
            const MAPITEM_LAYER_TILEMAP *tiles = mapitems_tile_layer(df, l);
            // The last game layer in map order wins, as older maps expect.
            if (tiles && (tiles->flags & TILESLAYERFLAG_GAME)) {
                index_game_layer = l;
                index_game_group = g;
            }
        }
    }
    if (index_game_layer < 0) {
        sys_log("layers", "map has no game layer");
        return -1;
    }
    int width, height;
    // This lookup goes through index_map, which is why that is assigned at the top. Only the
    // chosen layer is tested: if its data is broken the map is refused, even if an earlier game
    // layer was usable.
    if (!layer_index_tiles(index_game_layer, &width, &height)) {
        sys_log("layers", "map has no valid game layer (layer %d: size or tile data broken)",
                index_game_layer);
        index_game_layer = -1;
        index_game_group = -1;
        return -1;
    }
    return 0;
}

void layer_index_reset() {
    // Goes along with the index because col_tiles may point into the tiles of the map being
    // forgotten.
    collision_reset();
    index_map = nullptr;
    index_game_layer = -1;
    index_game_group = -1;
}

DATAFILE *layer_index_map() { return index_map; }

int layer_index_group_count() {
    DATAFILE *df = index_map;
    return df ? mapitems_count(df, MAPITEMTYPE_GROUP) : 0;
}

const MAPITEM_GROUP *layer_index_group(int index) {
    DATAFILE *df = index_map;
    return df ? mapitems_group(df, index) : nullptr;
}

int layer_index_layer_count() {
    DATAFILE *df = index_map;
    return df ? mapitems_count(df, MAPITEMTYPE_LAYER) : 0;
}

const MAPITEM_LAYER *layer_index_layer(int index) {
    DATAFILE *df = index_map;
    return df ? mapitems_layer(df, index) : nullptr;
}

// Both outputs are zeroed first, so a caller can loop over the range without checking whether the
// group exists.
void layer_index_group_layers(int group, int *first, int *count) {
    *first = 0;
    *count = 0;
    const MAPITEM_GROUP *item = layer_index_group(group);
    if (item)
        mapitems_group_layers(index_map, item, first, count);
}

const MAPITEM_LAYER_TILEMAP *layer_index_game_layer() {
    DATAFILE *df = index_map;
    return df && index_game_layer >= 0 ? mapitems_tile_layer(df, index_game_layer) : nullptr;
}

const MAPITEM_GROUP *layer_index_game_group() {
    return index_game_group >= 0 ? layer_index_group(index_game_group) : nullptr;
}

// Size and data are checked together, and both sizes stay 0 on failure. The product is taken in 64
// bits because two sides of 100000 give 10,000,000,000, which does not fit an int.
TILE *layer_index_tiles(int layer, int *width, int *height) {
    *width = 0;
    *height = 0;
    DATAFILE *df = index_map;
    const MAPITEM_LAYER_TILEMAP *item = df ? mapitems_tile_layer(df, layer) : nullptr;
    TILE *tiles = item ? mapitems_tiles(df, item) : nullptr;
    if (!tiles || item->width < 1 || item->height < 1 || item->width > TILES_MAX_SIDE ||
        item->height > TILES_MAX_SIDE || (long long)item->width * item->height > TILES_MAX_COUNT)
        return nullptr;
    *width = item->width;
    *height = item->height;
    return tiles;
}

void tiles_compute_runs_of(TILE *tiles, int width, int height) {
    for (int y = 0; y < height; y++) {
        TILE *row = tiles + (long long)y * width;
        // From the right, counting the empty tiles after x as we go: one step per tile.
        int empty = 0;
        // A tile gets the count before it is itself counted, so the run covers only what lies to
        // its right. For a row with indices 5 0 0 7, x=3 gets 0, x=2 gets 0 and x=1 gets 1; x=0 is
        // not written.
        for (int x = width - 1; x >= 1; x--) {
            row[x].empty_run = (uint8_t)(empty < 254 ? empty : 254);
            empty = row[x].index == 0 ? empty + 1 : 0;
        }
    }
}

// The runs depend on the tile indices at the time of the call. collision_set_tiles zeroes some
// numbers in the game layer, so running this before or after it can give different runs there.
void tiles_compute_runs() {
    DATAFILE *df = index_map;
    if (!df || index_game_layer < 0)
        return;   // a refused map; an accepted one has disjoint group ranges
    // Each block once, whatever number of layers name it: the runs depend only on its tiles
    // (and the first such layer's width).
    static uint8_t block_done[(DATAFILE_MAX_ITEMS + 7) / 8];
    // The bitmap is static and keeps the marks of the previous map, so the part covering this
    // map's blocks is cleared on each call.
    memset(block_done, 0, ((size_t)datafile_num_data(df) + 7) / 8);
    int num_groups = layer_index_group_count();
    for (int g = 0; g < num_groups; g++) {
        int first, count;
        layer_index_group_layers(g, &first, &count);
        for (int l = first; l < first + count; l++) {
            int width, height;
            TILE *tiles = layer_index_tiles(l, &width, &height);
            if (!tiles)
                continue;
            int block = mapitems_tile_layer(df, l)->tiles_data;
            // One bit per data block: block 13 is bit 5 of byte 1.
            if (block_done[block >> 3] & (1 << (block & 7)))
                continue;
            block_done[block >> 3] |= (uint8_t)(1 << (block & 7));
            tiles_compute_runs_of(tiles, width, height);
        }
    }
}

// ---- collision map ----

// Without a map the world is one empty tile: queries never meet a null pointer.
static TILE empty_world[1];
// Borrowed, never freed here and never null. It always holds col_width × col_height tiles, so the
// three values must change together.
static TILE *col_tiles = empty_world;
static int col_width = 1;
static int col_height = 1;

static void collision_clear() {
    empty_world[0] = TILE();
    col_tiles = empty_world;
    col_width = 1;
    col_height = 1;
}

int collision_set_tiles(TILE *tiles, int width, int height) {
    // Clearing first means a refused size leaves the empty world rather than the previous map.
    collision_clear();
    if (!tiles || width < 1 || height < 1 || width > TILES_MAX_SIDE || height > TILES_MAX_SIDE ||
        (long long)width * height > TILES_MAX_COUNT)
        return -1;
    // Fits an int because the check above limits the product to 1 << 28.
    int count = width * height;
    for (int i = 0; i < count; i++) {
        int index = tiles[i].index;
        if (index > 128)
            continue;   // an entity number, kept for the server
        // Number 3 becomes 5, solid plus no-hook. Converting again would read that 5 as an unknown
        // number and store 0, so the wall would vanish.
        if (index == 1)
            tiles[i].index = COLFLAG_SOLID;
        else if (index == 2)
            tiles[i].index = COLFLAG_DEATH;
        else if (index == 3)
            tiles[i].index = COLFLAG_SOLID | COLFLAG_NOHOOK;
        else
            tiles[i].index = 0;
    }
    col_tiles = tiles;
    col_width = width;
    col_height = height;
    return 0;
}

int collision_build() {
    int width, height;
    const MAPITEM_LAYER_TILEMAP *game = layer_index_game_layer();
    // width and height are set only when layer_index_tiles is called; without a game layer tiles
    // is null and they are never read.
    TILE *tiles = game ? layer_index_tiles(index_game_layer, &width, &height) : nullptr;
    if (!tiles) {
        collision_clear();
        return -1;
    }
    return collision_set_tiles(tiles, width, height);
}

void collision_reset() { collision_clear(); }

int collision_width() { return col_width; }
int collision_height() { return col_height; }
const TILE *collision_tiles() { return col_tiles; }

// Tiles are 32 units wide. In a map 10 tiles wide, point (70, 40) gives tx 2 and ty 1, so tile 12.
// The clamp keeps the read inside the array for every int coordinate: x = -40 divides to -1 and
// becomes column 0.
int collision_flags_at(int x, int y) {
    int tx = clamp(x / 32, 0, col_width - 1);
    int ty = clamp(y / 32, 0, col_height - 1);
    int index = col_tiles[ty * col_width + tx].index;
    return index > 128 ? 0 : index;
}

bool collision_solid_tile(int x, int y) { return (collision_flags_at(x, y) & COLFLAG_SOLID) != 0; }

bool collision_solid_at(float x, float y) {
    return collision_solid_tile(round_half_away(x), round_half_away(y));
}

static bool finite2(VEC2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Samples points one unit apart from pos0, excluding pos1 itself: a distance of 3.5 tests offsets
// 0, 1, 2 and 3. If pos0 is already solid, both outputs receive pos0. At distance 0 the loop never
// runs, so nothing is divided by zero.
int collision_line_hit(VEC2 pos0, VEC2 pos1, VEC2 *out_collision, VEC2 *out_before_collision) {
    float d = distance(pos0, pos1);
    if (!std::isfinite(d)) {
        VEC2 end = finite2(pos1) ? pos1 : pos0;
        if (out_collision)
            *out_collision = end;
        if (out_before_collision)
            *out_before_collision = end;
        return 0;
    }
    // A walk longer than the map crosses only repeating border tiles from there on; stopping
    // there bounds the cost of hostile coordinates (the float counter stays exact below 2^24).
    float max_steps = (float)((col_width + col_height) * 32 + 1024);
    VEC2 last = pos0;
    for (float f = 0.0f; f < d; f++) {
        if (f >= max_steps) {
            if (out_collision)
                *out_collision = last;
            if (out_before_collision)
                *out_before_collision = last;
            return 0;
        }
        float a = f / d;
        VEC2 p = mix(pos0, pos1, a);
        int x = round_half_away(p.x);
        int y = round_half_away(p.y);
        if (collision_solid_tile(x, y)) {
            if (out_collision)
                *out_collision = p;
            if (out_before_collision)
                *out_before_collision = last;
            return collision_flags_at(x, y);
        }
        last = p;
    }
    if (out_collision)
        *out_collision = pos1;
    if (out_before_collision)
        *out_before_collision = pos1;
    return 0;
}

// Tests only the end point of the step, not the path to it. On a hit the position stays put and
// only the velocity changes, so the point moves away on a later call.
void collision_move_point(VEC2 *inout_pos, VEC2 *inout_vel, float elasticity, int *out_bounces) {
    if (out_bounces)
        *out_bounces = 0;
    VEC2 pos = *inout_pos;
    VEC2 vel = *inout_vel;
    if (!finite2(vel)) {
        *inout_vel = VEC2(0.0f, 0.0f);
        return;
    }
    if (!collision_solid_at(pos + vel)) {
        *inout_pos = pos + vel;
        return;
    }
    int affected = 0;
    // Each axis is tried alone to find which one is blocked. With velocity (10, 4), elasticity 0.5
    // and a wall to the right, the result is (-5, 4).
    if (collision_solid_at(pos.x + vel.x, pos.y)) {
        vel.x = -vel.x * elasticity;
        if (out_bounces)
            (*out_bounces)++;
        affected++;
    }
    if (collision_solid_at(pos.x, pos.y + vel.y)) {
        vel.y = -vel.y * elasticity;
        if (out_bounces)
            (*out_bounces)++;
        affected++;
    }
    // Neither axis alone is blocked, only the diagonal, so both components turn around.
    if (affected == 0) {
        vel.x = -vel.x * elasticity;
        vel.y = -vel.y * elasticity;
    }
    *inout_vel = vel;
}

bool collision_test_box(VEC2 pos, VEC2 size) {
    size = size * 0.5f;
    return collision_solid_at(pos.x - size.x, pos.y - size.y) ||
           collision_solid_at(pos.x + size.x, pos.y - size.y) ||
           collision_solid_at(pos.x - size.x, pos.y + size.y) ||
           collision_solid_at(pos.x + size.x, pos.y + size.y);
}

// Far above the 6000 units a pib may move per tick; only hostile tuning reaches it.
enum { MOVE_BOX_MAX_STEPS = 6000 * 4 };

// Every accepted sub-step position has been tested clear or is the previous one, so a box that
// starts clear of solid corners ends clear. Keep that when changing the hit handling.
void collision_move_box(VEC2 *inout_pos, VEC2 *inout_vel, VEC2 size, float elasticity) {
    VEC2 pos = *inout_pos;
    VEC2 vel = *inout_vel;
    float dist = length(vel);
    if (!std::isfinite(dist)) {
        *inout_vel = VEC2(0.0f, 0.0f);
        return;
    }
    if (!(dist > 0.00001f))
        return;

    int max;
    float fraction;
    if (dist > (float)MOVE_BOX_MAX_STEPS) {
        // Unit steps, so nothing tunnels through a wall; the box moves less far than asked.
        max = MOVE_BOX_MAX_STEPS;
        fraction = 1.0f / dist;
    } else {
        // A length of 2.5 gives max 2 and fraction 1/3: three sub-steps of about 0.83 units. The
        // extra 1 keeps each step below one unit and avoids dividing by zero for lengths under 1.
        max = (int)dist;
        fraction = 1.0f / (float)(max + 1);
    }
    for (int i = 0; i <= max; i++) {
        // Uses the current velocity, so after a bounce the remaining sub-steps follow the new
        // direction. With elasticity 0 the blocked axis stops and the other keeps sliding.
        VEC2 new_pos = pos + vel * fraction;
        if (collision_test_box(new_pos, size)) {
            int hits = 0;
            // Each axis is tested from the old position on the other axis, so a floor contact does
            // not also count as a wall.
            if (collision_test_box(VEC2(pos.x, new_pos.y), size)) {
                new_pos.y = pos.y;
                vel.y = -vel.y * elasticity;
                hits++;
            }
            if (collision_test_box(VEC2(new_pos.x, pos.y), size)) {
                new_pos.x = pos.x;
                vel.x = -vel.x * elasticity;
                hits++;
            }
            // Only the diagonal is blocked: stop on both axes.
            if (hits == 0) {
                new_pos.y = pos.y;
                vel.y = -vel.y * elasticity;
                new_pos.x = pos.x;
                vel.x = -vel.x * elasticity;
            }
        }
        pos = new_pos;
    }
    *inout_pos = pos;
    *inout_vel = vel;
}
