// The editor's popups for groups, layers, quads, quad corners and the image choice.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/client/graphics.h"
#include "game/editor/editor.h"

// A "Name" row at the top with an edit box over `name` (the editor's own: the map file has no
// room for it); a changed text is one undo step once typing stops.
static void name_row(EDITOR *editor, UI_RECT *view, const void *id, char *name, int size) {
    // Takes 12 units for the row and 3 for the gap off the top of `view`, so the caller lays out
    // the rest in what remains.
    UI_RECT row, label, box;
    ui_hsplit_top(view, 12, &row, view);
    ui_vsplit_mid(&row, &label, &box);
    label.y += 1;
    ui_do_label(&label, "Name", 10, -1, -1);
    char before[64];
    // The edit box writes straight into `name`, so the old text is copied first to tell afterwards
    // whether it changed.
    sys_str_copy(before, name, sizeof(before));
    editor->do_edit_box(id, &box, name, size, 10);
    if (strcmp(before, name) != 0)
        editor->changed();
    ui_hsplit_top(view, 3, nullptr, view);
}

// Offsets are shown negated; the one int without a negation saturates instead.
static int negated(int value) { return value == INT32_MIN ? INT32_MAX : -value; }

// Runs for each frame the popup is shown: it draws the controls and applies at most one change. It
// returns 1 when there is no group or after a button that added or deleted something, otherwise 0.
int popup_group(EDITOR *editor, UI_RECT view) {
    EDITOR_MAP &map = editor->map;
    LAYERGROUP *group = editor->get_selected_group();
    if (!group)
        return 1;
    UI_RECT button;
    // The addresses of these statics identify the controls from one frame to the next, so they
    // must be distinct and outlive the call; the values are not used.
    static int delete_id, add_quads_id, add_tiles_id, name_id;
    name_row(editor, &view, &name_id, group->name, sizeof(group->name));
    // The map keeps a pointer to its game group, so that group gets no delete button.
    if (group != map.game_group) {
        ui_hsplit_bottom(&view, 12, &view, &button);
        if (editor->do_button(&delete_id, "Delete Group", 0, &button, editor_draw_button, 0,
                              "Delete group")) {
            map.delete_group(editor->selected_group);
            // Deleting the last of three groups leaves two, and min(2, 1) selects group 1. With no
            // groups left the inner result is -1 and max lifts it to 0. The layer selection
            // restarts at 0 because it belonged to the deleted group.
            editor->selected_group = std::max(0, std::min(editor->selected_group, map.groups.size() - 1));
            editor->selected_layer = 0;
            editor->changed();
            return 1;
        }
    }
    ui_hsplit_bottom(&view, 10, &view, nullptr);
    ui_hsplit_bottom(&view, 12, &view, &button);
    if (editor->do_button(&add_quads_id, "Add Quads Layer", 0, &button, editor_draw_button, 0,
                          "Creates a new quad layer")) {
        // add_layer returns the new layer's index, so the new layer becomes the selected one.
        editor->selected_layer = group->add_layer(new LAYER_QUADS);
        editor->changed();
        return 1;
    }
    ui_hsplit_bottom(&view, 5, &view, nullptr);
    ui_hsplit_bottom(&view, 12, &view, &button);
    if (editor->do_button(&add_tiles_id, "Add Tile Layer", 0, &button, editor_draw_button, 0,
                          "Creates a new tile layer")) {
        editor->selected_layer = group->add_layer(new LAYER_TILES(50, 50));
        editor->changed();
        return 1;
    }

    // do_properties reports a changed row by its position, so these values must follow the order
    // of the rows in `props`, and `ids` needs a slot for each row.
    enum {
        PROP_ORDER,
        PROP_POS_X,
        PROP_POS_Y,
        PROP_PARA_X,
        PROP_PARA_Y,
        PROP_USE_CLIPPING,
        PROP_CLIP_X,
        PROP_CLIP_Y,
        PROP_CLIP_W,
        PROP_CLIP_H
    };
    PROPERTY props[] = {
        {"Order", editor->selected_group, PROPTYPE_INT_STEP, 0, map.groups.size() - 1},
        {"Pos X", negated(group->offset_x), PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Pos Y", negated(group->offset_y), PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Para X", group->parallax_x, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Para Y", group->parallax_y, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Use Clipping", group->use_clipping, PROPTYPE_BOOL, 0, 1},
        {"Clip X", group->clip_x, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Clip Y", group->clip_y, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Clip W", group->clip_w, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Clip H", group->clip_h, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {nullptr, 0, 0, 0, 0},
    };
    // A null name ends the list, so cutting it at row 1 leaves Order as the one row that can be
    // reported.
    if (group == map.game_group)
        props[1].name = nullptr;   // only the order for the game group
    static int ids[10];
    int value;
    int prop = editor->do_properties(&view, props, ids, &value);
    if (prop == PROP_ORDER) {
        // Steps may overshoot at either end: swap only with a group that exists.
        if (value >= 0 && value < map.groups.size() && value != editor->selected_group) {
            // The list holds pointers, so the swap leaves the groups where they are in memory and
            // map.game_group stays valid. The selection then follows the moved group to its new
            // index.
            std::swap(map.groups[editor->selected_group], map.groups[value]);
            editor->selected_group = value;
        }
    } else if (prop == PROP_POS_X) {
        // The row showed the negated offset, so the edited value is negated back: entering 100
        // stores -100.
        group->offset_x = negated(value);
    } else if (prop == PROP_POS_Y) {
        group->offset_y = negated(value);
    } else if (prop == PROP_PARA_X) {
        group->parallax_x = value;
    } else if (prop == PROP_PARA_Y) {
        group->parallax_y = value;
    } else if (prop == PROP_USE_CLIPPING) {
        group->use_clipping = value;
    } else if (prop == PROP_CLIP_X) {
        group->clip_x = value;
    } else if (prop == PROP_CLIP_Y) {
        group->clip_y = value;
    } else if (prop == PROP_CLIP_W) {
        group->clip_w = value;
    } else if (prop == PROP_CLIP_H) {
        group->clip_h = value;
    }
    if (prop >= 0)
        editor->changed();
    return 0;
}

// Draws the rows common to layers of every type, then lets the layer draw its own rows below them.
// The layer's result becomes the popup's result.
int popup_layer(EDITOR *editor, UI_RECT view) {
    EDITOR_MAP &map = editor->map;
    LAYERGROUP *group = editor->get_selected_group();
    LAYER *layer = editor->get_selected_layer();
    if (!group || !layer)
        return 1;
    UI_RECT button;
    static int delete_id, name_id;
    name_row(editor, &view, &name_id, layer->name, sizeof(layer->name));
    if (layer != map.game_layer) {
        ui_hsplit_bottom(&view, 12, &view, &button);
        if (editor->do_button(&delete_id, "Delete Layer", 0, &button, editor_draw_button, 0,
                              "Deletes the layer")) {
            group->delete_layer(editor->selected_layer);
            // The selection steps back to the layer before the deleted one and stays at 0 when the
            // first was deleted.
            editor->selected_layer = std::max(0, editor->selected_layer - 1);
            editor->changed();
            return 1;
        }
    }
    ui_hsplit_bottom(&view, 10, &view, nullptr);

    enum { PROP_GROUP, PROP_ORDER, PROP_HQ };
    PROPERTY props[] = {
        // The game layer stays in the game group: the map keeps pointing at both.
        {layer == map.game_layer ? nullptr : "Group", editor->selected_group, PROPTYPE_INT_STEP, 0,
         map.groups.size() - 1},
        {"Order", editor->selected_layer, PROPTYPE_INT_STEP, 0, group->layers.size()},
        {"Detail", layer->flags & LAYERFLAG_DETAIL, PROPTYPE_BOOL, 0, 1},
        {nullptr, 0, 0, 0, 0},
    };
    PROPERTY *list = props;
    int first = 0;
    // The game layer has no Group row, so the list starts one row later and `first` records the
    // shift. The ids shift along with it, so Order and Detail keep the same id for every layer.
    if (layer == map.game_layer) {
        list = props + 1;
        first = 1;
    }
    static int ids[3];
    int value;
    UI_RECT own;
    // Three rows of 13 units are set aside at the top and `own` gets the rest. The game layer
    // reserves the same height although it shows two rows.
    ui_hsplit_top(&view, 13 * 3, &view, &own);
    int prop = editor->do_properties(&view, list, ids + first, &value);
    // Positions are counted from the start of the list passed in, so for the game layer row 0 is
    // Order and 0 + 1 gives PROP_ORDER. A negative result means no change and must stay negative:
    // -1 + 1 would read as PROP_GROUP.
    if (prop >= 0)
        prop += first;
    if (prop == PROP_ORDER) {
        // The selection takes the index swap_layers returns rather than the requested value, since
        // the two may differ.
        editor->selected_layer = group->swap_layers(editor->selected_layer, value);
    } else if (prop == PROP_GROUP) {
        if (value >= 0 && value < map.groups.size() && value != editor->selected_group) {
            // The layer leaves the old group while selected_group and selected_layer still
            // describe its old place. remove_index takes out just the list entry, so the same
            // object can then join the other group.
            group->layers.remove_index(editor->selected_layer);
            editor->selected_group = value;
            editor->selected_layer = map.groups[value]->add_layer(layer);
        }
    } else if (prop == PROP_HQ) {
        // Only the detail bit changes; other flags of the layer are kept.
        layer->flags = value ? layer->flags | LAYERFLAG_DETAIL : layer->flags & ~LAYERFLAG_DETAIL;
    }
    if (prop >= 0)
        editor->changed();
    return layer->render_properties(editor, &own);
}

// Replaces the four corners by their bounding box, in the order top left, top right, bottom left,
// bottom right. Corners (0,0), (10,2), (-3,8), (9,12) give x from -3 to 10 and y from 0 to 12, a
// rectangle of 13 by 12, so the sides need not be equal. Colours stay with their corner index.
void quad_square(QUAD *quad) {
    int left = quad->points[0].x, right = left, top = quad->points[0].y, bottom = top;
    for (int p = 1; p < 4; p++) {
        left = std::min(left, quad->points[p].x);
        right = std::max(right, quad->points[p].x);
        top = std::min(top, quad->points[p].y);
        bottom = std::max(bottom, quad->points[p].y);
    }
    quad->points[0] = {left, top};
    quad->points[1] = {right, top};
    quad->points[2] = {left, bottom};
    quad->points[3] = {right, bottom};
}

int popup_quad(EDITOR *editor, UI_RECT view) {
    LAYER_QUADS *layer = (LAYER_QUADS *)editor->get_selected_layer_type(LAYERTYPE_QUADS);
    QUAD *quad = editor->get_selected_quad();
    if (!layer || !quad)
        return 1;
    UI_RECT button;
    static int delete_id, square_id;
    ui_hsplit_bottom(&view, 12, &view, &button);
    if (editor->do_button(&delete_id, "Delete", 0, &button, editor_draw_button, 0,
                          "Deletes the current quad")) {
        // `quad` points into this list, so it must not be used once the entry is removed; the
        // function returns right after. The selection moves to the previous quad, which is -1
        // after deleting quad 0.
        layer->quads.remove_index(editor->selected_quad);
        editor->selected_quad--;
        editor->changed();
        return 1;
    }
    ui_hsplit_bottom(&view, 10, &view, nullptr);
    ui_hsplit_bottom(&view, 12, &view, &button);
    if (editor->do_button(&square_id, "Square", 0, &button, editor_draw_button, 0,
                          "Squares the current quad")) {
        quad_square(quad);
        editor->changed();
        return 1;
    }
    int envelopes = editor->map.envelopes.size();
    enum { PROP_POS_ENV, PROP_POS_TO, PROP_COLOR_ENV, PROP_COLOR_TO };
    // The envelope rows allow one step past the last index, and the clamp below brings it back:
    // with 2 envelopes, 2 becomes 1. Without envelopes the upper bound is -1, so the result stays
    // at none.
    PROPERTY props[] = {
        {"Pos. Env", quad->pos_env, PROPTYPE_INT_STEP, -1, envelopes},
        {"Pos. TO", quad->pos_env_offset, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {"Color Env", quad->color_env, PROPTYPE_INT_STEP, -1, envelopes},
        {"Color TO", quad->color_env_offset, PROPTYPE_INT_SCROLL, -1000000, 1000000},
        {nullptr, 0, 0, 0, 0},
    };
    static int ids[4];
    int value;
    int prop = editor->do_properties(&view, props, ids, &value);
    if (prop == PROP_POS_ENV)
        quad->pos_env = std::max(-1, std::min(value, envelopes - 1));
    else if (prop == PROP_POS_TO)
        quad->pos_env_offset = value;
    else if (prop == PROP_COLOR_ENV)
        quad->color_env = std::max(-1, std::min(value, envelopes - 1));
    else if (prop == PROP_COLOR_TO)
        quad->color_env_offset = value;
    if (prop >= 0)
        editor->changed();
    return 0;
}

int popup_point(EDITOR *editor, UI_RECT view) {
    QUAD *quad = editor->get_selected_quad();
    if (!quad)
        return 1;
    // One colour stands for the whole selection: each selected corner overwrites the one before,
    // so the highest selected index is shown.
    int color = 0;
    for (int p = 0; p < 4; p++)
        if (editor->selected_points & (1 << p)) {
            const MAP_COLOR &c = quad->colors[p];
            // Packed with red in the top byte and alpha in the lowest: r 255, g 128, b 0, a 255
            // becomes 0xff8000ff.
            color = (c.r & 0xff) << 24 | (c.g & 0xff) << 16 | (c.b & 0xff) << 8 | (c.a & 0xff);
        }
    PROPERTY props[] = {
        {"Color", color, PROPTYPE_COLOR, 0, -1},
        {nullptr, 0, 0, 0, 0},
    };
    static int ids[1];
    int value;
    // The list has a single row, so 0 is the one result that means a change. The colour then goes
    // to every selected corner, which evens out any differences between them.
    if (editor->do_properties(&view, props, ids, &value) == 0) {
        for (int p = 0; p < 4; p++)
            if (editor->selected_points & (1 << p)) {
                // With red at 128 or more the packed int is negative and the shift brings in sign
                // bits; the mask removes them.
                quad->colors[p].r = (value >> 24) & 0xff;
                quad->colors[p].g = (value >> 16) & 0xff;
                quad->colors[p].b = (value >> 8) & 0xff;
                quad->colors[p].a = value & 0xff;
            }
        editor->changed();
    }
    return 0;
}

int popup_select_image(EDITOR *editor, UI_RECT view) {
    EDITOR_MAP &map = editor->map;
    UI_RECT list, preview, button;
    ui_vsplit_left(&view, 80, &list, &preview);
    // The preview shows the current image unless the mouse is over another row.
    int shown = editor->select_image_current;
    static int none_id;
    static int image_ids[1024];
    // Row -1 is the "None" entry. The list stops after 1024 images because each row needs its own
    // slot in image_ids.
    for (int i = -1; i < map.images.size() && i < 1024; i++) {
        ui_hsplit_top(&list, 12, &button, &list);
        ui_hsplit_top(&list, 2, nullptr, &list);
        const void *id = i < 0 ? (const void *)&none_id : (const void *)&image_ids[i];
        if (ui_mouse_inside(&button))
            shown = i;
        // A click only records the choice in the editor; whoever opened the popup collects it
        // through popup_select_image_result.
        if (ui_do_button(id, i < 0 ? "None" : map.images[i]->name, editor->select_image_current == i, &button,
                         editor_draw_menu_item, nullptr))
            editor->select_image_chosen = i;
    }
    if (map.images.size() == 0) {
        // Nothing to choose yet: say where images come from.
        ui_margin(&preview, 10, &preview);
        ui_do_label(&preview, EDITOR_NO_IMAGES_HINT, 10, -1, -1);
    } else if (shown >= 0 && shown < map.images.size()) {
        // Reached only for a valid index, so hovering "None" or holding an index beyond the list
        // draws no preview. The image is stretched to fill the area whatever its proportions.
        ui_margin(&preview, 10, &preview);
        gfx_texture_set(map.images[shown]->texture);
        gfx_quads_begin();
        gfx_quads_draw_topleft(preview.x, preview.y, preview.w, preview.h);
        gfx_quads_end();
    }
    return 0;
}

void popup_select_image_invoke(EDITOR *editor, int current, float x, float y) {
    editor->select_image_current = current;
    // -100 means nothing chosen yet; -1 cannot serve for that, since it is the choice "None".
    // Resetting it before the popup opens keeps an uncollected earlier choice from being taken for
    // a new one.
    editor->select_image_chosen = -100;
    editor->invoke_popup(0, x, y, 400, 300, popup_select_image);
}

// Hands out a choice once: after a click on image 3 the first call returns 3 and the next returns
// -100. The choice also becomes the current image, so the list highlights it from then on. The
// editor holds one such pending choice at a time.
int popup_select_image_result(EDITOR *editor) {
    if (editor->select_image_chosen == -100)
        return -100;
    editor->select_image_current = editor->select_image_chosen;
    editor->select_image_chosen = -100;
    return editor->select_image_current;
}
