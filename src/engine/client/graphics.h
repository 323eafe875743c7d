// Graphics: the client's one window, its textures and an immediate-mode batch interface.
//
// Every draw call writes vertices into one preallocated array of 32768 and the batch goes to
// OpenGL in a single client-vertex-array draw at its end (or when the array fills), so a frame
// costs a handful of draw calls and no allocation. Textures live in a table of 4096 slots; any
// texture that cannot be had is the invalid texture, a red/green/blue/yellow checker, so missing
// art shows instead of failing.
//
// Null mode: with the environment variable PINDREL_NULL_GFX=1 (or `dbg_stress` on at start-up)
// no window is opened and no OpenGL call is made. Every drawing call returns at once, the screen
// size is the configured one, the window counts as active, screenshots are skipped; textures
// still get handles from the table (PNGs are decoded, so broken files still log; under
// `dbg_stress` every upload is the invalid texture) and fonts still measure from their metrics.
// Input keeps working on SDL's event queue alone, so events pushed with SDL_PushEvent reach
// inp_update. PINDREL_NULL_GFX also selects null sound (see sound.h).
//
// Limits: main thread only (it owns the GL context). Images up to 8192 pixels a side. Batch
// misuse (begin twice, draw outside a batch) is a programming error and stops the process.
#pragma once
#include <cstdint>

#include "engine/client/image.h"

enum { TEXLOAD_NORESAMPLE = 1 };
enum { GFX_MAX_TEXTURES = 4096, GFX_MAX_VERTICES = 32768, GFX_MAX_IMAGE_SIZE = IMAGE_MAX_SIZE };

struct VIDEO_MODE {
    int width;
    int height;
    int red;
    int green;
    int blue;
};

// ---- start-up, frame, shutdown ----

// 0 on success, -1 (logged) when no window could be opened. Starts the prefetch workers on the
// files named so far (engine/client/prefetch.h) once the window system is up.
int gfx_init();
void gfx_shutdown();
void gfx_swap();         // takes a requested screenshot, swaps, waits for the GPU with gfx_finish
void gfx_screenshot();   // the shot is taken at the next gfx_swap, of the frame just finished
int gfx_screenshot_pending();
// For frames of a window nobody can see: while set, batches and clears are dropped (neither drawn
// nor counted nor observed); everything else, texture loads included, works as usual.
void gfx_skip_drawing(int skip);
int gfx_null_mode();   // non-zero when no window is open by design
// When the window system goes away under the running program (the X server dies, the display
// is closed) the reason is logged and `callback` runs; the process then ends with status 1,
// never returning to the frame. The callback must not draw.
typedef void (*GFX_LOST_CALLBACK)(const char *reason);
void gfx_on_window_system_lost(GFX_LOST_CALLBACK callback);

// Counted at every flush and texture change, also in null mode; for tests, benchmarks and the
// debug overlay.
struct GFX_STATS {
    int64_t draw_calls;
    int64_t vertices;
    int64_t texture_binds;   // calls of gfx_texture_set
    int64_t swaps;           // calls of gfx_swap
};
const GFX_STATS *gfx_stats();

// What a batch sends: quads as 4 vertices in the order top-left, top-right, bottom-right,
// bottom-left. An observer sees every flushed batch (also in null mode); for tests. Null removes it.
struct GFX_VERTEX {
    float x, y, z;
    float u, v;
    float r, g, b, a;
};
typedef void (*GFX_BATCH_OBSERVER)(const GFX_VERTEX *vertices, int count, int quads, void *user);
void gfx_set_batch_observer(GFX_BATCH_OBSERVER observer, void *user);

// ---- queries ----

int gfx_screen_width();
int gfx_screen_height();
float gfx_screen_aspect();    // 1 for a window of height 0
int gfx_window_active();      // non-zero while the window has input focus
int gfx_window_minimised();   // non-zero while minimised or hidden
// Null mode only: the focus and visibility tests give the absent window (it starts focused and
// shown).
void gfx_null_set_focus(int focused);
void gfx_null_set_hidden(int hidden);
// As SDL reports it for the window's display: 0 when unknown, and not checked for sense.
int gfx_display_refresh_rate();
int gfx_vsync_enabled();   // the swap interval the driver accepted is non-zero
int gfx_get_video_modes(VIDEO_MODE *list, int max_count);
int gfx_memory_usage();   // bytes of texture memory accounted, all mipmap levels

// ---- textures ----

// -1 (no texture) for names shorter than 3 characters; the invalid texture when the file
// cannot be decoded or the table is full. IMG_AUTO stores the file's own format.
int gfx_load_texture(const char *filename, int store_format, int flags);
// `data` holds width × height pixels of `format` and stays the caller's. Dimensions outside
// 1..8192 give the invalid texture (logged): callers check their data size before this.
int gfx_load_texture_raw(int width, int height, int format, const void *data, int store_format, int flags);
int gfx_invalid_texture();   // the checker that stands in for missing art
// Non-zero when every texel of the texture has alpha 1; -1 and handles that draw untextured count
// as opaque (the colour alone is drawn).
int gfx_texture_opaque(int handle);
// Ignores -1, the invalid texture, handles outside the table and slots not in use. Returns 0.
int gfx_unload_texture(int handle);
// 1 on success (palette, grey and 16-bit images arrive as 8-bit RGB or RGBA), 0 on failure with
// one "game/png" log line. The decode is bounds-checked; sides above 8192 are refused.
int gfx_load_png(IMAGE_INFO *image, const char *filename);
// Names a PNG that start-up will load (gfx_load_png, gfx_load_texture), so a worker decodes it
// ahead (engine/client/prefetch.h).
void gfx_prefetch_png(const char *filename);
// The same decoder over bytes in memory; `name` only labels the log line.
int gfx_decode_png(IMAGE_INFO *image, const void *data, int size, const char *name);
// Writes 8-bit RGBA rows (top to bottom) as a PNG into the user directory. 0 on success.
int gfx_save_png(const char *filename, int width, int height, const void *rgba);
// -1, a stale handle or one outside the table disables texturing. Not inside a batch.
void gfx_texture_set(int handle);
// Copies what has been drawn of this frame so far into a texture, made anew for -1 or refilled
// (resized as the window is) for a handle it gave before. The window's pixels fill the texture
// from (0, 0) to (u_max, v_max), bottom row first; it is drawn texel for pixel, unfiltered, so a
// quad over the whole window with the subset (0, v_max, u_max, 0) draws the same pixels back.
// -1 when the table is full.
int gfx_texture_from_screen(int handle, float *u_max, float *v_max);

// ---- state outside batches ----

void gfx_clear(float r, float g, float b, float a = 0.0f);
// Orthographic mapping: (tl_x, tl_y) is the window's top-left corner, y grows downwards.
void gfx_map_screen(float tl_x, float tl_y, float br_x, float br_y);
void gfx_get_screen(float *tl_x, float *tl_y, float *br_x, float *br_y);
void gfx_blend_normal();
void gfx_blend_none();
// For what is known to be fully opaque (every texel and every colour with alpha 1): no blending and
// no alpha test, which draws the same pixels and lets a software rasteriser write whole tiles at
// once and drop what was drawn under them. gfx_blend_normal and gfx_blend_none end it.
void gfx_blend_opaque();
void gfx_clip_enable(int x, int y, int w, int h);   // window pixels from the top-left corner
void gfx_clip_disable();

// ---- recording ----
// Batches between gfx_record_begin and gfx_record_end are kept instead of drawn, each with the
// state it was drawn in (texture, blending, clip, screen mapping); they count as drawn at once for
// the stats and the observer. So a caller can draw what lies under them afterwards, or learn that
// they are the same as last time and reuse a picture. Both gfx_record_replay (which draws them)
// and gfx_record_drop leave the state as it was at gfx_record_end.
void gfx_record_begin();
void gfx_record_end();
// Non-zero when the last recording holds the same batches as the one before it, with no texture
// loaded, released or refilled since that one began.
int gfx_record_unchanged();
void gfx_record_replay();
void gfx_record_drop();

// ---- quad batches (corners: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) ----

void gfx_quads_begin();
void gfx_quads_end();
void gfx_quads_setrotation(float angle);
void gfx_quads_setcolorvertex(int corner, float r, float g, float b, float a);
void gfx_quads_setcolor(float r, float g, float b, float a);
void gfx_quads_setsubset(float tl_u, float tl_v, float br_u, float br_v);
// Coordinates for the points of gfx_quads_draw_freeform, in its order.
void gfx_quads_setsubset_free(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);
void gfx_quads_draw(float x, float y, float w, float h);   // centred on (x, y)
void gfx_quads_draw_topleft(float x, float y, float w, float h);
// Points in the order top-left, top-right, bottom-left, bottom-right; no rotation.
void gfx_quads_draw_freeform(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);
// A whole batch of text from a 16×16 character grid the caller has bound.
void gfx_quads_text(float x, float y, float size, float r, float g, float b, float a, const char *text);

// ---- line batches ----

void gfx_lines_begin();
void gfx_lines_end();
void gfx_lines_draw(float x0, float y0, float x1, float y1);
