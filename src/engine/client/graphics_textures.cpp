/*
 * Keeps the texture table, whose slot numbers are the handles callers hold. Free slots form a list
 * through next: loads and screen copies take its head, unloading puts a slot back in front, and
 * gfx_textures_reset has to build the list before the first load. A PNG is decoded, perhaps ahead
 * of time by a prefetch worker, and then goes through gfx_load_texture_raw like pixels made in
 * memory. Loads that fail there return the invalid texture's handle, which can be drawn with.
 * Uploads and releases bump gfx.texture_changes, by which a recording can tell that its textures
 * are out of date.
 */
#include "engine/client/graphics.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdint>
#include <cstring>

#include "base/system.h"
#include "engine/client/graphics_internal.h"
#include "engine/client/image.h"
#include "engine/client/prefetch.h"
#include "engine/client/client_config.h"
#include "engine/config.h"
#include "engine/storage.h"

namespace {

int bytes_per_pixel(int format) { return format == IMG_RGB ? 3 : format == IMG_ALPHA ? 1 : 4; }

// Integer halving for low texture quality: each channel the floor of its 2×2 average.
unsigned char *halve_rgba(const unsigned char *src, int width, int height) {
    // An odd last column or row is dropped: a width of 17 gives 8, read from columns 0 to 15,
    // while the source rows still step by 17.
    int w = width / 2, h = height / 2;
    unsigned char *dst = (unsigned char *)sys_alloc_here((size_t)w * h * 4);
    if (!dst)
        return nullptr;
    for (int y = 0; y < h; y++) {
        const unsigned char *row0 = src + (size_t)(2 * y) * width * 4;
        const unsigned char *row1 = row0 + (size_t)width * 4;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) {
                // Rounds down: 255, 255, 0 and 0 sum to 510 and give 127.
                int sum = row0[8 * x + c] + row0[8 * x + 4 + c] + row1[8 * x + c] + row1[8 * x + 4 + c];
                dst[((size_t)y * w + x) * 4 + c] = (unsigned char)(sum / 4);
            }
    }
    return dst;
}

// Only RGBA is scanned, up to the first alpha below 255. RGB has no alpha to look at, and an
// alpha-only image counts as not opaque whatever it holds.
int opaque_pixels(int width, int height, int format, const void *data) {
    if (format == IMG_RGB)
        return 1;
    if (format == IMG_ALPHA)
        return 0;
    const unsigned char *p = (const unsigned char *)data;
    for (size_t i = 3, end = (size_t)width * height * 4; i < end; i += 4)
        if (p[i] != 0xff)
            return 0;
    return 1;
}

// The range is checked before the slot is read, so -1 and other stray numbers are simply invalid.
// A freed handle is invalid only until its slot is taken again.
int valid_handle(int handle) { return handle >= 0 && handle < GFX_MAX_TEXTURES && gfx.textures[handle].used; }

// The first free slot, now used; the caller has checked there is one.
int take_slot() {
    int slot = gfx.first_free_texture;
    gfx.first_free_texture = gfx.textures[slot].next;
    GFX_TEXTURE_SLOT &t = gfx.textures[slot];
    t.next = -1;
    t.used = 1;
    t.screen_copy = 0;
    // No power of two is 0, so the first screen copy into this slot is sure to allocate its
    // storage.
    t.width = t.height = 0;
    return slot;
}

// The smallest power of two not below n: 800 gives 1024, 1024 stays, 1 gives 1. n may be at most
// 2^30, beyond which the doubling leaves int.
int next_power_of_two(int n) {
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

}   // namespace

void gfx_textures_load_invalid() {
    static const unsigned char red[4] = {0xff, 0, 0, 0xff}, green[4] = {0, 0xff, 0, 0xff},
                               blue[4] = {0, 0, 0xff, 0xff}, yellow[4] = {0xff, 0xff, 0, 0xff};
    unsigned char pixels[4 * 4 * 4];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const unsigned char *c = y < 2 ? (x < 2 ? red : green) : (x < 2 ? blue : yellow);
            memcpy(pixels + (y * 4 + x) * 4, c, 4);
        }
    // Lets this one load past the dbg_stress check, which turns every other one away.
    gfx.loading_invalid = 1;
    // Should the load fail, it returns this value, so the handle is then 0 and not one from before
    // a reset.
    gfx.invalid_texture = 0;
    gfx.invalid_texture = gfx_load_texture_raw(4, 4, IMG_RGBA, pixels, IMG_RGBA, TEXLOAD_NORESAMPLE);
    gfx.loading_invalid = 0;
}

void gfx_textures_reset() {
    for (int i = 0; i < GFX_MAX_TEXTURES; i++) {
        gfx.textures[i].next = i + 1;
        gfx.textures[i].used = 0;
        gfx.textures[i].memsize = 0;
        gfx.textures[i].tex = 0;
        gfx.textures[i].opaque = 0;
        gfx.textures[i].screen_copy = 0;
        gfx.textures[i].width = gfx.textures[i].height = 0;
    }
    // The loop gave the last slot an index past the table; a negative one is what the loaders take
    // for a full table.
    gfx.textures[GFX_MAX_TEXTURES - 1].next = -1;
    gfx.first_free_texture = 0;
    gfx.memory_usage = 0;
    gfx.texture_changes++;
}

// Needs the GL context, so gfx_shutdown calls it before deleting that. The names go first because
// the reset zeroes them.
void gfx_textures_release_all() {
    for (int i = 0; i < GFX_MAX_TEXTURES; i++)
        if (gfx.textures[i].used && gfx.textures[i].tex && !gfx.null_mode)
            glDeleteTextures(1, &gfx.textures[i].tex);
    gfx_textures_reset();
}

// The gauge is 64 bits wide; beyond INT32_MAX the answer stays at that limit instead of wrapping
// negative.
int gfx_memory_usage() { return gfx.memory_usage > INT32_MAX ? INT32_MAX : (int)gfx.memory_usage; }

// ---- textures ----

int gfx_load_texture_raw(int width, int height, int format, const void *data, int store_format, int flags) {
    // The checks that can refuse a load all come before take_slot, so a refusal leaves the free
    // list and the gauge as they were.
    if (width <= 0 || height <= 0 || width > GFX_MAX_IMAGE_SIZE || height > GFX_MAX_IMAGE_SIZE || !data) {
        sys_log("gfx", "invalid texture size %dx%d", width, height);
        return gfx.invalid_texture;
    }
    if (config.dbg_stress && !gfx.loading_invalid)
        return gfx.invalid_texture;
    if (gfx.first_free_texture < 0) {
        sys_log("gfx", "texture table full");
        return gfx.invalid_texture;
    }
    int slot = take_slot();
    gfx.texture_changes++;

    unsigned char *halved = nullptr;
    // Both sides must be at least 17, and only RGBA is halved. If the halving runs out of memory,
    // the full-size image is uploaded.
    if (!(flags & TEXLOAD_NORESAMPLE) && client_config.gfx_texture_quality == 0 && width > 16 &&
        height > 16 && format == IMG_RGBA) {
        halved = halve_rgba((const unsigned char *)data, width, height);
        if (halved) {
            width /= 2;
            height /= 2;
            data = halved;
        }
    }

    if (!gfx.null_mode) {
        GLenum source = format == IMG_RGB ? GL_RGB : format == IMG_ALPHA ? GL_ALPHA : GL_RGBA;
        GLint internal;
        if (client_config.gfx_texture_compression)
            internal = store_format == IMG_RGB     ? GL_COMPRESSED_RGB
                       : store_format == IMG_ALPHA ? GL_COMPRESSED_ALPHA
                                                   : GL_COMPRESSED_RGBA;
        else
            internal = store_format == IMG_RGB ? GL_RGB : store_format == IMG_ALPHA ? GL_ALPHA : GL_RGBA;
        glGenTextures(1, &gfx.textures[slot].tex);
        glBindTexture(GL_TEXTURE_2D, gfx.textures[slot].tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        // Rows are read without padding, since gfx_init sets GL_UNPACK_ALIGNMENT to 1: an RGB row
        // 5 wide is 15 bytes. GLU also scales sizes that are not powers of two.
        gluBuild2DMipmaps(GL_TEXTURE_2D, internal, width, height, source, GL_UNSIGNED_BYTE, data);
    }

    int bpp = bytes_per_pixel(store_format == IMG_RGB || store_format == IMG_ALPHA ? store_format : IMG_RGBA);
    int64_t size = (int64_t)width * height * bpp;
    // Adds the smaller mipmap levels until a side is 2 or less. 16x16 RGBA counts 1024 + 256 + 64
    // + 16 = 1360 bytes. This is an estimate, blind to compression and to GLU's scaling.
    for (int w = width, h = height; w > 2 && h > 2;) {
        w >>= 1;
        h >>= 1;
        size += (int64_t)w * h * bpp;
    }
    gfx.textures[slot].memsize = (int)size;
    // Storing as RGB drops the alpha, so such a texture is opaque even when its source was not.
    gfx.textures[slot].opaque = opaque_pixels(width, height, format, data) || store_format == IMG_RGB;
    gfx.memory_usage += size;
    sys_free(halved);
    return slot;
}

// A name under three characters means no texture: the -1 makes gfx_texture_set turn texturing off,
// where a file that fails to load shows the invalid texture.
int gfx_load_texture(const char *filename, int store_format, int flags) {
    if (strlen(filename) < 3)
        return -1;
    IMAGE_INFO image;
    if (!gfx_load_png(&image, filename))
        return gfx.invalid_texture;
    if (store_format == IMG_AUTO)
        store_format = image.format;
    int handle =
        gfx_load_texture_raw(image.width, image.height, image.format, image.data, store_format, flags);
    sys_free(image.data);
    return handle;
}

int gfx_invalid_texture() { return gfx.invalid_texture; }

// Pass the handle of the last call to reuse its texture; any handle that is not a live screen copy
// gets a new slot. When the table is full it returns -1 and leaves u_max and v_max unset. An
// 800x600 screen takes a 1024x1024 texture, with u_max 0.78125 and v_max 0.5859375.
int gfx_texture_from_screen(int handle, float *u_max, float *v_max) {
    int w, h;
    gfx_drawable_size(&w, &h);
    if (!valid_handle(handle) || !gfx.textures[handle].screen_copy) {
        if (gfx.first_free_texture < 0) {
            sys_log("gfx", "texture table full");
            return -1;
        }
        handle = take_slot();
        gfx.textures[handle].screen_copy = 1;
        gfx.textures[handle].opaque = 1;
        if (!gfx.null_mode)
            glGenTextures(1, &gfx.textures[handle].tex);
    }
    GFX_TEXTURE_SLOT &t = gfx.textures[handle];
    // Powers of two, which every OpenGL takes; the screen fills the lower left corner.
    int tw = next_power_of_two(w > 0 ? w : 1), th = next_power_of_two(h > 0 ? h : 1);
    *u_max = (float)w / (float)tw;
    *v_max = (float)h / (float)th;
    if (gfx.null_mode)
        return handle;
    glBindTexture(GL_TEXTURE_2D, t.tex);
    // Storage is replaced only when the rounded size changes: going from 800x600 to 1000x700 keeps
    // 1024x1024. The gauge moves by the difference, a fresh slot's memsize being 0.
    if (t.width != tw || t.height != th) {
        gfx.memory_usage += (int64_t)tw * th * 4 - t.memsize;
        t.memsize = tw * th * 4;
        t.width = tw;
        t.height = th;
        // With level 0 as the last one, the texture is complete without mipmaps; otherwise a
        // mipmapping filter, GL's default, could not sample it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    // Puts back the texture gfx_texture_set chose, or later draws would sample the screen copy.
    if (gfx.state.texture)
        glBindTexture(GL_TEXTURE_2D, gfx.state.texture);
    return handle;
}

// An invalid handle counts as opaque because it is drawn untextured and adds no alpha of its own.
int gfx_texture_opaque(int handle) { return !valid_handle(handle) || gfx.textures[handle].opaque; }

// The invalid texture stays, as every failed load shares its handle; callers can thus unload
// whatever a load gave them. Unloading a free slot does nothing, which keeps it from entering the
// free list twice.
int gfx_unload_texture(int handle) {
    if (handle == gfx.invalid_texture || !valid_handle(handle))
        return 0;
    GFX_TEXTURE_SLOT &slot = gfx.textures[handle];
    if (!gfx.null_mode && slot.tex)
        glDeleteTextures(1, &slot.tex);
    slot.tex = 0;
    slot.used = 0;
    gfx.texture_changes++;
    slot.next = gfx.first_free_texture;
    gfx.first_free_texture = handle;
    gfx.memory_usage -= slot.memsize;
    slot.memsize = 0;
    return 0;
}

namespace {

// Safe on a prefetch worker: storage and the decoder share nothing between threads.
int read_png_file(const char *filename, void *out) {
    IMAGE_INFO *image = (IMAGE_INFO *)out;
    SYS_FILE file = storage_open(filename, FILE_READ);
    if (!file) {
        sys_log("game/png", "failed to open file. filename='%s'", filename);
        return 0;
    }
    int ok = image_read_png(image, file, IMG_AUTO, nullptr);
    sys_file_close(file);
    if (!ok)
        sys_log("game/png", "invalid format. filename='%s'", filename);
    return ok;
}

void free_png_pixels(void *out) { sys_free(((IMAGE_INFO *)out)->data); }

}   // namespace

// A negative answer means the prefetcher has no result, so the file is read here. A 0 is a
// prefetched read that failed and is not tried again. On success the caller frees image->data.
int gfx_load_png(IMAGE_INFO *image, const char *filename) {
    int ok = prefetch_take(filename, read_png_file, image);
    return ok >= 0 ? ok : read_png_file(filename, image);
}

void gfx_prefetch_png(const char *filename) {
    prefetch_add(filename, read_png_file, free_png_pixels, (int)sizeof(IMAGE_INFO));
}

int gfx_decode_png(IMAGE_INFO *image, const void *data, int size, const char *name) {
    // The size is tested before the cast, which would turn a negative one into a huge length.
    int ok = size > 0 && image_decode_png(image, data, (size_t)size, IMG_AUTO, nullptr);
    if (!ok)
        sys_log("game/png", "invalid format. filename='%s'", name);
    return ok;
}

// Returns 0 on success, unlike the PNG readers above, which return 0 on failure. The pixels are
// four bytes each, top row first.
int gfx_save_png(const char *filename, int width, int height, const void *rgba) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return -1;
    char path[STORAGE_MAX_PATH];
    if (!storage_user_path(filename, path, sizeof(path)))
        return -1;
    IMAGE_INFO image = {width, height, IMG_RGBA, (void *)rgba};
    return image_save_png(path, &image, nullptr);
}

void gfx_texture_set(int handle) {
    sys_assert(gfx.drawing == GFX_DRAW_NONE, "called gfx_texture_set within begin");
    gfx.stats.texture_binds++;
    // The state is recorded in null mode too, before the return that skips GL. An invalid handle
    // becomes texture 0, untextured.
    gfx.state.texture = valid_handle(handle) ? gfx.textures[handle].tex : 0;
    gfx.state.screen_copy = valid_handle(handle) && gfx.textures[handle].screen_copy;
    if (gfx.null_mode)
        return;
    if (valid_handle(handle)) {
        glBindTexture(GL_TEXTURE_2D, gfx.textures[handle].tex);
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}
