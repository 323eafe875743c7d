// Any bytes as a map file: every map item reader, used as the game, the renderer and the editor
// use them, returns records and blocks that lie wholly inside the data the reader holds, with
// counts and indices inside their tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/mapitems.h"

#include "map_input.h"

// Opens the input as a datafile and, if that works, walks images, envelope points, envelopes,
// groups and layers in turn. The counts taken first bound these loops and the indices checked
// inside them. Records and blocks go through touch, so a sanitizer sees a bad pointer or size,
// while abort catches wrong counts and indices that no read would reveal. A null record is
// skipped, and all reads come before the datafile is closed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DATAFILE *df = map_input_open("mapitems_fuzz", data, size);
    if (!df)
        return 0;
    int num_images = mapitems_count(df, MAPITEMTYPE_IMAGE);
    int num_envelopes = mapitems_count(df, MAPITEMTYPE_ENVELOPE);
    int num_layers = mapitems_count(df, MAPITEMTYPE_LAYER);
    int num_groups = mapitems_count(df, MAPITEMTYPE_GROUP);
    if (const MAPITEM_VERSION *v = mapitems_version(df))
        touch(v, sizeof(*v));

    for (int i = 0; i < num_images; i++) {
        const MAPITEM_IMAGE *image = mapitems_image(df, i);
        if (!image)
            continue;
        touch(image, sizeof(*image));
        char name[MAPITEMS_MAX_NAME];
        mapitems_image_name(df, image, name, sizeof(name));
        // A result equal to the buffer size means no terminator was found; this must be ruled out
        // before the name is used as a C string.
        if (strnlen(name, sizeof(name)) >= sizeof(name))
            abort();
        storage_is_safe_name(name);
        if (const unsigned char *pixels = mapitems_image_pixels(df, image))
            touch(pixels, (int64_t)image->width * image->height * 4);
    }

    int total;
    // The total is compared with each envelope's count below even when this returns null, so the
    // reader must set it either way.
    if (const ENVPOINT *all = mapitems_envpoints(df, &total))
        touch(all, (int64_t)total * sizeof(ENVPOINT));
    for (int i = 0; i < num_envelopes; i++) {
        const MAPITEM_ENVELOPE *envelope = mapitems_envelope(df, i);
        if (!envelope)
            continue;
        int num;
        const ENVPOINT *points = mapitems_envelope_points(df, envelope, &num);
        if (num < 0 || num > total || (num && !points))
            abort();
        touch(points, (int64_t)num * sizeof(ENVPOINT));
        int channels = mapitems_envelope_channels(envelope);
        if (channels < 0 || channels > 4)
            abort();
    }

    for (int g = 0; g < num_groups; g++) {
        const MAPITEM_GROUP *group = mapitems_group(df, g);
        if (!group)
            continue;
        // Below version 2 only the first 7 ints are read, as the record may end there.
        touch(group, group->version >= 2 ? sizeof(*group) : 7 * sizeof(int));
        int first, count;
        mapitems_group_layers(df, group, &first, &count);
        // With 5 layers, first 3 and count 2 pass, but count 3 aborts; an empty group may have any
        // first that is not negative.
        if (first < 0 || count < 0 || (count && first + count > num_layers))
            abort();
    }

    for (int i = 0; i < num_layers; i++) {
        if (const MAPITEM_LAYER_TILEMAP *tiles = mapitems_tile_layer(df, i)) {
            touch(tiles, sizeof(*tiles));
            mapitems_checked_index(tiles->image, num_images);
            if (TILE *t = mapitems_tiles(df, tiles))
                touch(t, (int64_t)tiles->width * tiles->height * sizeof(TILE));
        } else if (const MAPITEM_LAYER_QUADS *quads = mapitems_quad_layer(df, i)) {
            touch(quads, sizeof(*quads));
            int num;
            QUAD *q = mapitems_quads(df, quads, &num);
            if (num < 0 || (num && !q))
                abort();
            touch(q, (int64_t)num * sizeof(QUAD));
            for (int k = 0; k < num; k++) {
                int env = mapitems_checked_index(q[k].pos_env, num_envelopes);
                // With 3 envelopes the accepted results are -1 to 2, where -1 means no envelope.
                if (env < -1 || env >= num_envelopes)
                    abort();
            }
        } else if (const MAPITEM_LAYER *layer = mapitems_layer(df, i)) {
            touch(layer, sizeof(*layer));
        }
    }
    datafile_close(df);
    return 0;
}
