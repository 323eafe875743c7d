// pindrel-map: the map maker's first diagnostic.
//
//   pindrel-map info FILE     prints the checksum, items, groups, layers, images and envelopes;
//                             exits 1 with one line per structural fault on standard error.
//   pindrel-map sample FILE   writes a small map with every kind of item (for tests and seeds).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/cmdline.h"
#include "base/system.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/mapitems.h"

// One command runs per process: main picks info or sample, and both reach the map through the
// datafile and mapitems helpers. The info path works upwards from raw items and data blocks to
// images, envelopes, groups and layers, printing to standard output as it goes. It hands each
// problem to fault and carries on, so one run can report several, and the shared counter settles
// the exit status at the end. The sample path builds the same structures in memory, stores data
// blocks before the items that hold their indexes, and has to finish the writer last. The path
// kept here must be set before the first call to fault.
static const char *map_path;
// Starts at zero and is never reset, so a second info call in the same process would inherit the
// first one's count.
static int faults;

static void fault(const char *format, ...) SYS_PRINTF(1, 2);
// Returns to the caller, which decides whether to skip the broken item or go on. Text beyond 511
// characters is cut by vsnprintf, so a long name read from the map cannot overrun the buffer.
static void fault(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fprintf(stderr, "pindrel-map: %s: %s\n", map_path, text);
    faults++;
}

static int info(const char *path) {
    map_path = path;
    DATAFILE *df = datafile_open(path);
    if (!df) {
        // The reader's reason already names the file.
        fprintf(stderr, "pindrel-map: %s\n", datafile_last_error());
        return 1;
    }
    printf("map: %s\n", path);
    printf("checksum: %08x\n", datafile_crc(path));
    printf("format: version %d, %d items, %d data blocks\n", datafile_version(df), datafile_num_items(df),
           datafile_num_data(df));

    // Item types in file order, with their counts.
    printf("items:");
    // Holds the type of the previous item; -1 means none yet, which also suppresses the first
    // comma. Only neighbours are compared, so the listing relies on items of one type lying
    // together: types 0, 0, 4, 4, 4 print as "type 0 x2, type 4 x3".
    int last_type = -1;
    for (int i = 0; i < datafile_num_items(df); i++) {
        int type, id;
        datafile_get_item(df, i, &type, &id);
        if (type == last_type)
            continue;
        int start, num;
        datafile_get_type(df, type, &start, &num);
        printf("%s type %d x%d", last_type < 0 ? "" : ",", type, num);
        last_type = type;
    }
    printf("\n");

    // Tries every block, including those that no item refers to, and releases each before loading
    // the next. The image and layer checks below fetch the blocks they need again.
    for (int i = 0; i < datafile_num_data(df); i++) {
        if (!datafile_get_data(df, i))
            fault("data block %d does not load (%s)", i, datafile_last_error());
        datafile_unload_data(df, i);
    }

    const MAPITEM_VERSION *version = mapitems_version(df);
    if (!version)
        fault("no version item");
    else
        printf("map version: %d\n", version->version);

    // Counted up front because layers are checked against the image and envelope counts, and
    // groups report the layer count.
    int num_images = mapitems_count(df, MAPITEMTYPE_IMAGE);
    int num_envelopes = mapitems_count(df, MAPITEMTYPE_ENVELOPE);
    int num_layers = mapitems_count(df, MAPITEMTYPE_LAYER);
    int num_groups = mapitems_count(df, MAPITEMTYPE_GROUP);

    printf("images: %d\n", num_images);
    for (int i = 0; i < num_images; i++) {
        const MAPITEM_IMAGE *image = mapitems_image(df, i);
        if (!image) {
            fault("image %d: item too short", i);
            continue;
        }
        char name[MAPITEMS_MAX_NAME];
        if (mapitems_image_name(df, image, name, sizeof(name)) != 0)
            fault("image %d: no name", i);
        printf("  image %d: \"%s\" %dx%d %s\n", i, name, image->width, image->height,
               image->external ? "external" : "embedded");
        // An external image is found by a name that comes from the map itself, so the name has to
        // pass as a plain file name. Embedded images skip this and are checked for pixels instead.
        if (image->external && !storage_is_safe_name(name))
            fault("image %d: external name \"%s\" is not a safe file name", i, name);
        if (!image->external && !mapitems_image_pixels(df, image))
            fault("image %d: pixels missing or shorter than %dx%d", i, image->width, image->height);
        datafile_unload_data(df, image->image_name);
        // An external image may carry -1 here, as the one written by sample does, so this call
        // must accept an index that names no block.
        datafile_unload_data(df, image->image_data);
    }

    int total_points;
    mapitems_envpoints(df, &total_points);
    printf("envelopes: %d (%d points)\n", num_envelopes, total_points);
    for (int i = 0; i < num_envelopes; i++) {
        const MAPITEM_ENVELOPE *envelope = mapitems_envelope(df, i);
        if (!envelope) {
            fault("envelope %d: item too short", i);
            continue;
        }
        int num;
        mapitems_envelope_points(df, envelope, &num);
        printf("  envelope %d: %d channels, points %d+%d\n", i, envelope->channels, envelope->start_point,
               envelope->num_points);
        if (envelope->channels < 1 || envelope->channels > MAPITEMS_MAX_CHANNELS)
            fault("envelope %d: %d channels", i, envelope->channels);
        // The helper reports how many points it could really supply; a difference from the claimed
        // number means the range does not fit. With 3 points stored, 0+3 passes and 2+3 is a
        // fault.
        if (num != envelope->num_points)
            fault("envelope %d: points %d+%d outside the %d stored", i, envelope->start_point,
                  envelope->num_points, total_points);
    }

    printf("groups: %d\n", num_groups);
    int game_layers = 0;
    // One past the highest layer claimed so far. In the sample map, group 0 has layers 0+1 and
    // moves this to 1, then group 1 has 1+2 and moves it to 3; a further group starting at 2 would
    // be a fault. Layers left out between groups are not reported.
    int next_layer = 0;   // layers are numbered in group order
    for (int g = 0; g < num_groups; g++) {
        const MAPITEM_GROUP *group = mapitems_group(df, g);
        if (!group) {
            fault("group %d: item too short", g);
            continue;
        }
        int first, count;
        mapitems_group_layers(df, group, &first, &count);
        printf("  group %d: version %d, layers %d+%d, offset %d,%d, parallax %d,%d", g, group->version,
               group->first_layer, group->layer_count, group->offset_x, group->offset_y, group->parallax_x,
               group->parallax_y);
        // The version is tested first so that the clip fields of older groups are not consulted.
        if (group->version >= 2 && group->use_clipping)
            printf(", clip %d,%d %dx%d", group->clip_x, group->clip_y, group->clip_w, group->clip_h);
        printf("\n");
        if (count != group->layer_count)
            fault("group %d: layers %d+%d outside the %d layers", g, group->first_layer, group->layer_count,
                  num_layers);
        if (count > 0 && first < next_layer)
            fault("group %d: layers %d+%d reach back into an earlier group's layers", g, first, count);
        // Moves forward only. A faulty group that reaches back must not lower the mark, or later
        // overlaps would go unnoticed.
        if (count > 0 && first + count > next_layer)
            next_layer = first + count;
    }

    printf("layers: %d\n", num_layers);
    for (int i = 0; i < num_layers; i++) {
        // Read first through the common layer header, whose type then decides which fuller view of
        // the same item is fetched and length-checked again.
        const MAPITEM_LAYER *layer = mapitems_layer(df, i);
        if (!layer) {
            fault("layer %d: item too short", i);
            continue;
        }
        if (layer->type == LAYERTYPE_TILES) {
            const MAPITEM_LAYER_TILEMAP *tiles = mapitems_tile_layer(df, i);
            if (!tiles) {
                fault("layer %d: tile layer item too short", i);
                // Skips the game layer count as well, so a truncated game layer also leads to the
                // count fault at the end.
                continue;
            }
            int game = tiles->flags & TILESLAYERFLAG_GAME;
            game_layers += game != 0;
            printf("  layer %d: tiles %dx%d, image %d%s\n", i, tiles->width, tiles->height, tiles->image,
                   game ? ", game" : "");
            if (!mapitems_tiles(df, tiles))
                fault("layer %d: tiles missing or shorter than %dx%d", i, tiles->width, tiles->height);
            // -1 means no image and is allowed; any other value must be an existing index. With 2
            // images, 0 and 1 pass and 2 is a fault. Envelope references follow the same rule.
            if (tiles->image != -1 && mapitems_checked_index(tiles->image, num_images) < 0)
                fault("layer %d: image %d does not exist", i, tiles->image);
            if (tiles->color_env != -1 && mapitems_checked_index(tiles->color_env, num_envelopes) < 0)
                fault("layer %d: envelope %d does not exist", i, tiles->color_env);
            datafile_unload_data(df, tiles->tiles_data);
        } else if (layer->type == LAYERTYPE_QUADS) {
            const MAPITEM_LAYER_QUADS *quads = mapitems_quad_layer(df, i);
            if (!quads) {
                fault("layer %d: quad layer item too short", i);
                continue;
            }
            int num;
            const QUAD *q = mapitems_quads(df, quads, &num);
            printf("  layer %d: quads %d, image %d\n", i, quads->num_quads, quads->image);
            if (num != quads->num_quads)
                fault("layer %d: %d quads claimed, %d stored", i, quads->num_quads, num);
            if (quads->image != -1 && mapitems_checked_index(quads->image, num_images) < 0)
                fault("layer %d: image %d does not exist", i, quads->image);
            // Runs to the number actually stored, not the number claimed, and not at all when
            // there is no quad data.
            for (int k = 0; q && k < num; k++) {
                if (q[k].pos_env != -1 && mapitems_checked_index(q[k].pos_env, num_envelopes) < 0)
                    fault("layer %d quad %d: position envelope %d does not exist", i, k, q[k].pos_env);
                if (q[k].color_env != -1 && mapitems_checked_index(q[k].color_env, num_envelopes) < 0)
                    fault("layer %d quad %d: colour envelope %d does not exist", i, k, q[k].color_env);
            }
            datafile_unload_data(df, quads->data);
        } else {
            // Not counted as a fault, so a map with unfamiliar layer types can still exit with 0.
            printf("  layer %d: type %d (unknown, skipped by readers)\n", i, layer->type);
        }
    }
    if (game_layers != 1)
        fault("%d game layers, a map needs exactly one", game_layers);

    datafile_close(df);
    // Reduced to 0 or 1 because Unix-like systems keep only the low eight bits of an exit status:
    // a raw count of 256 would look like success.
    return faults ? 1 : 0;
}

static int sample(const char *path) {
    DATAFILE_WRITER *w = datafile_writer_create(path);
    if (!w) {
        fprintf(stderr, "pindrel-map: %s\n", datafile_last_error());
        return 1;
    }
    MAPITEM_VERSION version = {MAPITEM_VERSION_CURRENT};
    datafile_add_item(w, MAPITEMTYPE_VERSION, 0, sizeof(version), &version);

    // One embedded 32x32 image and one external one.
    static unsigned char pixels[32 * 32 * 4];
    // The first byte wraps at 256 (pixel 37 gives 259, stored as 3), while the second climbs from
    // 0 to exactly 255 at pixel 1023.
    for (int i = 0; i < 32 * 32; i++) {
        pixels[i * 4 + 0] = (unsigned char)(i * 7);
        pixels[i * 4 + 1] = (unsigned char)(i >> 2);
        pixels[i * 4 + 2] = 128;
        pixels[i * 4 + 3] = 255;
    }
    // Braced initialisers run left to right, so the name block is added before the pixel block.
    // The length 7 is six letters plus the terminator.
    MAPITEM_IMAGE image = {MAPITEM_IMAGE_VERSION,
                           32,
                           32,
                           0,
                           datafile_add_data(w, 7, "bricks"),
                           datafile_add_data(w, sizeof(pixels), pixels)};
    datafile_add_item(w, MAPITEMTYPE_IMAGE, 0, sizeof(image), &image);
    MAPITEM_IMAGE external = {MAPITEM_IMAGE_VERSION, 1024, 1024, 1, datafile_add_data(w, 6, "grass"), -1};
    datafile_add_item(w, MAPITEMTYPE_IMAGE, 1, sizeof(external), &external);

    // A background group with one quad layer, and the game group with a tile layer and the game layer.
    QUAD quad = {};
    int corners[4][2] = {{0, 0}, {64, 0}, {0, 64}, {64, 64}};
    // Corners go row by row, not round the edge. Corner 64 becomes 65536 as a point and 1024 as a
    // texture coordinate.
    for (int c = 0; c < 4; c++) {
        quad.points[c] = {corners[c][0] * 1024, corners[c][1] * 1024};
        quad.colors[c] = {255, 255, 255, 255};
        quad.texcoords[c] = {corners[c][0] * 16, corners[c][1] * 16};
    }
    quad.points[4] = {32 * 1024, 32 * 1024};
    // Refers to the envelope added further down, which must therefore keep index 0. The second
    // quad uses -1, so the sample covers quads with and without one.
    quad.pos_env = 0;
    quad.color_env = -1;
    QUAD quads[2] = {quad, quad};
    quads[1].pos_env = -1;
    // The quads go through the swapping call, unlike the names and pixels, because they hold
    // integers wider than a byte.
    MAPITEM_LAYER_QUADS quad_layer = {{0, LAYERTYPE_QUADS, 0},
                                      MAPITEM_QUADS_VERSION,
                                      2,
                                      datafile_add_data_swapped(w, sizeof(quads), quads),
                                      1};
    datafile_add_item(w, MAPITEMTYPE_LAYER, 0, sizeof(quad_layer), &quad_layer);

    enum { W = 40, H = 24 };
    static TILE tiles[W * H];
    // Sets index 1 along the left, right and bottom edges and leaves the top open: 86 of the 960
    // tiles.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            tiles[y * W + x].index = (y == H - 1 || x == 0 || x == W - 1) ? 1 : 0;
    MAPITEM_LAYER_TILEMAP game = {{0, LAYERTYPE_TILES, 0},
                                  MAPITEM_TILEMAP_VERSION,
                                  W,
                                  H,
                                  TILESLAYERFLAG_GAME,
                                  {255, 255, 255, 255},
                                  -1,
                                  0,
                                  -1,
                                  datafile_add_data(w, sizeof(tiles), tiles)};
    // The copy keeps the data index, so both layers share one tile block. It is written as layer
    // 1, ahead of the game layer.
    MAPITEM_LAYER_TILEMAP decoration = game;
    decoration.flags = 0;
    decoration.image = 0;
    datafile_add_item(w, MAPITEMTYPE_LAYER, 1, sizeof(decoration), &decoration);
    datafile_add_item(w, MAPITEMTYPE_LAYER, 2, sizeof(game), &game);

    // The layer ranges 0+1 and 1+2 must match the layer numbers used above. The second group clips
    // to 1280x768, the full tile area at 32 per tile.
    MAPITEM_GROUP background = {MAPITEM_GROUP_VERSION, 0, 0, 50, 50, 0, 1, 0, 0, 0, 0, 0};
    MAPITEM_GROUP main_group = {MAPITEM_GROUP_VERSION, 0, 0, 100, 100, 1, 2, 1, 0, 0, W * 32, H * 32};
    datafile_add_item(w, MAPITEMTYPE_GROUP, 0, sizeof(background), &background);
    datafile_add_item(w, MAPITEMTYPE_GROUP, 1, sizeof(main_group), &main_group);

    // The first value goes out to 32768 and back to 0, so the envelope ends where it began. The
    // points form one item, and an envelope selects its share by start and count.
    ENVPOINT points[3] = {{0, 1, {0, 0, 0, 0}}, {1000, 1, {32 * 1024, 0, 0, 0}}, {2000, 1, {0, 0, 0, 0}}};
    MAPITEM_ENVELOPE envelope = {MAPITEM_ENVELOPE_VERSION, 3, 0, 3, -1};
    datafile_add_item(w, MAPITEMTYPE_ENVELOPE, 0, sizeof(envelope), &envelope);
    datafile_add_item(w, MAPITEMTYPE_ENVPOINTS, 0, sizeof(points), points);

    if (datafile_finish(w) != 0) {
        fprintf(stderr, "pindrel-map: %s\n", datafile_last_error());
        return 1;
    }
    return 0;
}

static const CMDLINE_USAGE usage = {
    "pindrel-map",
    "info FILE\nsample FILE",
    "Check a Pindrel map file, or write a small sample map.",
    "  info FILE    print the checksum, items, groups, layers, images and envelopes;\n"
    "               exit 1 with one line per structural fault on standard error\n"
    "  sample FILE  write a small map with every kind of item",
    nullptr,
    0};

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    // A negative status means carry on with the commands; anything else is already the exit
    // status.
    if (status >= 0)
        return status;
    // Exactly one file is required. A missing or extra argument falls through to the usage error
    // and status 2, distinct from the 1 of a faulty map.
    if (argc == 3 && strcmp(argv[1], "info") == 0)
        return info(argv[2]);
    if (argc == 3 && strcmp(argv[1], "sample") == 0)
        return sample(argv[2]);
    cmdline_usage_error(&usage);
    return 2;
}
