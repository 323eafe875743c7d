// The map view: the groups as the game draws them, the tile picker, brushes being grabbed and
// painted, quad handles, panning, and the clip and proof outlines.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "game/editor/editor.h"
#include "game/entities.h"

// ---- views ----

void EDITOR::group_mapping(const LAYERGROUP *group, float out[4]) const {
    // Fills out with the left, top, right and bottom world coordinates of the whole screen for
    // this group. Parallax is stored in percent, so 50 goes in as 0.5.
    map_view_rect(world_offset_x, world_offset_y, group->parallax_x / 100.0f, group->parallax_y / 100.0f,
                  (float)group->offset_x, (float)group->offset_y, gfx_screen_aspect(), world_zoom, out);
    // Added after parallax has been applied, to both edges of each axis: it slides every group by
    // the same amount and leaves the zoom alone.
    out[0] += editor_offset_x;
    out[1] += editor_offset_y;
    out[2] += editor_offset_x;
    out[3] += editor_offset_y;
}

void EDITOR::group_map_screen(const LAYERGROUP *group) const {
    float r[4];
    group_mapping(group, r);
    gfx_map_screen(r[0], r[1], r[2], r[3]);
}

// Draws the group's layers in array order, later ones on top, and leaves the group's mapping set.
// The group's own visible flag is not looked at here; render_map_layers tests it before calling.
void EDITOR::group_render(LAYERGROUP *group) {
    group_map_screen(group);
    if (group->use_clipping) {
        // The clip rectangle is in the game group's view; without one the group's own serves.
        float r[4];
        group_mapping(map.game_group ? map.game_group : group, r);
        // Pixels per world unit, which turn the clip rectangle into screen pixels: with 1600
        // pixels showing 800 units, a clip_x 100 units right of the view's left edge becomes pixel
        // 200. The results are saturated because far zooms and large clip values could exceed an
        // int.
        double sx = gfx_screen_width() / (double)(r[2] - r[0]),
               sy = gfx_screen_height() / (double)(r[3] - r[1]);
        int x = editor_saturate((group->clip_x - r[0]) * sx),
            y = editor_saturate((group->clip_y - r[1]) * sy);
        int w = editor_saturate(group->clip_w * sx), h = editor_saturate(group->clip_h * sy);
        gfx_clip_enable(x, y, std::max(w, 0), std::max(h, 0));
    }
    for (int i = 0; i < group->layers.size(); i++) {
        LAYER *layer = group->layers[i];
        // The game layer is left out because render_map_layers draws it after all the groups.
        if (!layer->visible || layer == map.game_layer)
            continue;
        if ((layer->flags & LAYERFLAG_DETAIL) && !show_detail)
            continue;
        layer->render(this);
    }
    // Clipping is graphics state, so it has to end here or it would cut off the groups and
    // outlines drawn next.
    if (group->use_clipping)
        gfx_clip_disable();
}

// ---- map view ----

static void draw_outline(float x, float y, float w, float h, VEC4 color = VEC4(1, 1, 1, 1)) {
    gfx_texture_set(-1);
    gfx_lines_begin();
    gfx_quads_setcolor(color.r, color.g, color.b, color.a);
    gfx_lines_draw(x, y, x + w, y);
    gfx_lines_draw(x + w, y, x + w, y + h);
    gfx_lines_draw(x + w, y + h, x, y + h);
    gfx_lines_draw(x, y + h, x, y);
    gfx_lines_end();
}

// One tile of the game layer's palette that has a meaning; index is its position in the 16 × 16
// sheet, counted row by row.
struct GAME_TILE_INFO {
    int index;
    const char *label, *tooltip;
};

// Both the lookups and the palette labels read this table, so a new game tile needs just one entry
// here. Indices must be unique, since the lookups stop at the first match.
static const GAME_TILE_INFO game_tiles[] = {
    {1, "solid", "Solid: pibs stand on it and hooks hold"},
    {2, "death", "Death: a pib touching it dies"},
    {3, "nohook", "No-hook: solid, but hooks slip off"},
    {ENTITY_SPAWN, "spawn", "Spawn point for any team"},
    {ENTITY_SPAWN_RED, "spawn R", "Spawn point of the red team"},
    {ENTITY_SPAWN_BLUE, "spawn B", "Spawn point of the blue team"},
    {ENTITY_FLAGSTAND_RED, "flag R", "Flag stand of the red team (capture the flag)"},
    {ENTITY_FLAGSTAND_BLUE, "flag B", "Flag stand of the blue team (capture the flag)"},
    {ENTITY_ARMOR_1, "armor", "Armor pickup"},
    {ENTITY_HEALTH_1, "health", "Health pickup"},
    {ENTITY_WEAPON_SHOTGUN, "shotgun", "Shotgun pickup"},
    {ENTITY_WEAPON_GRENADE, "grenade", "Grenade launcher pickup"},
    {ENTITY_POWERUP_NINJA, "ninja", "Ninja power-up"},
    {ENTITY_WEAPON_RIFLE, "rifle", "Laser rifle pickup"},
};

// Null means the index has no entry, which callers have to expect for most of the 256 tiles.
const char *editor_game_tile_label(int index) {
    for (const GAME_TILE_INFO &t : game_tiles)
        if (t.index == index)
            return t.label;
    return nullptr;
}

const char *editor_game_tile_tooltip(int index) {
    for (const GAME_TILE_INFO &t : game_tiles)
        if (t.index == index)
            return t.tooltip;
    return nullptr;
}

// Labels over the game palette's meaningful tiles (the palette is 32 world units a tile).
static void label_game_palette() {
    for (const GAME_TILE_INFO &t : game_tiles) {
        // Index to sheet position: 35 is column 3, row 2, so its label sits at x 96, y 64. The
        // dark strip covers the lowest 12 of the tile's 32 units.
        float x = (t.index % 16) * 32.0f, y = (t.index / 16) * 32.0f;
        gfx_texture_set(-1);
        gfx_quads_begin();
        gfx_quads_setcolor(0, 0, 0, 0.6f);
        gfx_quads_draw_topleft(x, y + 20, 32, 12);
        gfx_quads_end();
        gfx_text(x + 1, y + 21, 7, t.label, 31);
    }
}

// Draws the map, or the tile palette while picking; returns the world cursor in that mapping.
static void render_map_layers(EDITOR *e, const UI_RECT &view, bool picker, float *wx, float *wy) {
    if (!picker) {
        for (int g = 0; g < e->map.groups.size(); g++)
            if (e->map.groups[g]->visible)
                e->group_render(e->map.groups[g]);
        // Drawn after every group, so the game layer shows on top wherever its group stands in the
        // order. Both the group and the layer must be visible.
        if (e->map.game_group && e->map.game_layer && e->map.game_group->visible &&
            e->map.game_layer->visible) {
            e->group_map_screen(e->map.game_group);
            e->map.game_layer->render(e);
        }
    } else {
        // The palette fills a 512 × 512 square of the view.
        const UI_RECT *screen = ui_screen();
        // The largest square that fits is centred in the view. For a view at x 100, 800 wide and
        // 600 high, the square starts at UI x 200 and the scale is 512 / 600; x0 is then about
        // -170.7, which puts palette x 0 exactly at UI x 200.
        float size = std::min(view.w, view.h);
        float scale = 512.0f / size;
        float x0 = -(view.x + (view.w - size) / 2) * scale, y0 = -(view.y + (view.h - size) / 2) * scale;
        gfx_map_screen(x0, y0, x0 + screen->w * scale, y0 + screen->h * scale);
        *wx = x0 + ui_mouse_x() * scale;
        *wy = y0 + ui_mouse_y() * scale;
        LAYER_TILES *selected = (LAYER_TILES *)e->get_selected_layer_type(LAYERTYPE_TILES);
        if (selected) {
            // The shared palette layer borrows the look of the selected tile layer on each frame,
            // so it follows a change of selection or image. Without a selected tile layer nothing
            // is drawn, though the cursor is still converted.
            e->tile_palette->image = selected->image;
            e->tile_palette->texture = selected->texture;
            e->tile_palette->game = selected->game;
            e->tile_palette->render(e);
            if (selected->game)
                label_game_palette();
        }
    }
}

// The brush at the cursor, snapped to whole tiles when it holds tiles, in the group's view.
static void render_brush_preview(EDITOR *e, const LAYERGROUP *group, float wx, float wy) {
    LAYERGROUP &brush = e->brush;
    bool tiles = false;
    // One tile layer is enough to snap the whole brush, since all its layers share the group
    // offset.
    for (int i = 0; i < brush.layers.size(); i++)
        tiles |= brush.layers[i]->type == LAYERTYPE_TILES;
    float ox = -wx, oy = -wy;
    if (tiles) {
        // The offset is the negated position, because a group's offset moves the view and not the
        // content: a cursor at 70 gives -64, which shows the brush at 64. floorf also rounds
        // negative positions down, so -5 snaps to -32 and not to 0.
        ox = -floorf(wx / 32) * 32;
        oy = -floorf(wy / 32) * 32;
    }
    brush.offset_x = editor_saturate(ox) + (group ? group->offset_x : 0);
    brush.offset_y = editor_saturate(oy) + (group ? group->offset_y : 0);
    brush.parallax_x = group ? group->parallax_x : 100;
    brush.parallax_y = group ? group->parallax_y : 100;
    // Group_render leaves the brush's mapping set, so the outline below starts at the brush's own
    // origin (0, 0).
    e->group_render(&brush);
    float w, h;
    brush.get_size(&w, &h);
    draw_outline(0, 0, w, h);
}

// The selected group's clip rectangle and the proof borders, in the game group's view.
static void render_view_outlines(EDITOR *e, LAYERGROUP *group) {
    LAYERGROUP *mapping_group = e->map.game_group ? e->map.game_group : group;
    if (group && group->use_clipping && mapping_group) {
        e->group_map_screen(mapping_group);
        gfx_texture_set(-1);
        gfx_lines_begin();
        gfx_quads_setcolor(1, 0, 0, 1);
        float x = (float)group->clip_x, y = (float)group->clip_y, w = (float)group->clip_w,
              h = (float)group->clip_h;
        gfx_lines_draw(x, y, x + w, y);
        gfx_lines_draw(x + w, y, x + w, y + h);
        gfx_lines_draw(x + w, y + h, x, y + h);
        gfx_lines_draw(x, y + h, x, y);
        gfx_lines_end();
    }

    if (e->proof_borders && mapping_group) {
        e->group_map_screen(mapping_group);
        gfx_texture_set(-1);
        gfx_lines_begin();
        float last[4] = {};
        // Traces how the visible area changes with the screen shape, over 21 aspects from 1:1 to
        // 16:9; step 10 is about 1.39. Each step joins its four corners to those of the step
        // before, so last has to be updated at the end of the loop.
        for (int i = 0; i <= 20; i++) {
            float aspect = 1.0f + (16.0f / 9.0f - 1.0f) * i / 20.0f, r[4];
            // Parallax 1, zoom 1 and no offset: the area seen at normal zoom from the current
            // world offset, whatever the editor's own zoom and pan are.
            map_view_rect(e->world_offset_x, e->world_offset_y, 1, 1, 0, 0, aspect, 1, r);
            gfx_quads_setcolor(1, 1, 1, 1);
            if (i == 0) {
                // The first shape has no predecessor to join, so its top and bottom edges close
                // the figure in the middle; the last step adds the outermost left and right sides.
                gfx_lines_draw(r[0], r[1], r[2], r[1]);
                gfx_lines_draw(r[0], r[3], r[2], r[3]);
            } else {
                gfx_lines_draw(last[0], last[1], r[0], r[1]);
                gfx_lines_draw(last[2], last[1], r[2], r[1]);
                gfx_lines_draw(last[0], last[3], r[0], r[3]);
                gfx_lines_draw(last[2], last[3], r[2], r[3]);
            }
            if (i == 20) {
                gfx_lines_draw(r[0], r[1], r[0], r[3]);
                gfx_lines_draw(r[2], r[1], r[2], r[3]);
            }
            memcpy(last, r, sizeof(last));
        }
        gfx_lines_end();
        // Two exact shapes on top of the traced range: 4:3 in red and 16:10 in green.
        const float aspects[2] = {4.0f / 3.0f, 16.0f / 10.0f};
        const VEC4 colors[2] = {VEC4(1, 0, 0, 1), VEC4(0, 1, 0, 1)};
        for (int a = 0; a < 2; a++) {
            float r[4];
            map_view_rect(e->world_offset_x, e->world_offset_y, 1, 1, 0, 0, aspects[a], 1, r);
            gfx_lines_begin();
            gfx_quads_setcolor(colors[a].r, colors[a].g, colors[a].b, 1);
            gfx_lines_draw(r[0], r[1], r[2], r[1]);
            gfx_lines_draw(r[2], r[1], r[2], r[3]);
            gfx_lines_draw(r[2], r[3], r[0], r[3]);
            gfx_lines_draw(r[0], r[3], r[0], r[1]);
            gfx_lines_end();
        }
    }
}

// Grid lines on tile borders, only over the part of the layer in view.
static void render_grid(EDITOR *e, LAYER *layer) {
    float w, h, r[4];
    layer->get_size(&w, &h);
    gfx_get_screen(&r[0], &r[1], &r[2], &r[3]);
    int x0 = std::max(0, (int)floorf(r[0] / 32)), x1 = std::min((int)(w / 32), (int)ceilf(r[2] / 32));
    int y0 = std::max(0, (int)floorf(r[1] / 32)), y1 = std::min((int)(h / 32), (int)ceilf(r[3] / 32));
    // Zoomed far out the lines would be a solid sheet: show every 8th then.
    int step = (r[2] - r[0]) / 32 > gfx_screen_width() / 4 ? 8 : 1;
    gfx_texture_set(-1);
    gfx_lines_begin();
    gfx_quads_setcolor(1, 1, 1, 0.25f);
    // Rounding the start down to a multiple of step ties the lines to fixed tiles, so they do not
    // jump while panning: with step 8 and x0 13 the first line is at 8.
    for (int x = x0 - x0 % step; x <= x1; x += step)
        gfx_lines_draw(x * 32.0f, y0 * 32.0f, x * 32.0f, y1 * 32.0f);
    for (int y = y0 - y0 % step; y <= y1; y += step)
        gfx_lines_draw(x0 * 32.0f, y * 32.0f, x1 * 32.0f, y * 32.0f);
    gfx_lines_end();
}

// A layer of empty tiles as large as the brush (one tile without one): what the eraser paints.
static const LAYER_TILES *eraser_brush(EDITOR *e) {
    // Kept between frames and rebuilt only when the size changes. Callers must not delete it or
    // hold on to it, since a call with another brush size replaces it.
    static LAYER_TILES *eraser;
    int w = 1, h = 1;
    if (!e->brush.is_empty() && e->brush.layers[0]->type == LAYERTYPE_TILES) {
        w = ((LAYER_TILES *)e->brush.layers[0])->width;
        h = ((LAYER_TILES *)e->brush.layers[0])->height;
    }
    if (!eraser || eraser->width != w || eraser->height != h) {
        delete eraser;
        eraser = new LAYER_TILES(w, h);
    }
    return eraser;
}

// What the left and right buttons do in the map view: grab, paint, erase, fill.
static void do_view_tools(EDITOR *e, const void *view_id, LAYER *edited, float wx, float wy) {
    LAYERGROUP &brush = e->brush;
    bool tiles = edited && edited->type == LAYERTYPE_TILES;
    bool erasing = e->tool == TOOL_ERASER && tiles;
    if (edited && edited->locked)
        e->tooltip = "This layer is locked: unlock it with L (or the Lock button) to change it.";
    else if (e->tool == TOOL_FILL && tiles)
        e->tooltip = brush.is_empty()
                         ? "Fill: grab a brush first (drag with the brush tool), then click a region."
                         : "Fill: click a region of equal tiles to fill it with the brush.";
    else if (erasing)
        e->tooltip = "Eraser: paint to clear tiles with the brush's size.";
    else
        e->tooltip = brush.is_empty()
                         ? "Use left mouse button to drag and create a brush."
                         : "Use left mouse button to paint with the brush. Right button clears the brush.";
    // The tiles to stamp: empty ones for the eraser, else the brush's first layer if it holds
    // tiles, else null. Fill uses the same pointer, so it does nothing without a tile brush.
    const LAYER_TILES *paint = erasing ? eraser_brush(e)
                               : !brush.is_empty() && brush.layers[0]->type == LAYERTYPE_TILES
                                   ? (LAYER_TILES *)brush.layers[0]
                                   : nullptr;
    if (ui_active_item() == view_id) {
        // The drag may go in any direction, so the corner is the smaller coordinate on each axis
        // and the size is the absolute distance.
        UI_RECT r = {std::min(e->drag_start_wx, wx), std::min(e->drag_start_wy, wy),
                     fabsf(wx - e->drag_start_wx), fabsf(wy - e->drag_start_wy)};
        if (e->operation == OP_BRUSH_PAINT && edited && (erasing || !brush.is_empty())) {
            if (tiles && paint) {
                // Paints from the cursor position of the previous frame, which the press sets to
                // the starting point; hence the update of paint_last_wx and paint_last_wy after
                // each painted frame.
                tiles_paint_line((LAYER_TILES *)edited, paint, e->paint_last_wx, e->paint_last_wy, wx, wy);
                int x0 = (int)floorf(std::min(e->paint_last_wx, wx) / 32),
                    y0 = (int)floorf(std::min(e->paint_last_wy, wy) / 32);
                int x1 = (int)floorf(std::max(e->paint_last_wx, wx) / 32),
                    y1 = (int)floorf(std::max(e->paint_last_wy, wy) / 32);
                // The region runs from the first tile touched to the last one plus the brush's
                // size. From x 10 to 100 with a brush 2 wide, x0 is 0, x1 is 3 and the width is 5,
                // which covers columns 0 to 4.
                e->automap_painted((LAYER_TILES *)edited, x0, y0, x1 - x0 + paint->width,
                                   y1 - y0 + paint->height);
                e->changed();
            } else if (!brush.is_empty() && edited->type == brush.layers[0]->type) {
                edited->brush_draw(brush.layers[0], wx, wy);
                e->changed();
            }
            e->paint_last_wx = wx;
            e->paint_last_wy = wy;
        } else if (e->operation == OP_BRUSH_GRAB && edited) {
            // While the button is held the layer only shows the selection. The grab happens in the
            // frame of the release, when the view is still active because render_map_view resets
            // it after this call.
            if (ui_mouse_button(0)) {
                edited->brush_selecting(r);
            } else {
                sys_log("editor", "grabbing %f %f %f %f", r.x, r.y, r.w, r.h);
                e->selection = r;
                e->has_selection = true;
                brush.clear();
                // The old brush is emptied before the grab, so layers do not pile up, and again
                // when nothing was taken, so no partial brush is left behind.
                if (!edited->brush_grab(&brush, r))
                    brush.clear();
            }
        }
    } else {
        if (ui_mouse_button(1))
            brush.clear();
        // Starts only from OP_NONE, so a press cannot interrupt an operation that is already
        // running.
        if (ui_mouse_button(0) && e->operation == OP_NONE && edited) {
            ui_set_active_item(view_id);
            e->paint_last_wx = wx;
            e->paint_last_wy = wy;
            if (e->tool == TOOL_FILL && tiles) {
                // The region is filled once, on the press. Having its own operation keeps the rest
                // of the hold from painting or grabbing.
                e->operation = OP_FILL;
                if (paint &&
                    tiles_fill((LAYER_TILES *)edited, (int)floorf(wx / 32), (int)floorf(wy / 32), paint))
                    e->changed();
            } else if (erasing) {
                e->operation = OP_BRUSH_PAINT;
            } else if (brush.is_empty()) {
                e->operation = OP_BRUSH_GRAB;
            } else {
                e->operation = OP_BRUSH_PAINT;
                // Placing happens once per press, while tile strokes are drawn by the active
                // branch from the next frame on. A brush of another layer type places nothing.
                if (edited->type == brush.layers[0]->type) {
                    edited->brush_place(brush.layers[0], wx, wy);
                    e->changed();
                }
            }
        }
    }
}

// Draws the view and handles its input in one pass. The order matters: the layers are drawn first
// and settle the world cursor, the tools then use it under the selected group's mapping, and
// panning and the release of the button come after the tools. The caller's screen mapping is saved
// here and restored at the end.
void EDITOR::render_map_view(UI_RECT view) {
    map_view = view;
    bool picker = inp_key_pressed(KEY_SPACE) && !typing;
    LAYERGROUP *group = get_selected_group();
    float saved_screen[4];
    gfx_get_screen(&saved_screen[0], &saved_screen[1], &saved_screen[2], &saved_screen[3]);

    float wx = ui_mouse_world_x(), wy = ui_mouse_world_y();
    render_map_layers(this, view, picker, &wx, &wy);

    // While picking, the palette stands in for the edited layer, so the normal grab code takes
    // brushes from it.
    LAYER *edited = picker ? tile_palette : get_selected_layer();
    // In the picker the palette's mapping from render_map_layers has to stay in place, so the
    // group's is set only outside it.
    if (!picker && group)
        group_map_screen(group);
    if (edited && edited->type == LAYERTYPE_TILES) {
        float w, h;
        edited->get_size(&w, &h);
        draw_outline(0, 0, w, h);
    }

    // Only its address counts: it identifies the view to the UI as hot and active item.
    static int view_id;
    bool inside = ui_mouse_inside(&view);
    if (inside) {
        ui_set_hot_item(&view_id);
        // The starting point is stored for any left or button 2 press while no item is active,
        // because a grab measures its rectangle from it. Only Ctrl or button 2 turns the press
        // into a pan, with Shift choosing the editor offset over the world offset.
        if (!ui_active_item() && (ui_mouse_button(0) || ui_mouse_button(2))) {
            drag_start_wx = wx;
            drag_start_wy = wy;
            if (editor_ctrl_held() || ui_mouse_button(2)) {
                operation = editor_shift_held() ? OP_PAN_EDITOR : OP_PAN_WORLD;
                ui_set_active_item(&view_id);
            }
        }
    }

    if (!picker && show_grid && edited && edited->type == LAYERTYPE_TILES)
        render_grid(this, edited);
    if (!picker && has_selection && edited && brush.is_empty()) {
        // What Ctrl+C and Ctrl+X take, snapped as a grab snaps it on tile layers.
        UI_RECT r = selection;
        if (edited->type == LAYERTYPE_TILES) {
            // Rounds outwards to whole tiles: x 40 with width 30 ends at 70, so the outline runs
            // from 32 to 96.
            float x0 = floorf(r.x / 32) * 32, y0 = floorf(r.y / 32) * 32;
            r = UI_RECT{x0, y0, ceilf((r.x + r.w) / 32) * 32 - x0, ceilf((r.y + r.h) / 32) * 32 - y0};
        }
        draw_outline(r.x, r.y, r.w, r.h, VEC4(0.3f, 0.8f, 1, 1));
    }
    if (ui_hot_item() == &view_id) {
        do_view_tools(this, &view_id, edited, wx, wy);
        LAYER_TILES *selected = (LAYER_TILES *)get_selected_layer_type(LAYERTYPE_TILES);
        if (picker && selected && selected->game && wx >= 0 && wy >= 0 && wx < 512 && wy < 512) {
            // The palette is 512 units a side with 32 a tile, so the cursor at (100, 70) is column
            // 3, row 2, index 35. The bounds test before it keeps the cursor inside the 16 × 16
            // sheet.
            const char *tip = editor_game_tile_tooltip((int)(wy / 32) * 16 + (int)(wx / 32));
            if (tip)
                tooltip = tip;
        }
        if (!brush.is_empty())
            render_brush_preview(this, group, wx, wy);
    }
    if (!picker && map.game_layer && map.game_group) {
        // The map's border, so the edge of the playable area is plain at any zoom.
        group_map_screen(map.game_group);
        float w, h;
        map.game_layer->get_size(&w, &h);
        draw_outline(0, 0, w, h, VEC4(1, 0.8f, 0.2f, 1));
        // Drawing the border switched to the game group's mapping, so the selected group's is set
        // again for what follows.
        if (group)
            group_map_screen(group);
    }

    // Handles appear only with an empty brush, since otherwise a click would both drag a point and
    // place the brush. A locked layer shows none, so its quads cannot be moved here.
    if (!picker && brush.is_empty() && edited && !edited->locked && edited->type == LAYERTYPE_QUADS &&
        group) {
        group_map_screen(group);
        LAYER_QUADS *quads = (LAYER_QUADS *)edited;
        gfx_texture_set(-1);
        gfx_quads_begin();
        for (int i = 0; i < quads->quads.size(); i++) {
            for (int c = 0; c < 4; c++)
                do_quad_point(&quads->quads[i], i, c);
            do_quad(&quads->quads[i], i);
        }
        gfx_quads_end();
    }

    if (ui_active_item() == &view_id) {
        if (operation == OP_PAN_WORLD) {
            // Scaled by the zoom so the content keeps up with the cursor: 10 units of mouse
            // movement at zoom 2 move the offset by 20. The minus sign makes the map follow the
            // hand.
            world_offset_x -= mouse_delta_x * world_zoom;
            world_offset_y -= mouse_delta_y * world_zoom;
        } else if (operation == OP_PAN_EDITOR) {
            editor_offset_x -= mouse_delta_x * world_zoom;
            editor_offset_y -= mouse_delta_y * world_zoom;
        }
        // Ends painting, grabbing and filling as well as panning. A pan with button 2 alone is
        // also closed here in each frame and opens again in the next while the button is held over
        // the view.
        if (!ui_mouse_button(0)) {
            operation = OP_NONE;
            ui_set_active_item(nullptr);
        }
    }

    render_view_outlines(this, group);
    gfx_map_screen(saved_screen[0], saved_screen[1], saved_screen[2], saved_screen[3]);
}

void EDITOR::fit_map() {
    LAYERGROUP *group = map.game_group;
    // The view's size comes from the last render_map_view, so nothing happens before the view has
    // been drawn once or in a map without a game layer.
    if (!map.game_layer || !group || map_view.w <= 0 || map_view.h <= 0)
        return;
    float w, h, r[4];
    map.game_layer->get_size(&w, &h);
    // Pan and zoom are reset first, so that group_mapping below measures the screen at zoom 1.
    editor_offset_x = editor_offset_y = 0;
    zoom_level = 100;
    world_zoom = 1;
    group_mapping(group, r);
    const UI_RECT *screen = ui_screen();
    // World units per UI unit at zoom 100, and the zoom that makes the map fit the view.
    float per_x = (r[2] - r[0]) / screen->w, per_y = (r[3] - r[1]) / screen->h;
    // The tighter axis decides, with 5% of margin. A map 1600 wide in a view of 900 units at 1.5
    // world units each needs 1600 / 1350, about 1.185; the margin makes it 1.244 and rounding up
    // gives zoom_level 125. The floor of 50 keeps a tiny map from being magnified further.
    float zoom = std::max(w / (map_view.w * per_x), h / (map_view.h * per_y)) * 1.05f;
    zoom_level = std::max(50, (int)ceilf(zoom * 100));
    world_zoom = zoom_level / 100.0f;
    // The map's centre goes to the view's centre, which is off the screen's by the panels.
    float cx = map_view.x + map_view.w / 2 - screen->w / 2, cy = map_view.y + map_view.h / 2 - screen->h / 2;
    // A parallax of 0 would divide by zero below, so it counts as 1.
    float px = group->parallax_x ? group->parallax_x / 100.0f : 1,
          py = group->parallax_y ? group->parallax_y / 100.0f : 1;
    // Solves the group's mapping for the world offset: the parallaxed offset plus the group's
    // offset plus the shift between the two centres must equal the middle of the map. The shift is
    // in UI units, hence the factors per_x and world_zoom.
    world_offset_x = (w / 2 - cx * per_x * world_zoom - (float)group->offset_x) / px;
    world_offset_y = (h / 2 - cy * per_y * world_zoom - (float)group->offset_y) / py;
}
