/*
 * Reads map files into an EDITOR_MAP and writes them back. A load fills a temporary map, which is
 * swapped in or appended after the whole file has been read, so an unreadable file leaves the
 * caller's map as it was. Within a load, images come before layers, since layer image indices are
 * checked against the image list. A save writes a staging file while logging what it hands over,
 * reads that file back, compares it with the log and renames it over the target as the last step.
 * Failures return -1 with a message in MAP_IO_RESULT.
 */
#include "game/editor/map_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/editor/editor_map.h"

static int failed(MAP_IO_RESULT *result, const char *format, ...) SYS_PRINTF(2, 3);
// Stores the message in result, logs it and returns -1, so a caller can fail in one return
// statement. vsnprintf cuts a message that is too long for the buffer and still terminates it.
static int failed(MAP_IO_RESULT *result, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(result->error, sizeof(result->error), format, args);
    va_end(args);
    sys_log("editor", "%s", result->error);
    return -1;
}

// ---- loading ----

// A legacy map (no version item): tile maps, images and entities of the first file format.
enum { LEGACY_TILEMAP = 32770, LEGACY_IMAGE = 32769 };

// Laid directly over the item's bytes in the file, so the order and number of the fields are part
// of the format: 8 ints, 32 bytes. The data field is the number of a data block, and main is
// nonzero for the tile map that sets the size of the game layer.
struct LEGACY_TILEMAP_ITEM {
    int image, width, height, unused[3], data, main;
};

// Also laid over file bytes: 3 ints, 12 bytes. The data field names the block with the pixels, 4
// bytes each.
struct LEGACY_IMAGE_ITEM {
    int width, height, data;
};

// The n-th item of `type` when it holds at least `size` bytes; null otherwise.
static const int *sized_item(DATAFILE *df, int type, int n, int size) {
    int start, num;
    datafile_get_type(df, type, &start, &num);
    // n counts within the type, while the item functions want a position in the whole file, hence
    // start + n. A longer item is accepted; a shorter one would let callers read past its end
    // through the struct.
    if (n < 0 || n >= num || datafile_get_item_size(df, start + n) < size)
        return nullptr;
    return (const int *)datafile_get_item(df, start + n, nullptr, nullptr);
}

// Starts from the default map, adds the tile maps to its first group, then reads the images, and
// finally sizes the game layer and places the entities on it. The entities must come last because
// their positions are checked against the final size of that layer.
static int load_legacy(EDITOR_MAP *map, DATAFILE *df, const char *path, MAP_IO_RESULT *result) {
    map->create_default();
    LAYERGROUP *group = map->groups[0];
    int main_w = 0, main_h = 0;
    for (int i = 0; i < mapitems_count(df, LEGACY_TILEMAP); i++) {
        const LEGACY_TILEMAP_ITEM *item =
            (const LEGACY_TILEMAP_ITEM *)sized_item(df, LEGACY_TILEMAP, i, sizeof(LEGACY_TILEMAP_ITEM));
        if (!item)
            return failed(result, "failed to load '%s': legacy tile map %d is short", path, i);
        if (!tiles_size_ok(item->width, item->height))
            return failed(result, "failed to load '%s': legacy tile map %d has size %dx%d", path, i,
                          item->width, item->height);
        // Each tile takes two bytes, index then flags, so a 100 x 50 map has 5000 tiles and needs
        // a block of at least 10000 bytes.
        int64_t count = (int64_t)item->width * item->height;
        int block = datafile_get_data_size(df, item->data);
        const unsigned char *data = (const unsigned char *)datafile_get_data(df, item->data);
        if (!data || block < count * 2)
            return failed(result, "failed to load '%s': legacy tile map %d has no tiles", path, i);
        // Allocated after the last check of this item, so no error return can lose the layer
        // before the group has it.
        LAYER_TILES *layer = new LAYER_TILES(item->width, item->height);
        // Moves the game layer to the end of the group, so that the main tile map added below
        // comes right after it: game, A, B becomes A, B, game, main. If the game layer is not in
        // the group, at stays on the last position and nothing moves.
        if (item->main) {
            int at = group->layers.size() - 1;
            for (int l = 0; l < group->layers.size(); l++)
                if (group->layers[l] == map->game_layer)
                    at = l;
            // swap_layers gives back the layer's new position, which is what moves this loop
            // forward.
            while (at < group->layers.size() - 1)
                at = group->swap_layers(at, at + 1);
            // When several tile maps are marked main, the last one decides the size.
            main_w = item->width;
            main_h = item->height;
        }
        group->add_layer(layer);
        for (int64_t t = 0; t < count; t++) {
            layer->tiles[(int)t].index = data[t * 2];
            layer->tiles[(int)t].flags = data[t * 2 + 1];
        }
        // Stored unchecked for now, because the images are not read yet; the loop after the images
        // corrects it.
        layer->image = item->image;
        datafile_unload_data(df, item->data);
    }
    for (int i = 0; i < mapitems_count(df, LEGACY_IMAGE); i++) {
        const LEGACY_IMAGE_ITEM *item =
            (const LEGACY_IMAGE_ITEM *)sized_item(df, LEGACY_IMAGE, i, sizeof(LEGACY_IMAGE_ITEM));
        if (!item || item->width < 1 || item->height < 1 || item->width > MAPITEMS_MAX_IMAGE_SIDE ||
            item->height > MAPITEMS_MAX_IMAGE_SIDE)
            return failed(result, "failed to load '%s': legacy image %d is broken", path, i);
        // Both sides are limited by the check above, and the product is made in 64 bits before it
        // is compared with the block size.
        int64_t bytes = (int64_t)item->width * item->height * 4;
        const unsigned char *data = (const unsigned char *)datafile_get_data(df, item->data);
        if (!data || datafile_get_data_size(df, item->data) < bytes)
            return failed(result, "failed to load '%s': legacy image %d has no pixels", path, i);
        EDITOR_IMAGE *img = new EDITOR_IMAGE;
        map->images.add(img);
        img->width = item->width;
        img->height = item->height;
        // The pixels are copied, so the image does not depend on the block, which is unloaded
        // below.
        img->pixels = std::make_shared<std::vector<unsigned char>>(data, data + bytes);
        img->upload_texture();
        datafile_unload_data(df, item->data);
    }
    // The number of images is known now, so each tile layer's index can be checked against it,
    // including those of the layers that came with the default map.
    for (int g = 0; g < map->groups.size(); g++)
        for (int l = 0; l < map->groups[g]->layers.size(); l++) {
            LAYER *layer = map->groups[g]->layers[l];
            if (layer->type == LAYERTYPE_TILES)
                ((LAYER_TILES *)layer)->image =
                    mapitems_checked_index(((LAYER_TILES *)layer)->image, map->images.size());
        }

    // Without a main tile map the default game layer stays: a 0 x 0 one is no playable map.
    if (main_w > 0 && map->game_layer->tiles_resize(main_w, main_h) != 0)
        return failed(result, "failed to load '%s': out of memory", path);
    LAYER_GAME *game = map->game_layer;
    // Items of type 2 carry a third int that selects what is placed, so they need 12 bytes; the
    // other types need 8.
    for (int type = 1; type <= 6; type++) {
        int fields = type == 2 ? 3 : 2;
        for (int i = 0; i < mapitems_count(df, type); i++) {
            const int *item = sized_item(df, type, i, fields * 4);
            if (!item)
                return failed(result, "failed to load '%s': legacy entity item %d of type %d is short", path,
                              i, type);
            // Zero means that nothing is placed. A type 2 item whose third field matches no case
            // keeps it and is passed over without an error.
            int number = 0;
            // Indexed by item type. Entry 2 is 0 because that type is resolved by the switch, and
            // entry 0 is not reached as types start at 1.
            static const int numbers[7] = {0, 1, 0, 2, 3, 4, 5};
            if (type == 2) {
                switch (item[2]) {
                case 0x10002:
                    number = 8;
                    break;
                case 0x10003:
                    number = 9;
                    break;
                case 0x40001:
                    number = 10;
                    break;
                case 0x30001:
                    number = 6;
                    break;
                case 0x20001:
                    number = 7;
                    break;
                }
            } else {
                number = numbers[type];
            }
            // World positions become tiles of 32 units: 100, 40 is tile 3, 1.
            int tx = item[0] / 32, ty = item[1] / 32;
            // The sign is tested on the raw position, because -5 / 32 is 0 in C++ and would land
            // in the first column. Numbers 1 to 10 become tile indices 192 to 201, and a later
            // entity on the same tile replaces an earlier one.
            if (number && item[0] >= 0 && item[1] >= 0 && tx < game->width && ty < game->height)
                game->tiles[ty * game->width + tx].index = (uint8_t)(number + 191);
        }
    }
    return 0;
}

// Adds one image for each image item, even when an external file is not found, because layers
// refer to images by their position in this list.
static int load_images(EDITOR_MAP *map, DATAFILE *df, const char *path, int decode_external,
                       MAP_IO_RESULT *result) {
    for (int i = 0; i < mapitems_count(df, MAPITEMTYPE_IMAGE); i++) {
        const MAPITEM_IMAGE *item = mapitems_image(df, i);
        if (!item)
            return failed(result, "failed to load '%s': image %d is short", path, i);
        EDITOR_IMAGE *img = new EDITOR_IMAGE;
        map->images.add(img);
        img->external = item->external != 0;
        mapitems_image_name(df, item, img->name, sizeof(img->name));
        // The name has been copied into the image, so its block can go.
        datafile_unload_data(df, item->image_name);
        if (img->external) {
            // Sizes of a missing file stay as the item says, so a save writes them back unchanged.
            img->width = item->width;
            img->height = item->height;
            char file[EDITOR_MAX_NAME + 16];
            // Without decoding, an external image keeps its name and size but has no pixels or
            // texture.
            if (!decode_external)
                continue;
            // The name comes from the map file and is about to become part of a path, so it is
            // checked before the lookup. A refused name does not fail the load; the image stays in
            // the list without pixels.
            if (!storage_is_safe_name(img->name)) {
                sys_log("editor", "image %d: name '%s' is not looked up", i, img->name);
                continue;
            }
            sys_str_format(file, sizeof(file), "mapres/%s.png", img->name);
            int w, h;
            IMAGE_PIXELS pixels = editor_decode_png(file, &w, &h);
            // The size found in the decoded file replaces the one in the item, so width and height
            // match the pixels. When decoding fails, the item's size remains.
            if (pixels) {
                img->pixels = pixels;
                img->width = w;
                img->height = h;
                img->upload_texture();
            }
        } else {
            const unsigned char *data = mapitems_image_pixels(df, item);
            // Unlike an external image, an embedded one has no other source for its pixels, so
            // missing data fails the load.
            if (!data)
                return failed(result, "failed to load '%s': image %d (%dx%d) has no pixels", path, i,
                              item->width, item->height);
            img->width = item->width;
            img->height = item->height;
            // The cast makes the whole product a size_t, so large images do not overflow int. The
            // copy must be made before the block is unloaded.
            img->pixels = std::make_shared<std::vector<unsigned char>>(data, data + (size_t)item->width *
                                                                                        item->height * 4);
            img->upload_texture();
            datafile_unload_data(df, item->image_data);
        }
    }
    return 0;
}

// Rebuilds the groups with their layers. It needs the images to be loaded already, while the
// envelopes are still unread, so envelope references are checked against the item count in the
// file.
static int load_groups(EDITOR_MAP *map, DATAFILE *df, const char *path, MAP_IO_RESULT *result) {
    int bad_envelopes = 0;
    for (int g = 0; g < mapitems_count(df, MAPITEMTYPE_GROUP); g++) {
        const MAPITEM_GROUP *item = mapitems_group(df, g);
        if (!item)
            return failed(result, "failed to load '%s': group %d is short", path, g);
        // A group of another version is left out together with its layers, and the load goes on.
        if (item->version < 1 || item->version > 2)
            continue;
        LAYERGROUP *group = map->new_group();
        group->offset_x = item->offset_x;
        group->offset_y = item->offset_y;
        group->parallax_x = item->parallax_x;
        group->parallax_y = item->parallax_y;
        // The clipping fields are read from version 2 on; a version 1 group keeps the values
        // new_group gave it.
        if (item->version >= 2) {
            group->use_clipping = item->use_clipping;
            group->clip_x = item->clip_x;
            group->clip_y = item->clip_y;
            group->clip_w = item->clip_w;
            group->clip_h = item->clip_h;
        }
        int first, count;
        // Layers are numbered across the whole file and a group names a range of them: first 3
        // with count 2 means layers 3 and 4.
        mapitems_group_layers(df, item, &first, &count);
        for (int l = first; l < first + count; l++) {
            const MAPITEM_LAYER *layer_item = mapitems_layer(df, l);
            if (!layer_item)
                continue;
            // Stays null for a layer type that is neither tiles nor quads; such a layer is skipped
            // below.
            LAYER *layer = nullptr;
            if (layer_item->type == LAYERTYPE_TILES) {
                const MAPITEM_LAYER_TILEMAP *tm = mapitems_tile_layer(df, l);
                if (!tm)
                    return failed(result, "failed to load '%s': tile layer %d is short", path, l);
                // Checked before the size is used to allocate the layer or to look up its tiles.
                if (!tiles_size_ok(tm->width, tm->height))
                    return failed(result, "failed to load '%s': tile layer %d has size %dx%d", path, l,
                                  tm->width, tm->height);
                TILE *tiles = mapitems_tiles(df, tm);
                if (!tiles)
                    return failed(result, "failed to load '%s': tile layer %d has no tiles", path, l);
                LAYER_TILES *t;
                if (tm->flags & TILESLAYERFLAG_GAME) {
                    LAYER_GAME *game = new LAYER_GAME(tm->width, tm->height);
                    // The caller's texture, copied into the temporary map by editor_map_load or
                    // editor_map_append before parsing starts.
                    game->texture = map->entities_texture;
                    // Several flagged layers: the last one is the map's game layer, as in the game.
                    map->game_layer = game;
                    // Recorded together with game_layer so the two stay a pair; the name and the
                    // game_group marks are set from it after all groups are read.
                    map->game_group = group;
                    t = game;
                } else {
                    t = new LAYER_TILES(tm->width, tm->height);
                }
                // The check needs the final number of images, which is why load_images runs first.
                t->image = mapitems_checked_index(tm->image, map->images.size());
                // The skip counts are the game's own, recomputed at its load; the editor draws
                // every tile, since painting would make stored counts wrong.
                TILE *out = t->tiles.data();
                for (int i = 0, n = t->tiles.size(); i < n; i++) {
                    out[i] = tiles[i];
                    out[i].empty_run = 0;
                }
                datafile_unload_data(df, tm->tiles_data);
                // Game layers of this version store entities without the offset of 191 used in the
                // editor: 1 becomes 192, while 0 must remain an empty tile. load_legacy applies
                // the same offset.
                if (t->game && tm->version == (1 << 16) + 60)
                    for (int i = 0; i < t->tiles.size(); i++)
                        if (t->tiles[i].index)
                            t->tiles[i].index = (uint8_t)(t->tiles[i].index + 191);
                layer = t;
            } else if (layer_item->type == LAYERTYPE_QUADS) {
                const MAPITEM_LAYER_QUADS *qm = mapitems_quad_layer(df, l);
                if (!qm)
                    return failed(result, "failed to load '%s': quad layer %d is short", path, l);
                // A negative count would turn into a huge size in the memcpy below.
                if (qm->num_quads < 0)
                    return failed(result, "failed to load '%s': quad layer %d has %d quads", path, l,
                                  qm->num_quads);
                const QUAD *quads = nullptr;
                if (qm->num_quads > 0) {
                    int size = datafile_get_data_size(df, qm->data);
                    quads = (const QUAD *)datafile_get_data(df, qm->data);
                    // The byte count is computed in 64 bits, so a large num_quads cannot wrap
                    // around and pass as small. The test comes before the layer is allocated, so a
                    // failure leaves nothing behind.
                    if (!quads || size < 0 || (int64_t)qm->num_quads * (int64_t)sizeof(QUAD) > size)
                        return failed(result, "failed to load '%s': quad layer %d has no data for %d quads",
                                      path, l, qm->num_quads);
                }
                LAYER_QUADS *q = new LAYER_QUADS;
                layer = q;
                q->image = mapitems_checked_index(qm->image, map->images.size());
                // A layer without quads is kept here with an empty list, although write_map leaves
                // it out of a saved file.
                if (quads) {
                    q->quads.set_size(qm->num_quads);
                    memcpy(q->quads.data(), quads, sizeof(QUAD) * (size_t)qm->num_quads);
                    datafile_unload_data(df, qm->data);
                }
                // load_envelopes later creates one envelope for each of these items, so this count
                // equals the length of the list the quads will refer to.
                int num_envelopes = mapitems_count(df, MAPITEMTYPE_ENVELOPE);
                for (int i = 0; i < q->quads.size(); i++) {
                    QUAD &quad = q->quads[i];
                    // Counted before the two lines below overwrite the values. With 3 envelopes, a
                    // reference to 5 counts as bad and becomes none, while -1 already means none
                    // and is not counted.
                    bad_envelopes +=
                        (quad.pos_env != -1 && mapitems_checked_index(quad.pos_env, num_envelopes) < 0) +
                        (quad.color_env != -1 && mapitems_checked_index(quad.color_env, num_envelopes) < 0);
                    quad.pos_env = mapitems_checked_index(quad.pos_env, num_envelopes);
                    quad.color_env = mapitems_checked_index(quad.color_env, num_envelopes);
                }
            }
            if (!layer)
                continue;
            layer->flags = layer_item->flags;
            group->add_layer(layer);
        }
    }
    // One line for the whole map, since a broken file can hold a great many such quads.
    if (bad_envelopes)
        sys_log("editor", "'%s': %d quad envelope references out of range are read as none", path,
                bad_envelopes);
    if (map->game_group)
        sys_str_copy(map->game_group->name, "Game", sizeof(map->game_group->name));
    // Done after the loop because a later flagged layer can move the game group; just the final
    // one ends up marked.
    for (int g = 0; g < map->groups.size(); g++)
        map->groups[g]->game_group = map->groups[g] == map->game_group;
    return 0;
}

static void load_envelopes(EDITOR_MAP *map, DATAFILE *df) {
    for (int e = 0; e < mapitems_count(df, MAPITEMTYPE_ENVELOPE); e++) {
        const MAPITEM_ENVELOPE *item = mapitems_envelope(df, e);
        // A short envelope item still takes its place: quads refer to envelopes by position.
        ENVELOPE *env = map->new_envelope(item ? item->channels : 1);
        if (!item)
            continue;
        int num;
        const ENVPOINT *points = mapitems_envelope_points(df, item, &num);
        // Sized even when there are no points, so the envelope's list matches the item.
        env->points.set_size(num);
        // memcpy needs valid pointers even for zero bytes, and an empty envelope may have none to
        // give.
        if (num)
            memcpy(env->points.data(), points, sizeof(ENVPOINT) * (size_t)num);
    }
}

// Chooses the reader by the version item: without one the file is read as a legacy map, and any
// version but the current one is refused.
static int parse(EDITOR_MAP *map, DATAFILE *df, const char *path, int decode_external,
                 MAP_IO_RESULT *result) {
    const MAPITEM_VERSION *version = mapitems_version(df);
    if (!version)
        return load_legacy(map, df, path, result);
    if (version->version != MAPITEM_VERSION_CURRENT)
        return failed(result, "failed to load '%s': map version %d is not supported", path, version->version);
    // The order matters, as load_groups checks against the loaded images. The message is already
    // in result when either of them fails.
    if (load_images(map, df, path, decode_external, result) != 0 || load_groups(map, df, path, result) != 0)
        return -1;
    load_envelopes(map, df);
    // A current map must bring its own game layer, because no default map was created for it as in
    // load_legacy.
    if (!map->game_layer)
        return failed(result, "failed to load '%s': the map has no game layer", path);
    return 0;
}

// Clears the old error, opens the file, parses it into built and closes it whatever the outcome.
// On failure built may be half filled, so callers must discard it.
static int load_into(EDITOR_MAP *built, const char *path, int decode_external, MAP_IO_RESULT *result) {
    result->error[0] = 0;
    DATAFILE *df = datafile_open(path);
    if (!df)
        return failed(result, "failed to load '%s': %s", path, datafile_last_error());
    int status = parse(built, df, path, decode_external, result);
    // Closing is possible here because tiles, quads, points and pixels were copied into the map
    // during parsing.
    datafile_close(df);
    return status;
}

// Replaces the map's content with the file's. The entities texture has to be passed on before
// parsing, since the game layer takes it when it is created.
int editor_map_load(EDITOR_MAP *map, const char *path, int decode_external, MAP_IO_RESULT *result) {
    EDITOR_MAP built;
    built.entities_texture = map->entities_texture;
    if (load_into(&built, path, decode_external, result) != 0)
        return -1;
    // Reached after a complete load. The former content is now in built and goes away with it at
    // the end of the function.
    map->swap(built);
    return 0;
}

// Loads the file as a separate map first and then merges it, so a parse error does not touch the
// map being edited. The merge itself can still be refused.
int editor_map_append(EDITOR_MAP *map, const char *path, int decode_external, MAP_IO_RESULT *result) {
    EDITOR_MAP other;
    other.entities_texture = map->entities_texture;
    if (load_into(&other, path, decode_external, result) != 0)
        return -1;
    if (map->append(other) != 0)
        return failed(result, "failed to append '%s': too many images, envelopes or groups", path);
    return 0;
}

// ---- saving ----

// What a save handed to the writer: items by copy, blocks by the address of the map's own bytes
// (they stay put while the save runs). The file read back must hold exactly this.
struct SAVE_LOG {
    DATAFILE_WRITER *writer;
    // The bytes are copied because write_map builds its items in local variables that are gone
    // when verify runs.
    struct ITEM {
        int type, id;
        std::vector<unsigned char> bytes;
    };
    std::vector<ITEM> items;
    // Address and size, in the order written. verify relies on the position in this list being the
    // number of the block in the file.
    std::vector<std::pair<const void *, int>> blocks;
};

// Writes an item and records it in one step. Items must go through here, since verify compares the
// total count and would reject a file holding one that was not logged.
static void log_item(SAVE_LOG *log, int type, int id, int size, const void *data) {
    datafile_add_item(log->writer, type, id, size, data);
    const unsigned char *p = (const unsigned char *)data;
    log->items.push_back({type, id, std::vector<unsigned char>(p, p + size)});
}

// Returns the block number that items store to refer to the data. The bytes at data must neither
// move nor change until verify has run.
static int log_data(SAVE_LOG *log, int size, const void *data) {
    log->blocks.push_back({data, size});
    return datafile_add_data(log->writer, size, data);
}

// "" when the file holds every item and block of the log unchanged, else what differs.
static const char *verify(DATAFILE *df, const SAVE_LOG &log) {
    // The totals are compared first, because the loops below go through the log and would not
    // notice something extra in the file.
    if (datafile_num_items(df) != (int)log.items.size() || datafile_num_data(df) != (int)log.blocks.size())
        return "the written file has other items than were written";
    for (const SAVE_LOG::ITEM &item : log.items) {
        // The lookup by type and id gives a pointer, but the size is asked for by position, so the
        // loop searches for the position whose data is that pointer.
        const void *got = datafile_find_item(df, item.type, item.id);
        int start, num, index = -1;
        datafile_get_type(df, item.type, &start, &num);
        for (int i = start; i < start + num && got; i++)
            if (datafile_get_item(df, i, nullptr, nullptr) == got)
                index = i;
        // The missing item is tested first, so the size is not requested with index still at -1.
        if (!got || datafile_get_item_size(df, index) != (int)item.bytes.size() ||
            (item.bytes.size() && memcmp(got, item.bytes.data(), item.bytes.size()) != 0))
            return "an item reads back different";
    }
    for (size_t i = 0; i < log.blocks.size(); i++) {
        int size = log.blocks[i].second;
        const void *got = datafile_get_data(df, (int)i);
        if (!got || datafile_get_data_size(df, (int)i) != size ||
            (size && memcmp(got, log.blocks[i].first, size) != 0))
            return "a data block reads back different";
        // Unloaded after each comparison, so the blocks of a large map are not all held in memory
        // together.
        datafile_unload_data(df, (int)i);
    }
    return "";
}

// Works in two passes: the images are analysed first, then each tile layer prepares its flags with
// the image it uses.
void editor_map_prepare_flags(EDITOR_MAP *map) {
    for (int i = 0; i < map->images.size(); i++)
        map->images[i]->analyse_tile_flags();
    for (int g = 0; g < map->groups.size(); g++)
        for (int l = 0; l < map->groups[g]->layers.size(); l++) {
            LAYER *layer = map->groups[g]->layers[l];
            if (layer->type != LAYERTYPE_TILES)
                continue;
            LAYER_TILES *t = (LAYER_TILES *)layer;
            // A layer without a valid image gets null, so prepare_flags_for_save has to handle
            // that case.
            t->prepare_flags_for_save(t->image >= 0 && t->image < map->images.size() ? map->images[t->image]
                                                                                     : nullptr);
        }
}

// Turns the map into items and data blocks, all through log_item and log_data. A block is written
// before the item that names it, because the item stores the block's number. Returns -1 when the
// envelope points are too large.
static int write_map(EDITOR_MAP *map, SAVE_LOG *w) {
    // Must come before any tile block is written: blocks are logged by address, so a later change
    // to the tiles would make verify report a difference.
    editor_map_prepare_flags(map);
    MAPITEM_VERSION version = {MAPITEM_VERSION_CURRENT};
    log_item(w, MAPITEMTYPE_VERSION, 0, sizeof(version), &version);

    for (int i = 0; i < map->images.size(); i++) {
        EDITOR_IMAGE *img = map->images[i];
        MAPITEM_IMAGE item = {};
        item.version = MAPITEM_IMAGE_VERSION;
        item.width = img->width;
        item.height = img->height;
        // Without pixels an image can only be written by name.
        item.external = img->external || !img->pixels;
        // The length includes the terminating zero, so a name of 3 letters takes 4 bytes.
        item.image_name = log_data(w, (int)strlen(img->name) + 1, img->name);
        // Stays -1 for an external image, which has no pixel block.
        item.image_data = -1;
        if (!item.external)
            item.image_data = log_data(w, img->width * img->height * 4, img->pixels->data());
        log_item(w, MAPITEMTYPE_IMAGE, i, sizeof(item), &item);
    }

    // Numbers the layers across all groups. If the first group writes 3 layers and the second 2,
    // their items hold first 0, count 3 and first 3, count 2, the ranges load_groups reads back.
    int layer_count = 0;
    for (int g = 0; g < map->groups.size(); g++) {
        LAYERGROUP *group = map->groups[g];
        MAPITEM_GROUP gitem = {};
        gitem.version = MAPITEM_GROUP_VERSION;
        gitem.parallax_x = group->parallax_x;
        gitem.parallax_y = group->parallax_y;
        gitem.offset_x = group->offset_x;
        gitem.offset_y = group->offset_y;
        gitem.use_clipping = group->use_clipping;
        gitem.clip_x = group->clip_x;
        gitem.clip_y = group->clip_y;
        gitem.clip_w = group->clip_w;
        gitem.clip_h = group->clip_h;
        gitem.first_layer = layer_count;
        for (int l = 0; l < group->layers.size(); l++) {
            LAYER *layer = group->layers[l];
            if (layer->type == LAYERTYPE_TILES) {
                LAYER_TILES *t = (LAYER_TILES *)layer;
                MAPITEM_LAYER_TILEMAP item = {};
                item.layer.version = 0;
                item.layer.type = LAYERTYPE_TILES;
                item.layer.flags = layer->flags;
                item.version = MAPITEM_TILEMAP_VERSION;
                item.width = t->width;
                item.height = t->height;
                // This flag is what makes load_groups create a LAYER_GAME for the layer again.
                item.flags = t->game ? TILESLAYERFLAG_GAME : 0;
                item.color = {255, 255, 255, 255};
                item.color_env = -1;
                item.image = mapitems_checked_index(t->image, map->images.size());
                item.tiles_data = log_data(w, (int)sizeof(TILE) * t->tiles.size(), t->tiles.data());
                log_item(w, MAPITEMTYPE_LAYER, layer_count++, sizeof(item), &item);
            } else if (layer->type == LAYERTYPE_QUADS) {
                LAYER_QUADS *q = (LAYER_QUADS *)layer;
                // An empty quad layer is not written. layer_count is not advanced for it, so the
                // numbering has no gap and the group's count stays right.
                if (q->quads.size() == 0)
                    continue;
                MAPITEM_LAYER_QUADS item = {};
                item.layer.version = 0;
                item.layer.type = LAYERTYPE_QUADS;
                item.layer.flags = layer->flags;
                item.version = MAPITEM_QUADS_VERSION;
                item.num_quads = q->quads.size();
                item.data = log_data(w, (int)sizeof(QUAD) * q->quads.size(), q->quads.data());
                item.image = mapitems_checked_index(q->image, map->images.size());
                log_item(w, MAPITEMTYPE_LAYER, layer_count++, sizeof(item), &item);
            }
        }
        // The group item follows its layers because the count is known only now, after empty quad
        // layers have been left out.
        gitem.layer_count = layer_count - gitem.first_layer;
        log_item(w, MAPITEMTYPE_GROUP, g, sizeof(gitem), &gitem);
    }

    int point_count = 0;
    for (int e = 0; e < map->envelopes.size(); e++) {
        MAPITEM_ENVELOPE item = {};
        item.version = MAPITEM_ENVELOPE_VERSION;
        item.channels = map->envelopes[e]->channels;
        // The points of all envelopes share one list, and each envelope stores where its part
        // begins: with 4 and 2 points the starts are 0 and 4.
        item.start_point = point_count;
        item.num_points = map->envelopes[e]->points.size();
        item.name = -1;
        point_count += item.num_points;
        log_item(w, MAPITEMTYPE_ENVELOPE, e, sizeof(item), &item);
    }
    // Joined in the same order as in the loop above; another order would make the start positions
    // point into the wrong envelope.
    std::vector<ENVPOINT> points;
    for (int e = 0; e < map->envelopes.size(); e++) {
        const ENVELOPE *env = map->envelopes[e];
        points.insert(points.end(), env->points.data(), env->points.data() + env->points.size());
    }
    // The size is checked in 64 bits before it is narrowed to int. A map without any points gets
    // no points item, and a list over the limit ends the save with -1.
    if (!points.empty() && (int64_t)points.size() * (int64_t)sizeof(ENVPOINT) <= DATAFILE_MAX_DATA_SIZE)
        log_item(w, MAPITEMTYPE_ENVPOINTS, 0, (int)(points.size() * sizeof(ENVPOINT)), points.data());
    else if (!points.empty())
        return -1;
    return 0;
}

// Saves by way of a staging file beside the target. Until the final rename the file at path is
// untouched, so a failure at an earlier step leaves the previous save in place.
int editor_map_save(EDITOR_MAP *map, const char *path, MAP_IO_RESULT *result) {
    result->error[0] = 0;
    sys_log("editor", "saving to '%s'...", path);
    char staging[1100];
    // A result that fills the buffer is treated as cut off, since a shortened name could refer to
    // some other file.
    if (sys_str_format(staging, sizeof(staging), "%s.new", path) >= (int)sizeof(staging) - 1)
        return failed(result, "failed to save '%s': path too long", path);

    // The staging file is complete and renamed into place by the writer, or missing.
    SAVE_LOG log;
    log.writer = datafile_writer_create(staging);
    if (!log.writer)
        return failed(result, "failed to save '%s': %s", path, datafile_last_error());
    // The writer still has to be finished when the map does not fit. That can put a staging file
    // on disk, so it is deleted afterwards.
    if (write_map(map, &log) != 0) {
        datafile_finish(log.writer);
        sys_file_delete(staging);
        return failed(result, "failed to save '%s': the envelope points do not fit in a map file", path);
    }
    if (datafile_finish(log.writer) != 0)
        return failed(result, "failed to save '%s': %s", path, datafile_last_error());

    // Read what reached the disk back and compare it with what was written before it replaces
    // anything.
    SYS_FILE file = sys_file_open(staging, FILE_READ);
    DATAFILE *df = file ? datafile_open_file(file, staging) : nullptr;
    // The text comes from verify or, when the file could not be opened again, from the data file
    // code. An empty text means that the file matched.
    const char *problem = df ? verify(df, log) : datafile_last_error();
    // Closed before the rename or delete below, as Windows normally refuses both for an open file.
    // The text in problem stays usable because verify returns string literals.
    if (df)
        datafile_close(df);
    if (problem[0]) {
        sys_file_delete(staging);
        return failed(result, "failed to save '%s': %s", path, problem);
    }
    // The step that makes the new map visible under its real name. If it fails, the staging file
    // is removed and the save is reported as failed.
    if (sys_file_rename(staging, path) != 0) {
        sys_file_delete(staging);
        return failed(result, "failed to save '%s': cannot replace the file", path);
    }
    sys_log("editor", "done");
    return 0;
}
