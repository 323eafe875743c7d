/*
 * Flattens an editor map into 4-byte integers, length-prefixed strings and raw arrays of tiles,
 * quads and envelope points, and rebuilds a map from a full state. Fields carry no tags, so the
 * reader must consume them in exactly the order the writer appends them; a field added on one side
 * needs its twin on the other. The reader's failure flag sticks: after a short or impossible
 * value, later reads yield zeros and the loops wind down, so the verdict can wait until the end.
 * The rebuilt map grows on the side and is swapped in last.
 */
#include "game/editor/map_state.h"

#include <cstring>

namespace {

struct WRITER {
    MAP_STATE *state;
    void put(const void *data, size_t size) {
        // An empty array may hand over a null pointer, so nothing is computed from it when there
        // is nothing to copy.
        if (!size)
            return;
        const unsigned char *p = (const unsigned char *)data;
        state->bytes.insert(state->bytes.end(), p, p + size);
    }
    // Integers go out in the machine's own byte order, and structs passed to put go out in their
    // memory layout, so the bytes suit the build that wrote them.
    void i32(int value) { put(&value, 4); }
    // The length goes first and the terminator is left out: "abc" takes 4 + 3 = 7 bytes.
    void text(const char *s) {
        int length = (int)strlen(s);
        i32(length);
        put(s, (size_t)length);
    }
};

// Walks the bytes from `at` to `end` without owning them; the buffer must outlive the reader.
struct READER {
    const unsigned char *at;
    const unsigned char *end;
    bool failed = false;
    bool get(void *out, size_t size) {
        if (!size)
            return !failed;
        // A short read takes nothing and zeroes the output, so a caller that goes on before
        // looking at `failed` works with zeros instead of uninitialised memory.
        if (failed || (size_t)(end - at) < size) {
            failed = true;
            memset(out, 0, size);
            return false;
        }
        memcpy(out, at, size);
        at += size;
        return true;
    }
    int i32() {
        int value = 0;
        get(&value, 4);
        return value;
    }
    // A count of records of `record` bytes that the rest of the state can hold.
    int count(size_t record) {
        int n = i32();
        // Dividing the remaining bytes avoids the overflow a multiplication could have. With 100
        // bytes left and records of 20, a count of 5 passes and 6 fails, so a damaged count cannot
        // cause a huge allocation or a long loop.
        if (n < 0 || (size_t)n > (size_t)(end - at) / (record ? record : 1))
            failed = true;
        return failed ? 0 : n;
    }
    void text(char *out, int size) {
        int length = count(1);
        // Equal to `size` is already too long, since the terminator needs a byte: a 32-byte buffer
        // holds at most 31 characters.
        if (length >= size)
            failed = true;
        if (failed) {
            out[0] = 0;
            return;
        }
        get(out, (size_t)length);
        out[length] = 0;
    }
};

}   // namespace

void map_state_write(const EDITOR_MAP *map, int mode, MAP_STATE *state) {
    bool full = mode == MAP_STATE_FULL;
    // The caller may reuse a state, so both lists start empty; pixel indices count from 0 within
    // this one state.
    state->bytes.clear();
    state->pixels.clear();
    WRITER w = {state};

    w.i32(map->images.size());
    for (int i = 0; i < map->images.size(); i++) {
        const EDITOR_IMAGE *img = map->images[i];
        w.i32(img->width);
        w.i32(img->height);
        // A file stores an image without pixels by name only.
        w.i32(full ? img->external : img->external || !img->pixels);
        w.text(img->name);
        // File mode leaves out the pixels of external images even when they are loaded, because
        // such an image is stored by name.
        bool stored = img->pixels && (full || !img->external);
        // The index is taken before the push, so it is the slot the pixels are about to get: 0 for
        // the first stored image. -1 marks an image without stored pixels.
        w.i32(stored ? (int)state->pixels.size() : -1);
        if (stored)
            state->pixels.push_back(img->pixels);
    }

    w.i32(map->groups.size());
    for (int g = 0; g < map->groups.size(); g++) {
        const LAYERGROUP *group = map->groups[g];
        w.i32(group->offset_x);
        w.i32(group->offset_y);
        w.i32(group->parallax_x);
        w.i32(group->parallax_y);
        w.i32(group->use_clipping);
        w.i32(group->clip_x);
        w.i32(group->clip_y);
        w.i32(group->clip_w);
        w.i32(group->clip_h);
        if (full) {
            w.text(group->name);
            w.i32(group->visible);
            w.i32(group == map->game_group);
        }
        // The layer count precedes the layers, so this loop must apply the same filter as the
        // writing loop below. If the two disagreed, the reader would take the next group's fields
        // for a layer.
        int layers = 0;
        for (int l = 0; l < group->layers.size(); l++) {
            const LAYER *layer = group->layers[l];
            layers += full || layer->type == LAYERTYPE_TILES ||
                      (layer->type == LAYERTYPE_QUADS && ((const LAYER_QUADS *)layer)->quads.size() > 0);
        }
        w.i32(layers);
        for (int l = 0; l < group->layers.size(); l++) {
            const LAYER *layer = group->layers[l];
            if (layer->type == LAYERTYPE_TILES) {
                const LAYER_TILES *tiles = (const LAYER_TILES *)layer;
                w.i32(LAYERTYPE_TILES);
                w.i32(layer->flags);
                if (full) {
                    w.i32(layer->visible);
                    w.i32(layer->locked);
                    w.text(layer->name);
                    w.i32(layer == map->game_layer);
                }
                w.i32(tiles->game);
                // File mode normalises the reference so that different out-of-range values compare
                // equal; full mode keeps the value as it is for an exact restore.
                w.i32(full ? tiles->image : mapitems_checked_index(tiles->image, map->images.size()));
                w.i32(tiles->width);
                w.i32(tiles->height);
                w.put(tiles->tiles.data(), sizeof(TILE) * (size_t)tiles->tiles.size());
            } else if (layer->type == LAYERTYPE_QUADS) {
                const LAYER_QUADS *quads = (const LAYER_QUADS *)layer;
                if (!full && quads->quads.size() == 0)
                    continue;
                w.i32(LAYERTYPE_QUADS);
                w.i32(layer->flags);
                if (full) {
                    w.i32(layer->visible);
                    w.i32(layer->locked);
                    w.text(layer->name);
                }
                w.i32(full ? quads->image : mapitems_checked_index(quads->image, map->images.size()));
                w.i32(quads->quads.size());
                if (full) {
                    w.put(quads->quads.data(), sizeof(QUAD) * (size_t)quads->quads.size());
                    continue;
                }
                // Readers take an envelope reference outside the list as none.
                for (int i = 0; i < quads->quads.size(); i++) {
                    QUAD quad = quads->quads[i];
                    quad.pos_env = mapitems_checked_index(quad.pos_env, map->envelopes.size());
                    quad.color_env = mapitems_checked_index(quad.color_env, map->envelopes.size());
                    w.put(&quad, sizeof(quad));
                }
            } else if (full) {
                // A layer of another type still counts in full mode, so a bare type code holds its
                // place; the reader skips it and the layer is not restored.
                w.i32(LAYERTYPE_INVALID);
            }
        }
    }

    w.i32(map->envelopes.size());
    for (int e = 0; e < map->envelopes.size(); e++) {
        const ENVELOPE *env = map->envelopes[e];
        w.i32(env->channels);
        if (full)
            w.text(env->name);
        w.i32(env->points.size());
        w.put(env->points.data(), sizeof(ENVPOINT) * (size_t)env->points.size());
    }
}

int map_state_read(EDITOR_MAP *map, const unsigned char *bytes, size_t size,
                   const std::vector<IMAGE_PIXELS> &pixels) {
    READER r = {bytes, bytes + size};
    EDITOR_MAP built;
    built.entities_texture = map->entities_texture;

    // Five integers, 20 bytes, are the least an image takes: width, height, external flag, name
    // length and pixel index. The record sizes given for groups, layers and envelopes are lower
    // bounds in the same way.
    int num_images = r.count(20);
    for (int i = 0; i < num_images && !r.failed; i++) {
        EDITOR_IMAGE *img = new EDITOR_IMAGE;
        built.images.add(img);
        img->width = r.i32();
        img->height = r.i32();
        img->external = r.i32() != 0;
        r.text(img->name, sizeof(img->name));
        int p = r.i32();
        if (p >= (int)pixels.size())
            r.failed = true;
        if (p >= 0 && !r.failed)
            img->pixels = pixels[p];
    }

    int num_groups = r.count(48);
    for (int g = 0; g < num_groups && !r.failed; g++) {
        LAYERGROUP *group = built.new_group();
        group->offset_x = r.i32();
        group->offset_y = r.i32();
        group->parallax_x = r.i32();
        group->parallax_y = r.i32();
        group->use_clipping = r.i32();
        group->clip_x = r.i32();
        group->clip_y = r.i32();
        group->clip_w = r.i32();
        group->clip_h = r.i32();
        r.text(group->name, sizeof(group->name));
        group->visible = r.i32() != 0;
        if (r.i32()) {
            group->game_group = true;
            built.game_group = group;
        }
        int num_layers = r.count(4);
        for (int l = 0; l < num_layers && !r.failed; l++) {
            int type = r.i32();
            if (type == LAYERTYPE_TILES) {
                int flags = r.i32();
                bool visible = r.i32() != 0;
                bool locked = r.i32() != 0;
                char name[EDITOR_LAYER_NAME];
                r.text(name, sizeof(name));
                bool is_game_layer = r.i32() != 0;
                bool game = r.i32() != 0;
                int image = r.i32();
                int width = r.i32(), height = r.i32();
                // The size is checked before the layer is created, because its constructor takes
                // the dimensions. Widening to size_t keeps width * height from overflowing int,
                // and the division proves that all the tiles are present.
                if (!tiles_size_ok(width, height) ||
                    (size_t)(r.end - r.at) / sizeof(TILE) < (size_t)width * height) {
                    r.failed = true;
                    break;
                }
                LAYER_TILES *tiles = game ? new LAYER_GAME(width, height) : new LAYER_TILES(width, height);
                r.get(tiles->tiles.data(), sizeof(TILE) * (size_t)width * height);
                tiles->flags = flags;
                tiles->visible = visible;
                tiles->locked = locked;
                sys_str_copy(tiles->name, name, sizeof(tiles->name));
                tiles->image = image;
                if (game)
                    tiles->texture = built.entities_texture;
                group->add_layer(tiles);
                // The cast holds only for a layer created as LAYER_GAME, so the marker alone is
                // not enough.
                if (is_game_layer && game)
                    built.game_layer = (LAYER_GAME *)tiles;
            } else if (type == LAYERTYPE_QUADS) {
                LAYER_QUADS *quads = new LAYER_QUADS;
                // The layer joins its group before its fields are read, so a failure halfway
                // leaves it in `built` instead of stray.
                group->add_layer(quads);
                quads->flags = r.i32();
                quads->visible = r.i32() != 0;
                quads->locked = r.i32() != 0;
                r.text(quads->name, sizeof(quads->name));
                quads->image = r.i32();
                int n = r.count(sizeof(QUAD));
                quads->quads.set_size(n);
                r.get(quads->quads.data(), sizeof(QUAD) * (size_t)n);
            } else if (type != LAYERTYPE_INVALID) {
                r.failed = true;
            }
        }
    }

    int num_envelopes = r.count(8);
    for (int e = 0; e < num_envelopes && !r.failed; e++) {
        ENVELOPE *env = built.new_envelope(r.i32());
        r.text(env->name, sizeof(env->name));
        int n = r.count(sizeof(ENVPOINT));
        env->points.set_size(n);
        r.get(env->points.data(), sizeof(ENVPOINT) * (size_t)n);
    }
    // Leftover bytes count as broken too, since they mean reader and writer disagree about the
    // layout. Up to here `map` has only been read, so returning leaves it as it was.
    if (r.failed || r.at != r.end)
        return -1;

    // Images keep their textures when their pixels did not change.
    for (int i = 0; i < built.images.size(); i++) {
        EDITOR_IMAGE *img = built.images[i];
        // This waits until the state is known to be good, because it takes textures away from
        // `map`. The old image gives its handle up with -1, so two new images sharing pixels
        // cannot both take it: the second finds another match or uploads its own.
        for (int o = 0; o < map->images.size() && img->pixels; o++)
            if (map->images[o]->pixels == img->pixels && map->images[o]->texture >= 0) {
                img->texture = map->images[o]->texture;
                map->images[o]->texture = -1;
                break;
            }
        if (img->texture < 0)
            img->upload_texture();
        // The tile flags are not part of the state and are worked out again from the image.
        img->analyse_tile_flags();
    }
    // After the swap `built` holds the old contents, which go with it when the function returns.
    map->swap(built);
    return 0;
}
