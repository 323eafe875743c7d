/*
 * Turns the raw items and data blocks of a map's datafile into typed records. Item readers find
 * the n-th item of a type and compare its stored size with the record before casting. Block
 * readers take such a record and measure the sizes it claims against the block it points to. Tiles
 * and pixels that do not fit are refused, while layer ranges, quads and envelope points are cut to
 * what exists.
 */
#include "game/mapitems.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/system.h"
#include "engine/datafile.h"

int fixed_from_float(float value) {
    // Truncates before the range checks, because converting a float outside the int range is
    // undefined. 1.5 gives 1536.
    float scaled = std::trunc(value * 1024.0f);
    // Only NaN differs from itself.
    if (!(scaled == scaled))
        return 0;
    // 2147483648 has an exact float value and INT_MAX does not, hence the >= against the power of
    // two.
    if (scaled >= 2147483648.0f)
        return 2147483647;
    if (scaled <= -2147483648.0f)
        return (int)0x80000000u;
    return (int)scaled;
}

int mapitems_count(const DATAFILE *df, int type) {
    int start, num;
    datafile_get_type(df, type, &start, &num);
    return num;
}

// The n-th item of `type`, when it holds at least `size` bytes.
static void *typed_item(DATAFILE *df, int type, int n, int size) {
    int start, num;
    datafile_get_type(df, type, &start, &num);
    // n is checked first, so the size is asked only for an item of this type.
    if (n < 0 || n >= num || datafile_get_item_size(df, start + n) < size)
        return nullptr;
    return datafile_get_item(df, start + n, nullptr, nullptr);
}

const MAPITEM_VERSION *mapitems_version(DATAFILE *df) {
    int start, num;
    datafile_get_type(df, MAPITEMTYPE_VERSION, &start, &num);
    // The version record is recognised by id 0, not by its position among the items of its type.
    for (int i = start; i < start + num; i++) {
        int id;
        void *item = datafile_get_item(df, i, nullptr, &id);
        if (id == 0 && datafile_get_item_size(df, i) >= (int)sizeof(MAPITEM_VERSION))
            return (const MAPITEM_VERSION *)item;
    }
    return nullptr;
}

const MAPITEM_IMAGE *mapitems_image(DATAFILE *df, int n) {
    return (const MAPITEM_IMAGE *)typed_item(df, MAPITEMTYPE_IMAGE, n, sizeof(MAPITEM_IMAGE));
}

const MAPITEM_ENVELOPE *mapitems_envelope(DATAFILE *df, int n) {
    return (const MAPITEM_ENVELOPE *)typed_item(df, MAPITEMTYPE_ENVELOPE, n, sizeof(MAPITEM_ENVELOPE));
}

const MAPITEM_GROUP *mapitems_group(DATAFILE *df, int n) {
    // Version 1 groups end before the clipping fields; callers read those only for version 2.
    const MAPITEM_GROUP *group = (const MAPITEM_GROUP *)typed_item(df, MAPITEMTYPE_GROUP, n, 7 * sizeof(int));
    if (!group)
        return nullptr;
    int start, num;
    datafile_get_type(df, MAPITEMTYPE_GROUP, &start, &num);
    // The first check covered only 28 bytes, enough to read the version. From version 2 on, the
    // clip fields are promised too, so the full 48 bytes must be there.
    if (group->version >= 2 && datafile_get_item_size(df, start + n) < (int)sizeof(MAPITEM_GROUP))
        return nullptr;
    return group;
}

const MAPITEM_LAYER *mapitems_layer(DATAFILE *df, int n) {
    return (const MAPITEM_LAYER *)typed_item(df, MAPITEMTYPE_LAYER, n, sizeof(MAPITEM_LAYER));
}

const MAPITEM_LAYER_TILEMAP *mapitems_tile_layer(DATAFILE *df, int n) {
    // The type sits in the header common to all layers, so it is read through that before the item
    // is checked again against the longer tile record.
    const MAPITEM_LAYER *layer = mapitems_layer(df, n);
    if (!layer || layer->type != LAYERTYPE_TILES)
        return nullptr;
    return (const MAPITEM_LAYER_TILEMAP *)typed_item(df, MAPITEMTYPE_LAYER, n, sizeof(MAPITEM_LAYER_TILEMAP));
}

const MAPITEM_LAYER_QUADS *mapitems_quad_layer(DATAFILE *df, int n) {
    // Same two steps as for tile layers: header and type first, then the size of the full record.
    const MAPITEM_LAYER *layer = mapitems_layer(df, n);
    if (!layer || layer->type != LAYERTYPE_QUADS)
        return nullptr;
    return (const MAPITEM_LAYER_QUADS *)typed_item(df, MAPITEMTYPE_LAYER, n, sizeof(MAPITEM_LAYER_QUADS));
}

// Clamps [start, start + count) to [0, total) in 64 bits; an empty range when it lies outside.
static void clamp_range(int64_t start, int64_t count, int64_t total, int *out_start, int *out_count) {
    // A negative start empties the range instead of being moved up to 0, which would pick entries
    // the record never named.
    if (start < 0 || count <= 0 || start >= total) {
        *out_start = 0;
        *out_count = 0;
        return;
    }
    // Start 3 and count 10 out of 8 give start 3 and count 5. In 64 bits the sum of two ints
    // cannot overflow.
    int64_t end = start + count < total ? start + count : total;
    *out_start = (int)start;
    *out_count = (int)(end - start);
}

void mapitems_group_layers(const DATAFILE *df, const MAPITEM_GROUP *group, int *first, int *count) {
    // The resulting range counts among the layer items, so its numbers can go straight to
    // mapitems_layer.
    clamp_range(group->first_layer, group->layer_count, mapitems_count(df, MAPITEMTYPE_LAYER), first, count);
}

int mapitems_envelope_channels(const MAPITEM_ENVELOPE *envelope) {
    int channels = envelope->channels;
    return channels < 0 ? 0 : channels > MAPITEMS_MAX_CHANNELS ? MAPITEMS_MAX_CHANNELS : channels;
}

// The block `index` when it holds at least `bytes` (computed by the caller in 64 bits).
static void *sized_data(DATAFILE *df, int index, int64_t bytes) {
    int size = datafile_get_data_size(df, index);
    // The size is compared before the data is fetched, so a block that is too short is never
    // requested.
    if (size < 0 || size < bytes)
        return nullptr;
    return datafile_get_data(df, index);
}

TILE *mapitems_tiles(DATAFILE *df, const MAPITEM_LAYER_TILEMAP *layer) {
    // Each side is checked by itself, since two negative sides would multiply to a positive count.
    if (layer->width <= 0 || layer->height <= 0)
        return nullptr;
    // No block holds more than INT_MAX bytes, so a larger tile count can never be backed by data.
    int64_t count = (int64_t)layer->width * layer->height;
    if (count > INT32_MAX / (int64_t)sizeof(TILE))
        return nullptr;
    return (TILE *)sized_data(df, layer->tiles_data, count * (int64_t)sizeof(TILE));
}

QUAD *mapitems_quads(DATAFILE *df, const MAPITEM_LAYER_QUADS *layer, int *num) {
    *num = 0;
    int size = datafile_get_data_size(df, layer->data);
    if (layer->num_quads <= 0 || size < (int)sizeof(QUAD))
        return nullptr;
    int count = layer->num_quads;
    // Ten claimed quads need 1520 bytes; a block of 1000 holds six, so the count becomes 6 and a
    // partial quad at the end is ignored.
    if ((int64_t)count * (int64_t)sizeof(QUAD) > size) {
        count = size / (int)sizeof(QUAD);
        sys_log("mapitems", "quad layer claims %d quads, its data holds %d", layer->num_quads, count);
    }
    QUAD *quads = (QUAD *)datafile_get_data(df, layer->data);
    // The count is set only once the data is there, so a nonzero *num always comes with a valid
    // pointer.
    if (quads)
        *num = count;
    return quads;
}

const unsigned char *mapitems_image_pixels(DATAFILE *df, const MAPITEM_IMAGE *image) {
    // The limit on each side keeps the byte count at 2^30 or less.
    if (image->external || image->width < 1 || image->height < 1 || image->width > MAPITEMS_MAX_IMAGE_SIDE ||
        image->height > MAPITEMS_MAX_IMAGE_SIDE)
        return nullptr;
    return (const unsigned char *)sized_data(df, image->image_data,
                                             (int64_t)image->width * image->height * 4);
}

int mapitems_image_name(DATAFILE *df, const MAPITEM_IMAGE *image, char *name, int size) {
    if (size <= 0)
        return -1;
    // Set before anything can fail, so that every later error leaves an empty string.
    name[0] = 0;
    int block = datafile_get_data_size(df, image->image_name);
    const char *text = (const char *)datafile_get_data(df, image->image_name);
    if (!text || block <= 0)
        return -1;
    // The terminating zero is the file's promise, not ours to trust.
    int limit = block < size - 1 ? block : size - 1;
    if (limit > MAPITEMS_MAX_NAME - 1)
        limit = MAPITEMS_MAX_NAME - 1;
    // Looks for the zero only within the limit. If there is none, the name is cut: a block of 200
    // bytes without a zero, copied into a buffer of 64, yields 63 characters.
    const char *zero = (const char *)memchr(text, 0, limit);
    int length = zero ? (int)(zero - text) : limit;
    memcpy(name, text, length);
    name[length] = 0;
    return 0;
}

const ENVPOINT *mapitems_envpoints(DATAFILE *df, int *total) {
    *total = 0;
    int start, num;
    datafile_get_type(df, MAPITEMTYPE_ENVPOINTS, &start, &num);
    if (num <= 0)
        return nullptr;
    // Only the first item of this type is used. Its size alone gives the number of points, rounded
    // down: 100 bytes hold 4.
    int size = datafile_get_item_size(df, start);
    if (size < (int)sizeof(ENVPOINT))
        return nullptr;
    *total = size / (int)sizeof(ENVPOINT);
    return (const ENVPOINT *)datafile_get_item(df, start, nullptr, nullptr);
}

const ENVPOINT *mapitems_envelope_points(DATAFILE *df, const MAPITEM_ENVELOPE *envelope, int *num) {
    int total;
    const ENVPOINT *points = mapitems_envpoints(df, &total);
    int first;
    // With no points item total is 0, so the range comes out empty and the null pointer is never
    // offset.
    clamp_range(envelope->start_point, envelope->num_points, total, &first, num);
    return *num ? points + first : nullptr;
}
