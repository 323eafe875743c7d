/*
 * Saves the back buffer as a PNG on request. Asking only raises a flag; gfx_swap acts on it just
 * before it swaps, while the finished frame can still be read, and then lowers it whether or not a
 * file was written.
 */
#include "engine/client/graphics.h"

#include <GL/gl.h>

#include "base/system.h"
#include "engine/client/graphics_internal.h"
#include "engine/storage.h"

void gfx_take_screenshot() {
    int w, h;
    gfx_drawable_size(&w, &h);
    if (gfx.null_mode)
        return;
    if (w <= 0 || h <= 0) {
        sys_log("client", "failed to save screenshot");
        return;
    }
    char name[128];
    // The counter stays on the free name it found: a failed save tries that name again, and the
    // next shot starts probing there.
    for (; gfx.screenshot_counter < 1000; gfx.screenshot_counter++) {
        sys_str_format(name, sizeof(name), "screenshots/screenshot%04d.png", gfx.screenshot_counter);
        SYS_FILE probe = storage_open(name, FILE_READ);
        if (!probe)
            break;
        sys_file_close(probe);
    }
    if (gfx.screenshot_counter >= 1000) {
        gfx.screenshot_counter = 0;   // start over next time in case names were freed
        sys_log("client", "no free screenshot name");
        return;
    }

    size_t row = (size_t)w * 4;
    // One row more than the picture, as room for the row swaps below.
    unsigned char *pixels = (unsigned char *)sys_alloc_here(row * ((size_t)h + 1));
    if (!pixels) {
        sys_log("client", "failed to save screenshot");
        return;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    unsigned char *spare = pixels + row * h;
    // GL delivers the bottom row first, a PNG starts at the top. With h = 5, rows 0 and 4 trade
    // places, then 1 and 3; row 2 stays.
    for (int y = 0; y < h / 2; y++) {
        memcpy(spare, pixels + row * y, row);
        memcpy(pixels + row * y, pixels + row * (h - 1 - y), row);
        memcpy(pixels + row * (h - 1 - y), spare, row);
    }
    char path[STORAGE_MAX_PATH];
    if (gfx_save_png(name, w, h, pixels) == 0 && storage_user_path(name, path, sizeof(path)))
        sys_log("client", "saved screenshot to '%s'", path);
    else
        sys_log("client", "failed to save screenshot");
    sys_free(pixels);
}

void gfx_screenshot() { gfx.screenshot_requested = 1; }

int gfx_screenshot_pending() { return gfx.screenshot_requested; }
