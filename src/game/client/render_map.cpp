// Map drawing shared by the game's map layers and the editor (declared in render.h).
#include <cmath>

#include "engine/client/graphics.h"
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

void tile_layer_draw(const TILE *tiles, int w, int h, float scale, VEC4 color, int flags) {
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
            bool opaque = tile.flags & TILEFLAG_OPAQUE;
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

void quad_layer_draw(const QUAD *quads, int count, ENVELOPE_EVAL eval, void *user, int flags) {
    if (!quads || count <= 0)
        return;
    int opaque_batch = -1;   // none open yet when the blending follows the quads
    if (!(flags & QUADRENDER_OPAQUE))
        gfx_quads_begin();
    for (int i = 0; i < count; i++) {
        const QUAD &q = quads[i];
        float color[4] = {1, 1, 1, 1};
        if (q.color_env != -1 && eval)
            eval(q.color_env_offset / 1000.0f, q.color_env, color, user);

        bool faint = color[3] < 0.01f || (q.colors[0].a < 0.01f && q.colors[1].a < 0.01f &&
                                          q.colors[2].a < 0.01f && q.colors[3].a < 0.01f);
        if (faint ? !(flags & QUADRENDER_FAINT) : !(flags & QUADRENDER_NORMAL))
            continue;
        if (flags & QUADRENDER_OPAQUE) {
            // Colours are clamped to 1 on the way, so an envelope alpha above 1 is opaque too.
            int opaque = color[3] >= 1.0f && q.colors[0].a == 255 && q.colors[1].a == 255 &&
                         q.colors[2].a == 255 && q.colors[3].a == 255;
            if (opaque != opaque_batch) {
                if (opaque_batch != -1)
                    gfx_quads_end();
                if (opaque)
                    gfx_blend_opaque();
                else
                    gfx_blend_normal();
                gfx_quads_begin();
                opaque_batch = opaque;
            }
        }

        for (int c = 0; c < 4; c++)
            gfx_quads_setcolorvertex(c, q.colors[c].r / 255.0f * color[0], q.colors[c].g / 255.0f * color[1],
                                     q.colors[c].b / 255.0f * color[2], q.colors[c].a / 255.0f * color[3]);
        gfx_quads_setsubset_free(fixed_to_float(q.texcoords[0].x), fixed_to_float(q.texcoords[0].y),
                                 fixed_to_float(q.texcoords[1].x), fixed_to_float(q.texcoords[1].y),
                                 fixed_to_float(q.texcoords[2].x), fixed_to_float(q.texcoords[2].y),
                                 fixed_to_float(q.texcoords[3].x), fixed_to_float(q.texcoords[3].y));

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
        gfx_quads_draw_freeform(fixed_to_float(p[0].x) + offset_x, fixed_to_float(p[0].y) + offset_y,
                                fixed_to_float(p[1].x) + offset_x, fixed_to_float(p[1].y) + offset_y,
                                fixed_to_float(p[2].x) + offset_x, fixed_to_float(p[2].y) + offset_y,
                                fixed_to_float(p[3].x) + offset_x, fixed_to_float(p[3].y) + offset_y);
    }
    if (!(flags & QUADRENDER_OPAQUE) || opaque_batch != -1)
        gfx_quads_end();
    if (flags & QUADRENDER_OPAQUE)
        gfx_blend_normal();
}
