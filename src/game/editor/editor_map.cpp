/*
 * Builds, copies, merges and tears down the map held in memory. An EDITOR_MAP owns its groups,
 * images and envelopes through pointers, a group owns its layers, and layers refer to images and
 * envelopes by array index, with -1 for none. Whatever shifts those arrays therefore has to run an
 * index callback over the layers, and the callback's parameter is set just before in index_param.
 * game_layer and game_group are second pointers to objects the groups own, so clean, swap and
 * copy_from keep them in step with the arrays.
 */
#include "game/editor/editor_map.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/client/graphics.h"
#include "game/client/render.h"

static int graphics_enabled;

void editor_map_set_graphics(int enabled) { graphics_enabled = enabled; }

// ---- images ----

EDITOR_IMAGE::~EDITOR_IMAGE() {
    // The graphics test comes first, so an image destroyed in a tool or test makes no graphics
    // call whatever its texture field holds.
    if (graphics_enabled && texture >= 0)
        gfx_unload_texture(texture);
}

// The flags are cleared before the size checks, so an image that is rejected ends with none
// instead of those of its former pixels. The last check makes sure the buffer holds width * height
// * 4 bytes, which the unchecked reads below depend on.
void EDITOR_IMAGE::analyse_tile_flags() {
    memset(tile_flags, 0, sizeof(tile_flags));
    int tile_w = width / 16, tile_h = height / 16;
    if (!pixels || tile_w != tile_h || tile_w <= 0 || (int64_t)pixels->size() < (int64_t)width * height * 4)
        return;
    const unsigned char *data = pixels->data();
    for (int ty = 0; ty < 16; ty++)
        for (int tx = 0; tx < 16; tx++) {
            bool opaque = true;
            for (int y = 0; y < tile_h && opaque; y++)
                for (int x = 0; x < tile_w; x++) {
                    // Offset of the pixel's alpha byte, with the full image width as row stride.
                    // In a 1024 pixel wide image tiles are 64 pixels, so the first pixel of tile
                    // (1, 0) has its alpha at 64 * 4 + 3 = 259.
                    int64_t at = ((int64_t)(ty * tile_h + y) * width + tx * tile_w + x) * 4 + 3;
                    if (data[at] < 250) {
                        opaque = false;
                        break;
                    }
                }
            if (opaque)
                tile_flags[ty * 16 + tx] = TILEFLAG_OPAQUE;
        }
}

void EDITOR_IMAGE::upload_texture() {
    if (!graphics_enabled)
        return;
    if (texture >= 0)
        gfx_unload_texture(texture);
    // Reset before the pixel test, so an image without pixels ends at -1 and not at the id just
    // released.
    texture = -1;
    if (pixels)
        texture = gfx_load_texture_raw(width, height, IMG_RGBA, pixels->data(), IMG_AUTO, 0);
}

IMAGE_PIXELS editor_decode_png(const char *filename, int *width, int *height) {
    IMAGE_INFO info;
    if (!gfx_load_png(&info, filename))
        return nullptr;
    int64_t count = (int64_t)info.width * info.height;
    // The pixels are copied into a shared buffer, so the decoder's own memory can be freed before
    // returning. The width and height outputs are written on success only.
    auto rgba = std::make_shared<std::vector<unsigned char>>((size_t)count * 4);
    const unsigned char *src = (const unsigned char *)info.data;
    if (info.format == IMG_RGBA) {
        memcpy(rgba->data(), src, (size_t)count * 4);
    } else {
        // Every image the editor holds is RGBA: saving and the tile flags read four bytes a pixel.
        for (int64_t i = 0; i < count; i++) {
            (*rgba)[i * 4 + 0] = src[i * 3 + 0];
            (*rgba)[i * 4 + 1] = src[i * 3 + 1];
            (*rgba)[i * 4 + 2] = src[i * 3 + 2];
            (*rgba)[i * 4 + 3] = 255;
        }
    }
    sys_free(info.data);
    *width = info.width;
    *height = info.height;
    return rgba;
}

// Finds the start after the last separator, then searches backwards for a dot: "maps/a.b.map"
// gives "a.b". The search stops short of the first character, so ".map" stays whole. A long name
// is cut to size - 1 bytes, and out needs room for at least the terminator.
void editor_base_name(const char *path, char *out, int size) {
    int start = 0, end = (int)strlen(path);
    for (int i = 0; path[i]; i++)
        if (path[i] == '/' || path[i] == '\\')
            start = i + 1;
    for (int i = end - 1; i > start; i--)
        if (path[i] == '.') {
            end = i;
            break;
        }
    int length = end - start;
    if (length >= size)
        length = size - 1;
    if (length < 0)
        length = 0;
    memcpy(out, path + start, length);
    out[length] = 0;
}

// ---- envelopes ----

ENVELOPE::ENVELOPE(int channel_count)
    : channels(channel_count < 1   ? 1
               : channel_count > 4 ? 4
                                   : channel_count) {}

// Point times are in milliseconds: a last point at 1500 gives 1.5. Taking the last point as the
// latest relies on the time order that add_point keeps.
float ENVELOPE::end_time() const { return points.size() ? points[points.size() - 1].time / 1000.0f : 0.0f; }

// Takes the extremes over the channels whose bit is set in the mask, so 0x5 looks at channels 0
// and 2. With no points, or no matching channel, the start values remain and top lies below
// bottom.
void ENVELOPE::find_top_bottom(int channel_mask) {
    top = -1000000000.0f;
    bottom = 1000000000.0f;
    for (int i = 0; i < points.size(); i++)
        for (int c = 0; c < channel_count(); c++)
            if (channel_mask & (1 << c)) {
                float v = fixed_to_float(points[i].values[c]);
                top = std::max(top, v);
                bottom = std::min(bottom, v);
            }
}

int ENVELOPE::eval(float time, float result[4]) const {
    envelope_sample(points.data(), points.size(), channel_count(), time, result);
    return channel_count();
}

void ENVELOPE::add_point(int time, int v0, int v1, int v2, int v3) {
    ENVPOINT p = {};
    p.time = time;
    p.curvetype = 1;
    p.values[0] = v0;
    p.values[1] = v1;
    p.values[2] = v2;
    p.values[3] = v3;
    int at = points.size();
    // Walks back past later points only, so a point with an equal time lands after the existing
    // ones: adding 500 to 0, 500, 1000 puts it at index 2.
    while (at > 0 && points[at - 1].time > time)
        at--;
    points.insert(at, p);
    find_top_bottom(0xf);
}

// ---- layers ----

int tiles_size_ok(int64_t width, int64_t height) {
    // The 64-bit product cannot overflow for int sizes. 4096 × 4096 is exactly the limit and
    // passes; 4097 × 4096 does not.
    return width >= 1 && height >= 1 && width * height <= EDITOR_MAX_TILES;
}

LAYER_TILES::LAYER_TILES(int w, int h) {
    type = LAYERTYPE_TILES;
    type_name = "Tiles";
    width = w;
    height = h;
    // A size out of range leaves no tiles while width and height keep the request, so check with
    // tiles_size_ok before constructing.
    tiles.set_size(tiles_size_ok(w, h) ? w * h : 0);
}

LAYER *LAYER_TILES::clone() const { return new LAYER_TILES(*this); }

int LAYER_TILES::tiles_resize(int new_width, int new_height) {
    if (!tiles_size_ok(new_width, new_height))
        return -1;
    // The new array is filled on the side, and the layer's fields change only after the allocation
    // has succeeded. Going from 50 × 50 to 60 × 40 copies 50 tiles in each of 40 rows.
    array<TILE> resized;
    if (resized.try_set_size(new_width * new_height) != 0)
        return -1;
    int copy_w = std::min(width, new_width);
    for (int y = 0; y < std::min(height, new_height); y++)
        memcpy(&resized[y * new_width], &tiles[y * width], sizeof(TILE) * copy_w);
    tiles = resized;
    width = new_width;
    height = new_height;
    return 0;
}

// Numbers tiles as a sheet of 16 columns, matching the layout of tile_flags: the tile at x 3, y 2
// gets index 35. It is meant for a layer at most 16 tiles wide and high, since beyond that indices
// repeat.
void LAYER_TILES::tiles_make_palette() {
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            tiles[y * width + x].index = (uint8_t)(y * 16 + x);
}

void LAYER_TILES::prepare_flags_for_save(const EDITOR_IMAGE *img) {
    for (int i = 0; i < tiles.size(); i++) {
        // The old opaque bit is dropped first, so a tile whose index or image has changed does not
        // keep a stale one.
        tiles[i].flags &= TILEFLAG_FLIP_X | TILEFLAG_FLIP_Y;
        if (img)
            tiles[i].flags |= img->tile_flags[tiles[i].index];
    }
}

LAYER_GAME::LAYER_GAME(int w, int h) : LAYER_TILES(w, h) {
    type_name = "Game";
    game = true;
}

// Needed besides the base class's clone: copying as LAYER_TILES would lose the game type, and
// copy_from casts the clone back to LAYER_GAME.
LAYER *LAYER_GAME::clone() const { return new LAYER_GAME(*this); }

LAYER_QUADS::LAYER_QUADS() {
    type = LAYERTYPE_QUADS;
    type_name = "Quads";
}

LAYER *LAYER_QUADS::clone() const { return new LAYER_QUADS(*this); }

QUAD *LAYER_QUADS::new_quad() {
    QUAD q = {};
    const int corners[4][2] = {{0, 0}, {64, 0}, {0, 64}, {64, 64}};
    for (int i = 0; i < 4; i++) {
        q.points[i].x = corners[i][0] * 1024;
        q.points[i].y = corners[i][1] * 1024;
        q.colors[i] = {255, 255, 255, 255};
        // Bit 0 of the corner number selects the right column and bit 1 the bottom row, in the
        // same order as corners: corner 2 is bottom left and gets (0, 1024).
        q.texcoords[i].x = (i & 1) * 1024;
        q.texcoords[i].y = (i >> 1) * 1024;
    }
    // Point 4 is the pivot, at the middle of the 64 × 64 square.
    q.points[4].x = 32 * 1024;
    q.points[4].y = 32 * 1024;
    q.pos_env = -1;
    q.color_env = -1;
    // Points at the element inside the array, so use it before the array changes again.
    return &quads[quads.add(q)];
}

void LAYER_QUADS::modify_envelope_index(INDEX_MODIFY_FUNC func) {
    for (int i = 0; i < quads.size(); i++) {
        func(&quads[i].pos_env);
        func(&quads[i].color_env);
    }
}

// Measures from the origin to the furthest right and bottom point, pivot included. Points at
// negative coordinates add nothing.
void LAYER_QUADS::get_size(float *w, float *h) const {
    *w = 0;
    *h = 0;
    for (int i = 0; i < quads.size(); i++)
        for (int p = 0; p < 5; p++) {
            *w = std::max(*w, fixed_to_float(quads[i].points[p].x));
            *h = std::max(*h, fixed_to_float(quads[i].points[p].y));
        }
}

// ---- groups ----

void LAYERGROUP::delete_layer(int index) {
    if (index < 0 || index >= layers.size())
        return;
    delete layers[index];
    layers.remove_index(index);
}

// Returns where the layer that was at a now is, so a selection can follow it: b after a swap, a
// when nothing moved.
int LAYERGROUP::swap_layers(int a, int b) {
    if (a < 0 || a >= layers.size() || b < 0 || b >= layers.size() || a == b)
        return a;
    std::swap(layers[a], layers[b]);
    return b;
}

void LAYERGROUP::get_size(float *width, float *height) const {
    *width = 0;
    *height = 0;
    for (int i = 0; i < layers.size(); i++) {
        float w, h;
        layers[i]->get_size(&w, &h);
        *width = std::max(*width, w);
        *height = std::max(*height, h);
    }
}

// ---- map ----

void EDITOR_MAP::clean() {
    groups.delete_all();
    envelopes.delete_all();
    images.delete_all();
    game_layer = nullptr;
    game_group = nullptr;
}

// Expects a map without a game group, as both game pointers are overwritten. The group takes
// ownership of the layer.
void EDITOR_MAP::create_default() {
    LAYERGROUP *group = new_group();
    group->game_group = true;
    sys_str_copy(group->name, "Game", sizeof(group->name));
    game_group = group;
    game_layer = new LAYER_GAME(50, 50);
    game_layer->texture = entities_texture;
    group->add_layer(game_layer);
}

LAYERGROUP *EDITOR_MAP::new_group() {
    LAYERGROUP *group = new LAYERGROUP;
    groups.add(group);
    return group;
}

ENVELOPE *EDITOR_MAP::new_envelope(int channels) {
    ENVELOPE *envelope = new ENVELOPE(channels);
    envelopes.add(envelope);
    return envelope;
}

void EDITOR_MAP::modify_image_index(INDEX_MODIFY_FUNC func) {
    for (int g = 0; g < groups.size(); g++)
        for (int l = 0; l < groups[g]->layers.size(); l++)
            groups[g]->layers[l]->modify_image_index(func);
}

void EDITOR_MAP::modify_envelope_index(INDEX_MODIFY_FUNC func) {
    for (int g = 0; g < groups.size(); g++)
        for (int l = 0; l < groups[g]->layers.size(); l++)
            groups[g]->layers[l]->modify_envelope_index(func);
}

// Ownership moves with the pointers and nothing is copied or destroyed. entities_texture is not
// exchanged; each map keeps its own.
void EDITOR_MAP::swap(EDITOR_MAP &other) {
    std::swap(groups, other.groups);
    std::swap(images, other.images);
    std::swap(envelopes, other.envelopes);
    std::swap(game_layer, other.game_layer);
    std::swap(game_group, other.game_group);
}

// The index callbacks are plain functions, so their parameter travels in module state.
static int index_param;

// Closes the gap left by a removal: with index 2 gone, 2 becomes -1, 5 becomes 4, and 1 and -1
// stay.
static void index_removed(int *index) {
    if (*index == index_param)
        *index = -1;
    else if (*index > index_param)
        (*index)--;
}

static void index_shifted(int *index) {
    if (*index >= 0)
        *index += index_param;
}

void EDITOR_MAP::remove_image(int index) {
    if (index < 0 || index >= images.size())
        return;
    delete images[index];
    images.remove_index(index);
    index_param = index;
    modify_image_index(index_removed);
}

int EDITOR_MAP::append(EDITOR_MAP &other) {
    if ((int64_t)images.size() + other.images.size() > INT_MAX / 2 ||
        (int64_t)envelopes.size() + other.envelopes.size() > INT_MAX / 2 ||
        (int64_t)groups.size() + other.groups.size() > INT_MAX / 2)
        return -1;
    // References are shifted while the layers still belong to other, so this map's own layers are
    // left alone. With 3 images here, other's image 1 becomes 4, and -1 stays -1.
    index_param = images.size();
    other.modify_image_index(index_shifted);
    index_param = envelopes.size();
    other.modify_envelope_index(index_shifted);
    for (int i = 0; i < other.images.size(); i++)
        images.add(other.images[i]);
    // Empties the array without destroying the images, which this map now owns; otherwise the
    // clean at the end would delete them.
    other.images.clear();
    for (int i = 0; i < other.envelopes.size(); i++)
        envelopes.add(other.envelopes[i]);
    other.envelopes.clear();
    for (int i = 0; i < other.groups.size(); i++) {
        if (other.groups[i] == other.game_group)
            continue;
        groups.add(other.groups[i]);
        // The null keeps other's clean from deleting a group that has moved.
        other.groups[i] = nullptr;
    }
    other.clean();   // destroys its game group with the game layer
    return 0;
}

void EDITOR_MAP::delete_group(int index) {
    // The game group is refused because game_group and game_layer point into it.
    if (index < 0 || index >= groups.size() || groups[index] == game_group)
        return;
    delete groups[index];
    groups.remove_index(index);
}

// Indices inside layers are copied unchanged, so they match only if this map's image and envelope
// arrays start out empty. Each copied image keeps texture -1, and destroying it makes no graphics
// call.
void EDITOR_MAP::copy_from(const EDITOR_MAP &other) {
    for (int i = 0; i < other.images.size(); i++) {
        const EDITOR_IMAGE *from = other.images[i];
        EDITOR_IMAGE *image = new EDITOR_IMAGE;
        image->width = from->width;
        image->height = from->height;
        image->format = from->format;
        image->pixels = from->pixels;
        image->external = from->external;
        memcpy(image->name, from->name, sizeof(image->name));
        memcpy(image->tile_flags, from->tile_flags, sizeof(image->tile_flags));
        images.add(image);
    }
    for (int i = 0; i < other.envelopes.size(); i++) {
        ENVELOPE *env = new ENVELOPE(*other.envelopes[i]);
        envelopes.add(env);
    }
    for (int g = 0; g < other.groups.size(); g++) {
        const LAYERGROUP *from = other.groups[g];
        LAYERGROUP *group = new LAYERGROUP;
        group->offset_x = from->offset_x;
        group->offset_y = from->offset_y;
        group->parallax_x = from->parallax_x;
        group->parallax_y = from->parallax_y;
        group->use_clipping = from->use_clipping;
        group->clip_x = from->clip_x;
        group->clip_y = from->clip_y;
        group->clip_w = from->clip_w;
        group->clip_h = from->clip_h;
        memcpy(group->name, from->name, sizeof(group->name));
        group->visible = from->visible;
        group->game_group = from->game_group;
        for (int l = 0; l < from->layers.size(); l++) {
            LAYER *layer = from->layers[l]->clone();
            // The game pointers are carried over by identity, so they end up at this map's clones
            // and not at other's objects.
            if (from->layers[l] == other.game_layer)
                game_layer = (LAYER_GAME *)layer;
            group->add_layer(layer);
        }
        if (from == other.game_group)
            game_group = group;
        groups.add(group);
    }
}
