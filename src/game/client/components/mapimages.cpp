/*
 * Turns a map's image items into textures and notes on their transparency, held in two arrays that
 * share the map's image index. Loading a map drops the previous set, then fills both arrays from
 * PNG files or pixels inside the map. Lookups check against num_textures, which stays 0 until both
 * arrays exist.
 */
#include "game/client/components/mapimages.h"

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/mapitems.h"
#include "game/vmath.h"

MAPIMAGES::~MAPIMAGES() {
    sys_free(textures);
    sys_free(alphas);
}

// Textures go first, as their handles are read from the array freed next. Clearing the pointers
// and the count leaves an empty set that lookups refuse.
void MAPIMAGES::unload() {
    for (int i = 0; i < num_textures; i++)
        gfx_unload_texture(textures[i]);
    sys_free(textures);
    sys_free(alphas);
    textures = nullptr;
    alphas = nullptr;
    num_textures = 0;
}

// The texture of one image item, and what its pixels allow; the invalid texture whenever it cannot
// be had.
static int load_map_image(DATAFILE *df, const MAPITEM_IMAGE *image, MAP_IMAGE_ALPHA *alpha) {
    if (!image)
        return gfx_invalid_texture();
    if (image->external) {
        char name[MAPITEMS_MAX_NAME];
        mapitems_image_name(df, image, name, sizeof(name));
        char path[MAPITEMS_MAX_NAME + 16];
        int len = sys_str_format(path, sizeof(path), "mapres/%s.png", name);
        // The path is built before this check but opened only after it, so a refused name never
        // reaches the file system.
        if (!storage_is_safe_name(name) || len >= (int)sizeof(path) - 1) {
            sys_log("game", "map image name refused");
            return gfx_invalid_texture();
        }
        IMAGE_INFO info;
        if (!gfx_load_png(&info, path))
            return gfx_invalid_texture();
        map_image_alpha_analyse(alpha, info.width, info.height, info.format, info.data);
        int texture = gfx_load_texture_raw(info.width, info.height, info.format, info.data, info.format, 0);
        sys_free(info.data);
        return texture;
    }
    const unsigned char *pixels = mapitems_image_pixels(df, image);
    if (!pixels)
        return gfx_invalid_texture();
    // This and the upload read the map's own block, so it is released only after both.
    map_image_alpha_analyse(alpha, image->width, image->height, IMG_RGBA, pixels);
    int texture = gfx_load_texture_raw(image->width, image->height, IMG_RGBA, pixels, IMG_RGBA, 0);
    datafile_unload_data(df, image->image_data);
    return texture;
}

void MAPIMAGES::map_loaded(DATAFILE *df) {
    unload();
    int count = df ? mapitems_count(df, MAPITEMTYPE_IMAGE) : 0;
    if (count <= 0)
        return;
    textures = (int *)sys_alloc_here(sizeof(int) * (size_t)count);
    alphas = (MAP_IMAGE_ALPHA *)sys_alloc_here(sizeof(MAP_IMAGE_ALPHA) * (size_t)count);
    // One allocation may have succeeded: unload frees it, and with the count still 0 it reads no
    // unset handle.
    if (!textures || !alphas) {
        unload();
        return;
    }
    num_textures = count;
    for (int i = 0; i < count; i++) {
        textures[i] = load_map_image(df, mapitems_image(df, i), &alphas[i]);
        // The checker that stands in for missing art shows whole.
        if (textures[i] == gfx_invalid_texture())
            map_image_alpha_analyse(&alphas[i], 0, 0, IMG_RGBA, nullptr);
    }
}

int MAPIMAGES::map_texture(int index) const { return idx_ok(index, num_textures) ? textures[index] : -1; }

// The pointer leads into the array, so it holds only until the next map load.
const MAP_IMAGE_ALPHA *MAPIMAGES::alpha(int index) const {
    return idx_ok(index, num_textures) ? &alphas[index] : nullptr;
}
