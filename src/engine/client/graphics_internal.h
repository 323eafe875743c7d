// What the graphics modules share: the one graphics state and the calls between them. Callers
// include graphics.h; this header is for graphics.cpp (batches), graphics_window.cpp (start-up,
// the window and its loss), graphics_textures.cpp and graphics_screenshot.cpp only.
#pragma once
#include <SDL.h>
#include <GL/gl.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/client/graphics.h"

struct GFX_TEXTURE_SLOT {
    GLuint tex;
    int memsize;
    int next;
    int used;          // the free list ends in -1 too, so "next == -1" alone cannot tell a used slot
    int opaque;        // every texel's alpha is 1
    int screen_copy;   // gfx_texture_from_screen's: one mipmap level, sampled texel for pixel
    int width, height;
};

struct GFX_CORNER {
    float u, v;
    float r, g, b, a;
};

enum { GFX_DRAW_NONE = 0, GFX_DRAW_QUADS = 1, GFX_DRAW_LINES = 2 };
enum { GFX_BLEND_NORMAL = 0, GFX_BLEND_NONE = 1, GFX_BLEND_OPAQUE = 2 };

// The state a batch is drawn in; plain words only, so two compare byte by byte.
struct GFX_DRAW_STATE {
    GLuint texture;   // 0: untextured
    int screen_copy;
    int blend;
    int clip_on;
    int clip[4];
    float screen[4];
};

struct GFX_RECORDED_BATCH {
    int first;
    int count;
    int drawing;
    GFX_DRAW_STATE state;
};

struct GFX_RECORDING {
    std::vector<GFX_VERTEX> vertices;
    std::vector<GFX_RECORDED_BATCH> batches;
    int64_t texture_changes;   // gfx.texture_changes when it began, -1 when they changed under it
    GFX_DRAW_STATE end_state;
};

struct GFX_STATE {
    int null_mode;
    int initialised;
    SDL_Window *window;
    SDL_GLContext context;
    GFX_VERTEX *vertices;
    int num_vertices;
    int drawing;
    float rotation;
    float rot_cos, rot_sin;
    GFX_CORNER corners[4];
    GFX_TEXTURE_SLOT textures[GFX_MAX_TEXTURES];
    int first_free_texture;
    int64_t memory_usage;
    int invalid_texture;
    int loading_invalid;
    float screen_x0, screen_y0, screen_x1, screen_y1;
    int screenshot_requested;
    int screenshot_counter;
    int viewport_w, viewport_h;
    int drawable_w, drawable_h;
    std::atomic<int> size_dirty;   // set by the event watch, which SDL may call on its own threads
    GFX_STATS stats;
    GFX_BATCH_OBSERVER observer;
    void *observer_user;
    int alpha_test_off;   // drawing what is known to be opaque
    int null_unfocused;   // null mode: what a test says of the absent window
    int null_hidden;
    int skip_drawing;          // a frame nobody can see: batches and clears are dropped
    GFX_DRAW_STATE state;      // what gfx_texture_set, gfx_blend_*, gfx_clip_* and gfx_map_screen set
    int64_t texture_changes;   // counts every upload and release
    int recording;
    GFX_RECORDING recordings[2];   // the one being made or last made, and the one before it
    int current_recording;
};

extern GFX_STATE gfx;

// graphics.cpp: the vertex array, allocated at start-up. -1 (logged) when out of memory.
int gfx_batch_init();
void gfx_batch_shutdown();
// graphics_window.cpp: the drawable's size in pixels (the configured size in null mode).
void gfx_drawable_size(int *w, int *h);
// graphics_textures.cpp
void gfx_textures_reset();         // every slot free, the gauge at 0; no GL call
void gfx_textures_release_all();   // deletes the GL textures, then resets
void gfx_textures_load_invalid();
// graphics_screenshot.cpp: writes the frame just drawn to the next free screenshot name.
void gfx_take_screenshot();
