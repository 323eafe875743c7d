#include "game/client/components/maplayers.h"

#include <cmath>

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/client_config.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "game/client/components/camera.h"
#include "game/client/components/mapimages.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "game/mapitems.h"
#include "game/client/game_config.h"

void envelope_eval(float time_offset, int env, float result[4], void *user) {
    result[0] = result[1] = result[2] = result[3] = 0;
    DATAFILE *df = (DATAFILE *)user;
    if (!df || !idx_ok(env, mapitems_count(df, MAPITEMTYPE_ENVELOPE)))
        return;
    const MAPITEM_ENVELOPE *envelope = mapitems_envelope(df, env);
    if (!envelope)
        return;
    int num = 0;
    const ENVPOINT *points = mapitems_envelope_points(df, envelope, &num);
    envelope_sample(points, num, 4, client_local_time() + time_offset, result);
}

int map_clip_rect(const float view[4], float clip_x, float clip_y, float clip_w, float clip_h, int window_w,
                  int window_h, int out[4]) {
    // In double, truncated as the pixels are counted, and only then cut to the window: no value of
    // the map can overflow on the way or reach the graphics as a negative size.
    double vw = (double)view[2] - view[0], vh = (double)view[3] - view[1];
    if (!(vw > 0) || !(vh > 0) || !std::isfinite(vw) || !std::isfinite(vh))
        return -1;
    double fx0 = ((double)clip_x - view[0]) / vw, fy0 = ((double)clip_y - view[1]) / vh;
    double fx1 = ((double)clip_x + clip_w - view[0]) / vw, fy1 = ((double)clip_y + clip_h - view[1]) / vh;
    double x = std::trunc(fx0 * window_w), y = std::trunc(fy0 * window_h);
    double w = std::trunc((fx1 - fx0) * window_w), h = std::trunc((fy1 - fy0) * window_h);
    if (!(w > 0) || !(h > 0))   // also NaN
        return -1;
    double x1 = std::fmin(x + w, window_w), y1 = std::fmin(y + h, window_h);
    x = std::fmax(x, 0);
    y = std::fmax(y, 0);
    if (!(x1 > x) || !(y1 > y))
        return -1;
    out[0] = (int)x;
    out[1] = (int)y;
    out[2] = (int)(x1 - x);
    out[3] = (int)(y1 - y);
    return 0;
}

// The quads of a layer, the textures they use and how opaque they are.
struct QUAD_LAYER_VIEW {
    const QUAD *quads = nullptr;
    int num = 0;
    int texture = -1;
    bool opaque = false;
    const MAP_IMAGE_ALPHA *alpha = nullptr;
};

static bool quad_layer_view(DATAFILE *df, int index, QUAD_LAYER_VIEW *view) {
    const MAPIMAGES *images = game_client.mapimages;
    const MAPITEM_LAYER_QUADS *quads_layer = mapitems_quad_layer(df, index);
    if (!quads_layer)
        return false;
    view->quads = mapitems_quads(df, quads_layer, &view->num);
    if (!view->quads)
        return false;
    view->texture = images ? images->map_texture(quads_layer->image) : -1;
    view->opaque = gfx_texture_opaque(view->texture);
    view->alpha = images ? images->alpha(quads_layer->image) : nullptr;
    return true;
}

// Without an image the tiles are plain colour, opaque; with one its pixels decide.
static const MAP_IMAGE_ALPHA *tile_alpha(const MAPITEM_LAYER_TILEMAP *tilemap) {
    const MAPIMAGES *images = game_client.mapimages;
    if (const MAP_IMAGE_ALPHA *alpha = images ? images->alpha(tilemap->image) : nullptr)
        return alpha;
    static MAP_IMAGE_ALPHA untextured = [] {
        static const unsigned char black[16 * 16 * 3] = {};
        MAP_IMAGE_ALPHA all;
        map_image_alpha_analyse(&all, 16, 16, IMG_RGB, black);
        return all;
    }();
    return &untextured;
}

// `first_quad` >= 0: that quad hides the whole view, so the layer starts there (a plain one is a
// clear) and its faint quads, drawn before its others, are hidden too.
static void draw_layer(DATAFILE *df, int index, const MAPITEM_LAYER *layer, int first_quad, bool plain) {
    const MAPIMAGES *images = game_client.mapimages;
    if (layer->type == LAYERTYPE_TILES) {
        const MAPITEM_LAYER_TILEMAP *tilemap = mapitems_tile_layer(df, index);
        int w = 0, h = 0;
        const TILE *tiles = layer_index_tiles(index, &w, &h);
        if (!tilemap || !tiles)
            return;
        gfx_texture_set(images ? images->map_texture(tilemap->image) : -1);
        const MAP_IMAGE_ALPHA *alpha = tile_alpha(tilemap);
        gfx_blend_opaque();
        tile_layer_draw(tiles, w, h, 32, VEC4(1, 1, 1, 1), TILERENDER_OPAQUE | TILERENDER_EXTEND, alpha);
        gfx_blend_normal();
        tile_layer_draw(tiles, w, h, 32, VEC4(1, 1, 1, 1), TILERENDER_TRANSPARENT | TILERENDER_EXTEND, alpha);
    } else if (layer->type == LAYERTYPE_QUADS) {
        QUAD_LAYER_VIEW view;
        if (!quad_layer_view(df, index, &view))
            return;
        const QUAD *quads = view.quads;
        int num = view.num;
        if (first_quad >= 0 && first_quad < num) {
            if (plain && view.texture == -1) {
                float color[4] = {1, 1, 1, 1};
                const QUAD &q = quads[first_quad];
                if (q.color_env != -1)
                    envelope_eval(q.color_env_offset / 1000.0f, q.color_env, color, df);
                gfx_clear(q.colors[0].r / 255.0f * color[0], q.colors[0].g / 255.0f * color[1],
                          q.colors[0].b / 255.0f * color[2], 1.0f);
                first_quad++;
            }
            quads += first_quad;
            num -= first_quad;
        } else {
            gfx_texture_set(view.texture);
            gfx_blend_none();
            quad_layer_draw(quads, num, envelope_eval, df, QUADRENDER_FAINT);
        }
        gfx_texture_set(view.texture);
        gfx_blend_normal();
        quad_layer_draw(quads, num, envelope_eval, df,
                        QUADRENDER_NORMAL | (view.opaque ? QUADRENDER_OPAQUE : 0), view.alpha);
    }
}

void MAPLAYERS::render() {
    // Maps need not cover the whole view, and whatever drew the frame before (the editor, the
    // connecting panel, the last frame) must not show through where they do not.
    if (kind == BACKGROUND && !client_config.gfx_clear)
        gfx_clear(0, 0, 0);
    int state = client_connection_state();
    if (state != CLIENT_ONLINE && state != CLIENT_DEMO)
        return;
    draw(game_client.camera ? game_client.camera->center : game_client.local_pos);
}

void MAPLAYERS::draw(VEC2 center) {
    DATAFILE *df = layer_index_map();
    const MAPITEM_LAYER_TILEMAP *game_layer = layer_index_game_layer();
    const MAPITEM_GROUP *game_group = layer_index_game_group();
    // A map without a game layer was refused when it loaded: there is nothing to draw around.
    if (!df || !game_layer || !game_group)
        return;

    float saved[4];
    gfx_get_screen(&saved[0], &saved[1], &saved[2], &saved[3]);
    // Two walks over the layers of this pass: the first finds the last quad that hides the whole
    // view (a software rasteriser would shade all that is under it, for nothing), the second draws
    // from there on.
    int cover_layer = -1, cover_quad = -1;
    bool cover_plain = false;
    // The walk also marks what the opaque tiles of the pass overwrite: the layers before the
    // first tile layer that hides anything are drawn only through the rest of the window.
    map_hidden_reset(&hidden, gfx_screen_width(), gfx_screen_height());
    int first_hiding = -1, num_visible = -1;
    for (int walk = 0; walk < 2; walk++) {
        if (walk == 1 && first_hiding >= 0)
            num_visible = map_hidden_visible_rects(&hidden, gfx_screen_width(), gfx_screen_height(), visible,
                                                   MAP_HIDDEN_MAX_RECTS);
        bool drawing = walk == 1, passed_game_layer = false, done = false;
        int num_groups = layer_index_group_count();
        for (int g = 0; g < num_groups && !done; g++) {
            const MAPITEM_GROUP *group = layer_index_group(g);
            if (!group)
                continue;
            bool shown = true,
                 clipped = !game_config.gfx_noclip && group->version >= 2 && group->use_clipping;
            if (clipped && drawing) {
                map_screen_for_group(center, game_group);
                float view[4];
                gfx_get_screen(&view[0], &view[1], &view[2], &view[3]);
                int rect[4];
                if (map_clip_rect(view, (float)group->clip_x, (float)group->clip_y, (float)group->clip_w,
                                  (float)group->clip_h, gfx_screen_width(), gfx_screen_height(), rect) == 0)
                    gfx_clip_enable(rect[0], rect[1], rect[2], rect[3]);
                else
                    shown = false;
            }
            map_screen_for_group(center, group);

            int first, count;
            layer_index_group_layers(g, &first, &count);
            for (int l = first; l < first + count; l++) {
                const MAPITEM_LAYER *layer = layer_index_layer(l);
                if (!layer)
                    continue;
                bool is_game = (const void *)layer == (const void *)game_layer;
                if (is_game)
                    passed_game_layer = true;
                if ((layer->flags & 1) && !game_config.gfx_high_detail && !is_game)
                    continue;
                if (kind == BACKGROUND) {
                    // The world is drawn next in this group's mapping (and clipping): leave both on.
                    if (passed_game_layer) {
                        if (drawing)
                            return;
                        done = true;
                        break;
                    }
                } else if (!passed_game_layer || is_game) {
                    continue;
                }
                if (drawing) {
                    if (!shown || l < cover_layer)
                        continue;
                    int first_quad = l == cover_layer ? cover_quad : -1;
                    // A plain cover is a clear: cheaper whole than in pieces.
                    if (clipped || l >= first_hiding || num_visible <= 0 ||
                        (first_quad >= 0 && cover_plain)) {
                        draw_layer(df, l, layer, first_quad, cover_plain);
                        continue;
                    }
                    for (int r = 0; r < num_visible; r++) {
                        gfx_clip_enable(visible[r][0], visible[r][1], visible[r][2], visible[r][3]);
                        draw_layer(df, l, layer, first_quad, cover_plain);
                    }
                    gfx_clip_disable();
                    continue;
                }
                // A clipped group hides at most its clip: neither its tiles nor its quads count.
                if (!clipped && layer->type == LAYERTYPE_TILES) {
                    const MAPITEM_LAYER_TILEMAP *tilemap = mapitems_tile_layer(df, l);
                    int w = 0, h = 0;
                    const TILE *tiles = layer_index_tiles(l, &w, &h);
                    bool before = hidden.any;
                    if (tilemap && tiles)
                        map_hidden_add_tiles(&hidden, tiles, w, h, 32, tile_alpha(tilemap));
                    if (first_hiding < 0 && hidden.any && !before)
                        first_hiding = l;
                }
                QUAD_LAYER_VIEW view;
                if (clipped || layer->type != LAYERTYPE_QUADS || !quad_layer_view(df, l, &view))
                    continue;
                bool plain;
                int cover = quad_layer_cover(view.quads, view.num, envelope_eval, df, view.opaque, &plain);
                if (cover >= 0) {
                    cover_layer = l;
                    cover_quad = cover;
                    cover_plain = plain;
                }
            }
            if (!game_config.gfx_noclip && drawing)
                gfx_clip_disable();
        }
    }
    if (!game_config.gfx_noclip)
        gfx_clip_disable();
    gfx_map_screen(saved[0], saved[1], saved[2], saved[3]);
}
