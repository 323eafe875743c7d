// Map drawing shared by the game's map layers and the editor (declared in render.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/client/graphics.h"
#include "engine/client/image.h"
#include "game/client/render.h"
#include "game/mapitems.h"

// The most tiles one axis of a bordered layer visits: far beyond any view a game or editor
// shows, but a bound when a group's numbers are absurd.
enum { TILE_VIEW_MAX = 2048 };

void map_view_rect(float center_x, float center_y, float parallax_x, float parallax_y, float offset_x,
                   float offset_y, float aspect, float zoom, float out[4]) {
    if (!(aspect > 0))
        aspect = 1;
    const float amount = 1150000.0f, max_w = 1500.0f, max_h = 1050.0f;
    float h = sqrtf(amount) / sqrtf(aspect);
    float w = h * aspect;
    if (w > max_w) {
        w = max_w;
        h = w / aspect;
    }
    if (h > max_h) {
        h = max_h;
        w = h * aspect;
    }
    w *= zoom;
    h *= zoom;
    float cx = offset_x + center_x * parallax_x, cy = offset_y + center_y * parallax_y;
    out[0] = cx - w / 2;
    out[1] = cy - h / 2;
    out[2] = cx + w / 2;
    out[3] = cy + h / 2;
}

void map_screen_for_group(VEC2 center, const MAPITEM_GROUP *group) {
    float r[4];
    // No group (a map without a game layer, or none loaded yet): the world's own mapping.
    float parallax_x = group ? group->parallax_x / 100.0f : 1.0f,
          parallax_y = group ? group->parallax_y / 100.0f : 1.0f;
    float offset_x = group ? (float)group->offset_x : 0.0f, offset_y = group ? (float)group->offset_y : 0.0f;
    map_view_rect(center.x, center.y, parallax_x, parallax_y, offset_x, offset_y, gfx_screen_aspect(), 1.0f,
                  r);
    gfx_map_screen(r[0], r[1], r[2], r[3]);
}

static long long tile_coord(float world, float scale) { return trunc_saturate(world / scale); }

void map_image_alpha_analyse(MAP_IMAGE_ALPHA *out, int width, int height, int format, const void *data) {
    memset(out, 0, sizeof(*out));
    // Larger images are refused as textures: nothing to draw, nothing to look at.
    if (!data || width <= 0 || height <= 0 || width > IMAGE_MAX_SIZE || height > IMAGE_MAX_SIZE ||
        (format != IMG_RGB && format != IMG_RGBA))
        return;
    out->width = width;
    out->height = height;
    const unsigned char *pixels = (const unsigned char *)data;
    auto alpha = [&](int x, int y) {
        return format == IMG_RGB ? 255 : pixels[((size_t)y * width + x) * 4 + 3];
    };
    // The drawing cuts tiles at sixteenths of the image: other sizes have cells that straddle texels.
    int tile_w = width / 16, tile_h = height / 16;
    if (width % 16 == 0 && height % 16 == 0)
        for (int t = 0; t < 256; t++) {
            bool opaque = true;
            for (int y = t / 16 * tile_h; y < (t / 16 + 1) * tile_h && opaque; y++)
                for (int x = t % 16 * tile_w; x < (t % 16 + 1) * tile_w && opaque; x++)
                    opaque = alpha(x, y) == 255;
            out->opaque_tiles[t] = opaque;
        }
    for (int y = 0; y < height; y++) {
        bool empty = true, opaque = true;
        for (int x = 0; x < width && (empty || opaque); x++) {
            int a = alpha(x, y);
            empty = empty && a == 0;
            opaque = opaque && a == 255;
        }
        int kind = empty ? MAP_ROWS_EMPTY : opaque ? MAP_ROWS_OPAQUE : MAP_ROWS_MIXED;
        MAP_ROW_RUN *last = out->num_runs ? &out->runs[out->num_runs - 1] : nullptr;
        if (last && last->kind == kind) {
            last->end = y + 1;
        } else if (out->num_runs < MAP_ALPHA_MAX_RUNS) {
            out->runs[out->num_runs++] = MAP_ROW_RUN{y, y + 1, kind};
        } else {
            last->kind = MAP_ROWS_MIXED;
            last->end = height;
            break;
        }
    }
}

void tile_layer_draw(const TILE *tiles, int w, int h, float scale, VEC4 color, int flags,
                     const MAP_IMAGE_ALPHA *alpha) {
    if (!tiles || w <= 0 || h <= 0 || !(scale > 0))
        return;
    float x0, y0, x1, y1;
    gfx_get_screen(&x0, &y0, &x1, &y1);
    float tile_px = scale / (x1 - x0) * (float)gfx_screen_width();
    float k = std::isfinite(tile_px) && tile_px != 0 ? 32.0f / tile_px : 0.0f;
    float frac = 1.25f / 1024.0f * k, nudge = 0.5f / 1024.0f * k;

    long long start_x = tile_coord(x0, scale) - 1, start_y = tile_coord(y0, scale) - 1;
    long long end_x = tile_coord(x1, scale) + 1, end_y = tile_coord(y1, scale) + 1;
    if (flags & TILERENDER_EXTEND) {
        // Border tiles repeat forever; visit no more of them than any view can show.
        if (end_x - start_x > TILE_VIEW_MAX)
            end_x = start_x + TILE_VIEW_MAX;
        if (end_y - start_y > TILE_VIEW_MAX)
            end_y = start_y + TILE_VIEW_MAX;
    } else {
        start_x = start_x < 0 ? 0 : start_x;
        start_y = start_y < 0 ? 0 : start_y;
        end_x = end_x > w ? w : end_x;
        end_y = end_y > h ? h : end_y;
    }

    gfx_quads_begin();
    gfx_quads_setcolor(color.r, color.g, color.b, color.a);
    for (long long y = start_y; y < end_y; y++) {
        long long my = y < 0 ? 0 : (y >= h ? h - 1 : y);
        for (long long x = start_x; x < end_x; x++) {
            long long mx = x < 0 ? 0 : (x >= w ? w - 1 : x);
            const TILE &tile = tiles[my * w + mx];
            bool opaque = alpha ? alpha->opaque_tiles[tile.index] : tile.flags & TILEFLAG_OPAQUE;
            if (tile.index && (opaque ? flags & TILERENDER_OPAQUE : flags & TILERENDER_TRANSPARENT)) {
                float px = (float)(tile.index % 16 * 64), py = (float)(tile.index / 16 * 64);
                float u0 = nudge + px / 1024.0f + frac, v0 = nudge + py / 1024.0f + frac;
                float u1 = nudge + (px + 63) / 1024.0f - frac, v1 = nudge + (py + 63) / 1024.0f - frac;
                if (tile.flags & TILEFLAG_FLIP_X) {
                    float t = u0;
                    u0 = u1;
                    u1 = t;
                }
                if (tile.flags & TILEFLAG_FLIP_Y) {
                    float t = v0;
                    v0 = v1;
                    v1 = t;
                }
                gfx_quads_setsubset(u0, v0, u1, v1);
                gfx_quads_draw_topleft((float)x * scale, (float)y * scale, scale, scale);
            }
            x += tile.empty_run;
        }
    }
    gfx_quads_end();
    gfx_map_screen(x0, y0, x1, y1);
}

static int trunc_saturate_double(double d) {
    if (d != d)
        return 0;
    if (d >= 2147483647.0)
        return 2147483647;
    if (d <= -2147483648.0)
        return (int)-2147483648LL;
    return (int)d;
}

static bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

namespace {

// A quad as it goes to the batch: corners top-left, top-right, bottom-left, bottom-right.
struct QUAD_CORNERS {
    float x[4], y[4], u[4], v[4];
};

// Opens batches with the blending each piece asks for, in the pieces' order.
struct QUAD_BATCHES {
    bool switching;   // else one batch with the caller's blending
    int open = -1;    // the open batch: 1 opaque, 0 blended, -1 none

    void draw(const QUAD_CORNERS &c, const float colors[4][4], bool opaque) {
        if (switching && open != (int)opaque) {
            if (open != -1)
                gfx_quads_end();
            if (opaque)
                gfx_blend_opaque();
            else
                gfx_blend_normal();
            gfx_quads_begin();
            open = opaque;
        }
        for (int i = 0; i < 4; i++)
            gfx_quads_setcolorvertex(i, colors[i][0], colors[i][1], colors[i][2], colors[i][3]);
        gfx_quads_setsubset_free(c.u[0], c.v[0], c.u[1], c.v[1], c.u[2], c.v[2], c.u[3], c.v[3]);
        gfx_quads_draw_freeform(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3]);
    }
};

// Exact at both ends, so a band on the quad's edge keeps the edge where it was.
float ends_mix(float a, float b, float t) { return a * (1 - t) + b * t; }

// Draws a quad in bands across the rows of its image, leaving out those that can only show alpha
// 0; false (nothing drawn) when the quad is no parallelogram over a rectangle of the image in one
// colour, or when no band would differ from the whole.
bool draw_quad_bands(QUAD_BATCHES *batches, const QUAD &q, const QUAD_CORNERS &c, const float colors[4][4],
                     bool opaque_texture, bool opaque_colors, const MAP_IMAGE_ALPHA *alpha) {
    if (opaque_texture)
        return false;   // nothing to leave out, and drawn unblended whole already
    const MAP_POINT *tc = q.texcoords;
    if (tc[0].y != tc[1].y || tc[2].y != tc[3].y || tc[0].x != tc[2].x || tc[1].x != tc[3].x ||
        tc[0].y == tc[2].y || std::min(tc[0].y, tc[2].y) < 0 || std::max(tc[0].y, tc[2].y) > 1024)
        return false;
    // Affine across the whole quad only when it is a parallelogram: then cutting it moves no texel.
    if (c.x[1] - c.x[0] != c.x[3] - c.x[2] || c.y[1] - c.y[0] != c.y[3] - c.y[2])
        return false;
    for (int i = 1; i < 4; i++)
        if (memcmp(colors[i], colors[0], sizeof(colors[0])) != 0)
            return false;

    // Filtering reads rows around a sample, more of them at the smaller mipmaps: keep a margin of
    // rows that holds for the coarsest level the quad can sample at (and a texture halved on load).
    float sx0, sy0, sx1, sy1;
    gfx_get_screen(&sx0, &sy0, &sx1, &sy1);
    float ppx = (float)gfx_screen_width() / (sx1 - sx0), ppy = (float)gfx_screen_height() / (sy1 - sy0);
    float len_u = hypotf((c.x[1] - c.x[0]) * ppx, (c.y[1] - c.y[0]) * ppy);
    float len_v = hypotf((c.x[2] - c.x[0]) * ppx, (c.y[2] - c.y[0]) * ppy);
    float texels = std::max(fabsf(c.u[1] - c.u[0]) * (float)alpha->width / len_u,
                            fabsf(c.v[2] - c.v[0]) * (float)alpha->height / len_v);
    if (!std::isfinite(texels) || texels > 4096)
        return false;
    int level = texels <= 1 ? 0 : (int)ceilf(log2f(texels)) + 1;
    float margin = (float)((4 << level) + 1);

    float h = (float)alpha->height;
    float row_a = c.v[0] * h, row_b = c.v[2] * h;
    float lo = std::min(row_a, row_b), hi = std::max(row_a, row_b);
    struct BAND {
        float from, to;
        int kind;
    } bands[MAP_ALPHA_MAX_RUNS * 2 + 1];
    int n = 0;
    float at = lo;
    // Textures repeat: the rows past either edge are those of the other.
    int last = alpha->num_runs - 1;
    bool wraps_alike = last > 0 && alpha->runs[0].kind == alpha->runs[last].kind;
    for (int i = 0; i <= last; i++) {
        const MAP_ROW_RUN &run = alpha->runs[i];
        float from = (float)run.first + (i == 0 && (wraps_alike || last == 0) ? 0 : margin);
        float to = (float)run.end - (i == last && (wraps_alike || last == 0) ? 0 : margin);
        from = std::max(from, lo);
        to = std::min(to, hi);
        if (run.kind == MAP_ROWS_MIXED || !(to > from))
            continue;
        if (from > at)
            bands[n++] = BAND{at, from, MAP_ROWS_MIXED};
        bands[n++] = BAND{from, to, run.kind};
        at = to;
    }
    if (at < hi)
        bands[n++] = BAND{at, hi, MAP_ROWS_MIXED};
    if (n == 1 && bands[0].kind == MAP_ROWS_MIXED)
        return false;

    for (int i = 0; i < n; i++) {
        if (bands[i].kind == MAP_ROWS_EMPTY)
            continue;
        QUAD_CORNERS band = c;
        float rows[2] = {bands[i].from, bands[i].to};
        for (int e = 0; e < 2; e++) {
            // The quad's own edges exactly; cuts inside it where their row falls.
            float t = rows[e] == row_a ? 0.0f : rows[e] == row_b ? 1.0f : (rows[e] - row_a) / (row_b - row_a);
            float v = t == 0 ? c.v[0] : t == 1 ? c.v[2] : rows[e] / h;
            for (int side = 0; side < 2; side++) {
                int corner = e * 2 + side;
                band.x[corner] = ends_mix(c.x[side], c.x[2 + side], t);
                band.y[corner] = ends_mix(c.y[side], c.y[2 + side], t);
                band.v[corner] = v;
            }
        }
        batches->draw(band, colors, opaque_colors && (opaque_texture || bands[i].kind == MAP_ROWS_OPAQUE));
    }
    return true;
}

}   // namespace

// One quad as its envelopes have it now: corners, their colours, whether it is faint (drawn in the
// first pass) and whether its colours are opaque.
static void quad_now(const QUAD &q, ENVELOPE_EVAL eval, void *user, QUAD_CORNERS *corners, float colors[4][4],
                     bool *faint, bool *opaque_colors) {
    float color[4] = {1, 1, 1, 1};
    if (q.color_env != -1 && eval)
        eval(q.color_env_offset / 1000.0f, q.color_env, color, user);
    *faint = color[3] < 0.01f || (q.colors[0].a < 0.01f && q.colors[1].a < 0.01f && q.colors[2].a < 0.01f &&
                                  q.colors[3].a < 0.01f);
    // Colours are clamped to 1 on the way, so an envelope alpha above 1 is opaque too.
    *opaque_colors = color[3] >= 1.0f && q.colors[0].a == 255 && q.colors[1].a == 255 &&
                     q.colors[2].a == 255 && q.colors[3].a == 255;
    for (int c = 0; c < 4; c++) {
        colors[c][0] = q.colors[c].r / 255.0f * color[0];
        colors[c][1] = q.colors[c].g / 255.0f * color[1];
        colors[c][2] = q.colors[c].b / 255.0f * color[2];
        colors[c][3] = q.colors[c].a / 255.0f * color[3];
    }

    float offset_x = 0, offset_y = 0, rot = 0;
    if (q.pos_env != -1 && eval) {
        float pos[4] = {0, 0, 0, 0};
        eval(q.pos_env_offset / 1000.0f, q.pos_env, pos, user);
        offset_x = pos[0];
        offset_y = pos[1];
        rot = pos[2] / 360.0f * 3.1415926535f * 2;
    }
    if (!std::isfinite(rot))
        rot = 0;
    if (!std::isfinite(offset_x) || !std::isfinite(offset_y))
        offset_x = offset_y = 0;

    MAP_POINT p[4] = {q.points[0], q.points[1], q.points[2], q.points[3]};
    if (rot != 0) {
        // In double: the differences of two fixed-point ints can leave the int range.
        double c = cos((double)rot), s = sin((double)rot);
        double cx = q.points[4].x, cy = q.points[4].y;
        for (MAP_POINT &pt : p) {
            double dx = pt.x - cx, dy = pt.y - cy;
            pt.x = trunc_saturate_double(c * dx - s * dy + cx);
            pt.y = trunc_saturate_double(s * dx + c * dy + cy);
        }
    }
    for (int c = 0; c < 4; c++) {
        corners->x[c] = fixed_to_float(p[c].x) + offset_x;
        corners->y[c] = fixed_to_float(p[c].y) + offset_y;
        corners->u[c] = fixed_to_float(q.texcoords[c].x);
        corners->v[c] = fixed_to_float(q.texcoords[c].y);
    }
}

int quad_layer_cover(const QUAD *quads, int count, ENVELOPE_EVAL eval, void *user, bool opaque_texture,
                     bool *plain) {
    *plain = false;
    if (!quads || !opaque_texture)
        return -1;
    float sx0, sy0, sx1, sy1;
    gfx_get_screen(&sx0, &sy0, &sx1, &sy1);
    for (int i = count - 1; i >= 0; i--) {
        QUAD_CORNERS c;
        float colors[4][4];
        bool faint, opaque_colors;
        quad_now(quads[i], eval, user, &c, colors, &faint, &opaque_colors);
        bool rectangle = c.x[0] == c.x[2] && c.x[1] == c.x[3] && c.y[0] == c.y[1] && c.y[2] == c.y[3];
        if (faint || !opaque_colors || !rectangle || std::min(c.x[0], c.x[1]) > sx0 ||
            std::max(c.x[0], c.x[1]) < sx1 || std::min(c.y[0], c.y[2]) > sy0 ||
            std::max(c.y[0], c.y[2]) < sy1)
            continue;
        *plain = true;
        for (int k = 1; k < 4; k++)
            *plain = *plain && memcmp(colors[k], colors[0], sizeof(colors[0])) == 0;
        return i;
    }
    return -1;
}

void quad_layer_draw(const QUAD *quads, int count, ENVELOPE_EVAL eval, void *user, int flags,
                     const MAP_IMAGE_ALPHA *alpha) {
    if (!quads || count <= 0)
        return;
    // The faint pass keeps the caller's blending, so it is never cut.
    bool banding = alpha && power_of_two(alpha->width) && power_of_two(alpha->height) &&
                   (flags & QUADRENDER_NORMAL) && !(flags & QUADRENDER_FAINT);
    QUAD_BATCHES batches;
    batches.switching = (flags & QUADRENDER_OPAQUE) || banding;
    if (!batches.switching)
        gfx_quads_begin();
    for (int i = 0; i < count; i++) {
        const QUAD &q = quads[i];
        QUAD_CORNERS corners;
        float colors[4][4];
        bool faint, opaque_colors;
        quad_now(q, eval, user, &corners, colors, &faint, &opaque_colors);
        if (faint ? !(flags & QUADRENDER_FAINT) : !(flags & QUADRENDER_NORMAL))
            continue;
        bool opaque_texture = flags & QUADRENDER_OPAQUE;
        if (!banding || !draw_quad_bands(&batches, q, corners, colors, opaque_texture, opaque_colors, alpha))
            batches.draw(corners, colors, opaque_colors && opaque_texture);
    }
    if (!batches.switching || batches.open != -1)
        gfx_quads_end();
    if (batches.switching)
        gfx_blend_normal();
}

void map_hidden_reset(MAP_HIDDEN *m, int window_w, int window_h) {
    m->cols = window_w > 0 ? (window_w + MAP_HIDDEN_CELL - 1) / MAP_HIDDEN_CELL : 0;
    m->rows = window_h > 0 ? (window_h + MAP_HIDDEN_CELL - 1) / MAP_HIDDEN_CELL : 0;
    m->hidden.assign((size_t)m->cols * m->rows, 0);
    m->any = false;
}

void map_hidden_add_tiles(MAP_HIDDEN *m, const TILE *tiles, int w, int h, float scale,
                          const MAP_IMAGE_ALPHA *alpha) {
    if (!tiles || w <= 0 || h <= 0 || !(scale > 0) || !alpha || m->cols <= 0 || m->rows <= 0)
        return;
    float x0, y0, x1, y1;
    gfx_get_screen(&x0, &y0, &x1, &y1);
    double window_w = gfx_screen_width(), window_h = gfx_screen_height();
    double unit_x = ((double)x1 - x0) / window_w, unit_y = ((double)y1 - y0) / window_h;
    // Beyond this many tiles across, tile_layer_draw stops extending the border; a hidden cell
    // must not rely on tiles it leaves out.
    if (!(unit_x > 0) || !(unit_y > 0) || !std::isfinite(unit_x) || !std::isfinite(unit_y) ||
        unit_x * window_w / scale > TILE_VIEW_MAX / 2 || unit_y * window_h / scale > TILE_VIEW_MAX / 2)
        return;
    auto tile_at = [&](double world) { return (long long)std::floor(world / scale); };
    auto opaque = [&](long long tx, long long ty) {
        const TILE &t =
            tiles[std::clamp(ty, 0LL, (long long)h - 1) * w + std::clamp(tx, 0LL, (long long)w - 1)];
        return t.index && alpha->opaque_tiles[t.index];
    };
    for (int cy = 0; cy < m->rows; cy++)
        for (int cx = 0; cx < m->cols; cx++) {
            unsigned char &cell = m->hidden[(size_t)cy * m->cols + cx];
            if (cell)
                continue;
            // The centres of the cell's pixels, one pixel further out on every side.
            double px0 = cx * MAP_HIDDEN_CELL - 0.5, py0 = cy * MAP_HIDDEN_CELL - 0.5;
            double px1 = std::min((cx + 1) * MAP_HIDDEN_CELL, (int)window_w) + 0.5;
            double py1 = std::min((cy + 1) * MAP_HIDDEN_CELL, (int)window_h) + 0.5;
            long long tx0 = tile_at(x0 + px0 * unit_x), tx1 = tile_at(x0 + px1 * unit_x);
            long long ty0 = tile_at(y0 + py0 * unit_y), ty1 = tile_at(y0 + py1 * unit_y);
            bool covered = true;
            for (long long ty = ty0; ty <= ty1 && covered; ty++)
                for (long long tx = tx0; tx <= tx1 && covered; tx++)
                    covered = opaque(tx, ty);
            cell = covered;
            m->any = m->any || covered;
        }
}

int map_hidden_visible_rects(const MAP_HIDDEN *m, int window_w, int window_h, int (*out)[4], int max) {
    if (!m->any)
        return -1;
    int n = 0;
    for (int cy = 0; cy < m->rows; cy++) {
        int y = cy * MAP_HIDDEN_CELL, height = std::min((int)MAP_HIDDEN_CELL, window_h - y);
        for (int cx = 0; cx < m->cols;) {
            if (m->hidden[(size_t)cy * m->cols + cx]) {
                cx++;
                continue;
            }
            int run = cx;
            while (cx < m->cols && !m->hidden[(size_t)cy * m->cols + cx])
                cx++;
            int x = run * MAP_HIDDEN_CELL, width = std::min(cx * MAP_HIDDEN_CELL, window_w) - x;
            // The same run in the row above grows down instead of starting a rectangle.
            int above = -1;
            for (int i = 0; i < n && above < 0; i++)
                if (out[i][0] == x && out[i][2] == width && out[i][1] + out[i][3] == y)
                    above = i;
            if (above >= 0) {
                out[above][3] += height;
                continue;
            }
            if (n == max)
                return -1;
            out[n][0] = x;
            out[n][1] = y;
            out[n][2] = width;
            out[n][3] = height;
            n++;
        }
    }
    return n;
}
