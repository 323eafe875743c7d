/*
 * Gathers quads and lines in one vertex array and hands each batch either to OpenGL or to a
 * recording that can be compared and replayed. A begin call opens a batch, the setters fill the
 * shared `gfx.corners`, the draw calls join those with positions, and flush sends the result when
 * the array is nearly full or the batch ends. State calls write both `gfx.state` and OpenGL, so a
 * recorded batch can carry a copy of the state it needs. gfx_batch_init has to succeed before the
 * first draw, since the draw calls write straight into its array.
 */
#include "engine/client/graphics.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "base/system.h"
#include "engine/client/graphics_internal.h"

GFX_STATE gfx;

namespace {

typedef GFX_VERTEX VERTEX;

// Draws with the texture and state already bound. OpenGL keeps filters per texture object, so they
// are set on each draw and not once. The arrays are client memory, read before glDrawArrays
// returns, so the caller may reuse `vertices` right after.
void draw_vertices(const VERTEX *vertices, int count, int drawing, int screen_copy) {
    // A copy of the screen is drawn back texel for pixel: a filter could only blur it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    screen_copy ? GL_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, screen_copy ? GL_NEAREST : GL_LINEAR);
    glVertexPointer(3, GL_FLOAT, sizeof(VERTEX), &vertices[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(VERTEX), &vertices[0].u);
    glColorPointer(4, GL_FLOAT, sizeof(VERTEX), &vertices[0].r);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDrawArrays(drawing == GFX_DRAW_QUADS ? GL_QUADS : GL_LINES, 0, count);
}

// Appends the pending vertices to the current recording. `first` is an index and not a pointer,
// because the vector may move its storage as later batches are added.
void record_batch() {
    GFX_RECORDING &r = gfx.recordings[gfx.current_recording];
    GFX_RECORDED_BATCH batch;
    // gfx_record_unchanged compares batches with memcmp, so stray padding bytes would make equal
    // batches look different.
    memset(&batch, 0, sizeof(batch));
    batch.first = (int)r.vertices.size();
    batch.count = gfx.num_vertices;
    batch.drawing = gfx.drawing;
    batch.state = gfx.state;
    r.batches.push_back(batch);
    r.vertices.insert(r.vertices.end(), gfx.vertices, gfx.vertices + gfx.num_vertices);
}

// Empties the array without closing the batch: `drawing` stays set, so a full array can be sent
// midway and drawing goes on from index 0.
void flush() {
    // Dropped before the counters and the observer, so skipped batches leave no trace in either.
    if (gfx.skip_drawing)
        gfx.num_vertices = 0;
    if (gfx.num_vertices == 0)
        return;
    if (gfx.recording)
        record_batch();
    else if (!gfx.null_mode)
        draw_vertices(gfx.vertices, gfx.num_vertices, gfx.drawing, gfx.state.screen_copy);
    gfx.stats.draw_calls++;
    gfx.stats.vertices += gfx.num_vertices;
    // Runs for recorded batches too, and not again on replay. The array is overwritten by the next
    // draw, so an observer has to copy what it wants to keep.
    if (gfx.observer)
        gfx.observer(gfx.vertices, gfx.num_vertices, gfx.drawing == GFX_DRAW_QUADS, gfx.observer_user);
    gfx.num_vertices = 0;
}

// Keeps the rule the draw calls rely on: they write first and check afterwards, so room for one
// more shape must always remain. With quads, reaching 32764 vertices gives 32764 + 4 = 32768 and
// flushes.
void added_vertices(int count) {
    gfx.num_vertices += count;
    if (gfx.num_vertices + count >= GFX_MAX_VERTICES)
        flush();
}

// Leaves z alone; gfx_batch_init has set it for the whole array.
void set_vertex(VERTEX *vertex, float x, float y, int corner) {
    const GFX_CORNER &c = gfx.corners[corner];
    vertex->x = x;
    vertex->y = y;
    vertex->u = c.u;
    vertex->v = c.v;
    vertex->r = c.r;
    vertex->g = c.g;
    vertex->b = c.b;
    vertex->a = c.a;
}

// Skips the OpenGL call when the remembered flag already agrees, so a direct glEnable or glDisable
// of the alpha test elsewhere would leave the flag wrong.
void alpha_test(int on) {
    if (gfx.alpha_test_off == !on)
        return;
    gfx.alpha_test_off = !on;
    if (on)
        glEnable(GL_ALPHA_TEST);
    else
        glDisable(GL_ALPHA_TEST);
}

// Sets OpenGL to `state` (the textures' filters are set at each draw).
void apply_state(const GFX_DRAW_STATE &state) {
    if (gfx.null_mode)
        return;
    if (state.texture) {
        glBindTexture(GL_TEXTURE_2D, state.texture);
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    if (state.blend == GFX_BLEND_NORMAL) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    alpha_test(state.blend != GFX_BLEND_OPAQUE);
    if (state.clip_on) {
        glScissor(state.clip[0], state.clip[1], state.clip[2], state.clip[3]);
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The bottom edge is given the larger y, which makes y grow downwards.
    glOrtho(state.screen[0], state.screen[2], state.screen[3], state.screen[1], 1.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
}

}   // namespace

// Can be called again: the earlier array is freed first. Returns -1 with `gfx.vertices` null when
// memory runs out.
int gfx_batch_init() {
    sys_free(gfx.vertices);
    gfx.vertices = (VERTEX *)sys_alloc_here(sizeof(VERTEX) * GFX_MAX_VERTICES);
    if (!gfx.vertices) {
        sys_log("gfx", "out of memory for the vertex array");
        return -1;
    }
    // Depth -5 lies between the near and far planes, 1 and 10, of the glOrtho calls; no draw call
    // writes z again.
    for (int i = 0; i < GFX_MAX_VERTICES; i++)
        gfx.vertices[i].z = -5.0f;
    gfx.num_vertices = 0;
    gfx.drawing = GFX_DRAW_NONE;
    return 0;
}

void gfx_batch_shutdown() {
    sys_free(gfx.vertices);
    gfx.vertices = nullptr;
}

void gfx_set_batch_observer(GFX_BATCH_OBSERVER observer, void *user) {
    gfx.observer = observer;
    gfx.observer_user = user;
}

const GFX_STATS *gfx_stats() { return &gfx.stats; }

void gfx_skip_drawing(int skip) {
    // flush reads the flag, so changing it inside a batch would decide the fate of vertices
    // already gathered.
    sys_assert(gfx.drawing == GFX_DRAW_NONE, "called gfx_skip_drawing within begin");
    gfx.skip_drawing = skip;
}

// ---- state outside batches ----

void gfx_clear(float r, float g, float b, float a) {
    // Clears are not recorded: between gfx_record_begin and gfx_record_end they act on the window
    // at once.
    if (gfx.null_mode || gfx.skip_drawing)
        return;
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void gfx_map_screen(float tl_x, float tl_y, float br_x, float br_y) {
    // Kept twice: `gfx.state.screen` travels with recorded batches, and the separate fields answer
    // gfx_get_screen. The mapping takes effect at flush, so a change inside a batch would also
    // move vertices already gathered.
    gfx.screen_x0 = gfx.state.screen[0] = tl_x;
    gfx.screen_y0 = gfx.state.screen[1] = tl_y;
    gfx.screen_x1 = gfx.state.screen[2] = br_x;
    gfx.screen_y1 = gfx.state.screen[3] = br_y;
    if (gfx.null_mode)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(tl_x, br_x, br_y, tl_y, 1.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
}

void gfx_get_screen(float *tl_x, float *tl_y, float *br_x, float *br_y) {
    *tl_x = gfx.screen_x0;
    *tl_y = gfx.screen_y0;
    *br_x = gfx.screen_x1;
    *br_y = gfx.screen_y1;
}

void gfx_blend_normal() {
    gfx.state.blend = GFX_BLEND_NORMAL;
    if (gfx.null_mode)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    alpha_test(1);
}

// Differs from gfx_blend_opaque only in keeping the alpha test on.
void gfx_blend_none() {
    gfx.state.blend = GFX_BLEND_NONE;
    if (gfx.null_mode)
        return;
    glDisable(GL_BLEND);
    alpha_test(1);
}

void gfx_blend_opaque() {
    gfx.state.blend = GFX_BLEND_OPAQUE;
    if (gfx.null_mode)
        return;
    glDisable(GL_BLEND);
    alpha_test(0);
}

void gfx_clip_enable(int x, int y, int w, int h) {
    gfx.state.clip_on = 1;
    gfx.state.clip[0] = x;
    // glScissor counts from the bottom-left corner. In a window 600 high, y = 10 and h = 50 give
    // 600 - 60 = 540.
    gfx.state.clip[1] = gfx_screen_height() - (y + h);
    gfx.state.clip[2] = w;
    gfx.state.clip[3] = h;
    if (gfx.null_mode)
        return;
    glScissor(gfx.state.clip[0], gfx.state.clip[1], w, h);
    glEnable(GL_SCISSOR_TEST);
}

void gfx_clip_disable() {
    gfx.state.clip_on = 0;
    // Recorded states are compared byte by byte, so an old rectangle left here would make two
    // unclipped batches differ.
    memset(gfx.state.clip, 0, sizeof(gfx.state.clip));
    if (!gfx.null_mode)
        glDisable(GL_SCISSOR_TEST);
}

// ---- recording ----

void gfx_record_begin() {
    sys_assert(gfx.drawing == GFX_DRAW_NONE && !gfx.recording,
               "called gfx_record_begin within a batch or recording");
    // Two recordings take turns, so the one before stays intact for gfx_record_unchanged.
    gfx.current_recording ^= 1;
    GFX_RECORDING &r = gfx.recordings[gfx.current_recording];
    r.vertices.clear();
    r.batches.clear();
    r.texture_changes = gfx.texture_changes;
    gfx.recording = 1;
}

void gfx_record_end() {
    sys_assert(gfx.drawing == GFX_DRAW_NONE && gfx.recording, "called gfx_record_end without begin");
    gfx.recording = 0;
    GFX_RECORDING &r = gfx.recordings[gfx.current_recording];
    // A texture changed during the recording, so the same handle may have meant different pixels
    // within it. The -1 keeps gfx_record_unchanged from ever matching this recording.
    if (r.texture_changes != gfx.texture_changes)
        r.texture_changes = -1;
    r.end_state = gfx.state;
}

int gfx_record_unchanged() {
    const GFX_RECORDING &a = gfx.recordings[gfx.current_recording],
                        &b = gfx.recordings[gfx.current_recording ^ 1];
    // Equal bytes mean an equal picture only if the textures are the same too, hence the counter
    // must match in both recordings and still be current. Sizes are compared first, so that memcmp
    // reads the same length from both.
    return a.texture_changes >= 0 && a.texture_changes == b.texture_changes &&
           a.texture_changes == gfx.texture_changes && a.batches.size() == b.batches.size() &&
           a.vertices.size() == b.vertices.size() &&
           memcmp(a.batches.data(), b.batches.data(), a.batches.size() * sizeof(GFX_RECORDED_BATCH)) == 0 &&
           memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(GFX_VERTEX)) == 0;
}

// Draws directly and not through flush, since the batches were counted and observed when recorded.
void gfx_record_replay() {
    sys_assert(gfx.drawing == GFX_DRAW_NONE && !gfx.recording,
               "called gfx_record_replay within a batch or recording");
    const GFX_RECORDING &r = gfx.recordings[gfx.current_recording];
    if (!gfx.null_mode && !gfx.skip_drawing)
        for (const GFX_RECORDED_BATCH &batch : r.batches) {
            apply_state(batch.state);
            draw_vertices(&r.vertices[(size_t)batch.first], batch.count, batch.drawing,
                          batch.state.screen_copy);
        }
    gfx_record_drop();
}

// Restores the state from gfx_record_end over whatever was set since. The vertices and batches
// stay, as the next recording is compared with them.
void gfx_record_drop() {
    gfx.state = gfx.recordings[gfx.current_recording].end_state;
    gfx.screen_x0 = gfx.state.screen[0];
    gfx.screen_y0 = gfx.state.screen[1];
    gfx.screen_x1 = gfx.state.screen[2];
    gfx.screen_y1 = gfx.state.screen[3];
    apply_state(gfx.state);
}

// ---- quad batches ----

void gfx_quads_begin() {
    sys_assert(gfx.drawing == GFX_DRAW_NONE, "called quads_begin twice");
    // Set before the setters below, which assert that a batch is open. They reset subset, rotation
    // and colour, so nothing carries over from the last batch.
    gfx.drawing = GFX_DRAW_QUADS;
    gfx_quads_setsubset(0, 0, 1, 1);
    gfx_quads_setrotation(0);
    gfx_quads_setcolor(1, 1, 1, 1);
}

void gfx_quads_end() {
    sys_assert(gfx.drawing == GFX_DRAW_QUADS, "called quads_end without begin");
    flush();
    gfx.drawing = GFX_DRAW_NONE;
}

// The angle is in radians. Sine and cosine are worked out once here and reused by every quad until
// the next call.
void gfx_quads_setrotation(float angle) {
    sys_assert(gfx.drawing == GFX_DRAW_QUADS, "called gfx_quads_setrotation without begin");
    gfx.rotation = angle;
    gfx.rot_cos = cosf(angle);
    gfx.rot_sin = sinf(angle);
}

void gfx_quads_setcolorvertex(int corner, float r, float g, float b, float a) {
    sys_assert(gfx.drawing != GFX_DRAW_NONE, "called gfx_quads_setcolorvertex without begin");
    if (corner < 0 || corner > 3)
        return;
    GFX_CORNER &c = gfx.corners[corner];
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
}

void gfx_quads_setcolor(float r, float g, float b, float a) {
    sys_assert(gfx.drawing != GFX_DRAW_NONE, "called gfx_quads_setcolor without begin");
    for (GFX_CORNER &c : gfx.corners) {
        c.r = r;
        c.g = g;
        c.b = b;
        c.a = a;
    }
}

void gfx_quads_setsubset(float tl_u, float tl_v, float br_u, float br_v) {
    sys_assert(gfx.drawing == GFX_DRAW_QUADS, "called gfx_quads_setsubset without begin");
    gfx_quads_setsubset_free(tl_u, tl_v, br_u, tl_v, br_u, br_v, tl_u, br_v);
}

void gfx_quads_setsubset_free(float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                              float y3) {
    gfx.corners[0].u = x0;
    gfx.corners[0].v = y0;
    gfx.corners[1].u = x1;
    gfx.corners[1].v = y1;
    gfx.corners[2].u = x2;
    gfx.corners[2].v = y2;
    gfx.corners[3].u = x3;
    gfx.corners[3].v = y3;
}

void gfx_quads_draw(float x, float y, float w, float h) {
    gfx_quads_draw_topleft(x - w / 2, y - h / 2, w, h);
}

// Turns each corner about the quad's centre; with y downwards a positive angle turns clockwise.
// For a 20 by 10 quad at (0, 0) and a quarter turn, the centre is (10, 5) and the top-left corner
// lands on (15, -5).
void gfx_quads_draw_topleft(float x, float y, float w, float h) {
    sys_assert(gfx.drawing == GFX_DRAW_QUADS, "called quads_draw without begin");
    float cx = x + w / 2, cy = y + h / 2;
    const float px[4] = {x, x + w, x + w, x}, py[4] = {y, y, y + h, y + h};
    VERTEX *v = &gfx.vertices[gfx.num_vertices];
    for (int i = 0; i < 4; i++) {
        float dx = px[i] - cx, dy = py[i] - cy;
        set_vertex(&v[i], dx * gfx.rot_cos - dy * gfx.rot_sin + cx, dx * gfx.rot_sin + dy * gfx.rot_cos + cy,
                   i);
    }
    added_vertices(4);
}

void gfx_quads_draw_freeform(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
    sys_assert(gfx.drawing == GFX_DRAW_QUADS, "called quads_draw_freeform without begin");
    VERTEX *v = &gfx.vertices[gfx.num_vertices];
    set_vertex(&v[0], x0, y0, 0);
    set_vertex(&v[1], x1, y1, 1);
    // GL_QUADS wants the points in order around the outline, while the arguments come row by row,
    // so the last two swap places. Each point still takes the colour and texture coordinates of
    // its own index.
    set_vertex(&v[2], x3, y3, 3);
    set_vertex(&v[3], x2, y2, 2);
    added_vertices(4);
}

// Opens and closes its own batch, so it must be called outside one.
void gfx_quads_text(float x, float y, float size, float r, float g, float b, float a, const char *text) {
    float start_x = x;
    gfx_quads_begin();
    gfx_quads_setcolor(r, g, b, a);
    for (; *text; text++) {
        if (*text == '\n') {
            x = start_x;
            y += size;
            continue;
        }
        int c = (signed char)*text;
        // The character code picks the cell: 'A' is 65, so column 1 and row 4, with u from 0.0625
        // and v from 0.25.
        int col = c % 16, row = c / 16;
        gfx_quads_setsubset(col / 16.0f, row / 16.0f, col / 16.0f + 1.0f / 16.0f, row / 16.0f + 1.0f / 16.0f);
        gfx_quads_draw_topleft(x, y, size, size);
        // Cells are drawn as full squares but advance by half their width, so neighbouring quads
        // overlap.
        x += size / 2;
    }
    gfx_quads_end();
}

// ---- line batches ----

void gfx_lines_begin() {
    sys_assert(gfx.drawing == GFX_DRAW_NONE, "called begin twice");
    gfx.drawing = GFX_DRAW_LINES;
    gfx_quads_setcolor(1, 1, 1, 1);
}

void gfx_lines_end() {
    sys_assert(gfx.drawing == GFX_DRAW_LINES, "called end without begin");
    flush();
    gfx.drawing = GFX_DRAW_NONE;
}

// The ends take their colours from corners 0 and 1, so gfx_quads_setcolorvertex can make a line
// fade from one to the other.
void gfx_lines_draw(float x0, float y0, float x1, float y1) {
    sys_assert(gfx.drawing == GFX_DRAW_LINES, "called draw without begin");
    VERTEX *v = &gfx.vertices[gfx.num_vertices];
    set_vertex(&v[0], x0, y0, 0);
    set_vertex(&v[1], x1, y1, 1);
    added_vertices(2);
}
