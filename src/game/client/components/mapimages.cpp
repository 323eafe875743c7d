#include "game/client/components/mapimages.h"

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/mapitems.h"
#include "game/vmath.h"

MAPIMAGES::~MAPIMAGES() { sys_free(textures); }

void MAPIMAGES::unload() {
    for (int i = 0; i < num_textures; i++)
        gfx_unload_texture(textures[i]);
    sys_free(textures);
    textures = nullptr;
    num_textures = 0;
}

// The texture of one image item; the invalid texture whenever it cannot be had.
static int load_map_image(DATAFILE *df, const MAPITEM_IMAGE *image) {
    if (!image)
        return gfx_invalid_texture();
    if (image->external) {
        char name[MAPITEMS_MAX_NAME];
        mapitems_image_name(df, image, name, sizeof(name));
        char path[MAPITEMS_MAX_NAME + 16];
        int len = sys_str_format(path, sizeof(path), "mapres/%s.png", name);
        if (!storage_is_safe_name(name) || len >= (int)sizeof(path) - 1) {
            sys_log("game", "map image name refused");
            return gfx_invalid_texture();
        }
        return gfx_load_texture(path, IMG_AUTO, 0);
    }
    const unsigned char *pixels = mapitems_image_pixels(df, image);
    if (!pixels)
        return gfx_invalid_texture();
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
    if (!textures)
        return;
    num_textures = count;
    for (int i = 0; i < count; i++)
        textures[i] = load_map_image(df, mapitems_image(df, i));
}

int MAPIMAGES::map_texture(int index) const { return idx_ok(index, num_textures) ? textures[index] : -1; }
