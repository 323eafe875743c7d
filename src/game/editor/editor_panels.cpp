// The editor's panels: the menu bar with the file menu, the mode bar, the toolbar, the layers
// and images panels with the image popup, and the status bar.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "engine/storage.h"

#include "game/editor/editor.h"
#include "engine/client/client_config.h"

// ---- menu bar ----

int popup_file_menu(EDITOR *editor, UI_RECT view) {
    // Only the addresses of these ids reach do_button(), so each entry needs an id of its own,
    // static so that the address stays the same from one frame to the next. The function gives 1
    // once an entry was chosen and 0 otherwise.
    static int new_id, open_id, append_id, save_id, save_as_id, exit_id;
    UI_RECT slot;
    // Every entry is cut off the top of view, which is a copy, so the caller's rectangle stays as
    // it was. Six entries of 12 and gaps of 2, 10, 10, 10, 2 and 10 add up to 116, against the
    // height of 150 that render_menu_bar() gives the popup. One more entry with a gap of 10 would
    // make it 138.
    ui_hsplit_top(&view, 2, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&new_id, "New", 0, &slot, editor_draw_menu_item, 0, "Creates a new map")) {
        // New and Open are handed to request() as a pending action, while Append and Save As below
        // open their dialogs directly.
        editor->request(PENDING_NEW, nullptr);
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&open_id, "Open", 0, &slot, editor_draw_menu_item, 0, "Opens a map for editing")) {
        editor->request(PENDING_OPEN, nullptr);
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&append_id, "Append", 0, &slot, editor_draw_menu_item, 0,
                          "Opens a map and adds everything from that map to the current one")) {
        editor->invoke_append_dialog();
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&save_id, "Save", 0, &slot, editor_draw_menu_item, 0, "Saves the current map")) {
        // A map without a file name has no place to be saved to yet, so Save then asks for one
        // just as Save As does.
        if (editor->file_name[0])
            editor->save(editor->file_name);
        else
            editor->invoke_save_dialog();
        return 1;
    }
    ui_hsplit_top(&view, 2, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&save_as_id, "Save As", 0, &slot, editor_draw_menu_item, 0,
                          "Saves the current map under a new name")) {
        editor->invoke_save_dialog();
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&exit_id, "Exit", 0, &slot, editor_draw_menu_item, 0, "Exits from the editor")) {
        // Leaving is only a cleared config flag: nothing of the editor is torn down here, so the
        // code after this popup can still use it.
        client_config.cl_editor = 0;
        return 1;
    }
    return 0;
}

// File is cut from the left, then Play, Redo and Undo from the right in that order, so on screen
// they read Undo, Redo, Play. The title gets what remains, so it has to come last: a button added
// after it would overlap the text.
void EDITOR::render_menu_bar(UI_RECT bar) {
    static int file_id;
    UI_RECT file;
    ui_vsplit_left(&bar, 60, &file, &bar);
    // The popup starts one unit above the lower edge of the button, so the two overlap and no gap
    // shows between them.
    if (do_button(&file_id, "File", 0, &file, editor_draw_menu_bar_button, 0, nullptr))
        invoke_popup(1, file.x, file.y + file.h - 1, 120, 150, popup_file_menu);
    // Undo, redo and test play sit at the right; the keys work everywhere.
    static int play_id, undo_id, redo_id;
    UI_RECT button;
    ui_vsplit_right(&bar, 40, &bar, &button);
    if (do_button(&play_id, "Play", 0, &button, editor_draw_button, 0,
                  "[F9] Saves a copy, starts a server on it on this machine and joins it"))
        test_play();
    ui_vsplit_right(&bar, 10, &bar, nullptr);
    ui_vsplit_right(&bar, 30, &bar, &button);
    if (do_button(&redo_id, "Redo", history_can_redo(&history) ? 0 : -1, &button, editor_draw_button_r, 0,
                  "[ctrl+y] Redo what was undone"))
        redo();
    ui_vsplit_right(&bar, 30, &bar, &button);
    // Undo is offered for a pending change too, even when the history itself has nothing to go
    // back to. Redo depends on the history alone.
    if (do_button(&undo_id, "Undo", history_can_undo(&history) || pending_change ? 0 : -1, &button,
                  editor_draw_button_l, 0, "[ctrl+z] Undo the last change"))
        undo();

    // Which file is being edited, and whether it has changes that are not on disk.
    char title[EDITOR_MAX_PATH + 16];
    // The 16 bytes on top of EDITOR_MAX_PATH leave room for the " *" mark and the terminator
    // behind a long path, and "(new map)" fits in any case.
    sys_str_format(title, sizeof(title), "%s%s", file_name[0] ? file_name : "(new map)",
                   modified() ? " *" : "");
    UI_RECT label;
    ui_vmargin(&bar, 10, &label);
    label.y += 2;
    ui_do_label_fit(&label, title, 10, -1);
}

// Both buttons take their pressed state from mode, and mode is set as soon as a click is seen.
// After a click on Layers, the Images button is therefore already drawn with the new mode in the
// same frame.
void EDITOR::render_mode_bar(UI_RECT bar) {
    static int layers_id, images_id;
    UI_RECT button;
    ui_vsplit_left(&bar, 40, &button, &bar);
    if (do_button(&layers_id, "Layers", mode == MODE_LAYERS, &button, editor_draw_button_l, 0,
                  "Switch to edit layers."))
        mode = MODE_LAYERS;
    ui_vsplit_left(&bar, 40, &button, &bar);
    if (do_button(&images_id, "Images", mode == MODE_IMAGES, &button, editor_draw_button_r, 0,
                  "Switch to manage images."))
        mode = MODE_IMAGES;
}

// ---- toolbar ----

void EDITOR::render_toolbar(UI_RECT bar) {
    // Drawing and command handling are one pass here: each button is cut from the left of bar,
    // drawn, and its click or key acted on at once. Later steps see the results of earlier ones,
    // which the zoom and the brush rotation below depend on.
    UI_RECT button;
    // Keys typed into a text field or the file dialog are text, not commands.
    bool keys = !typing;
    // Key presses for commands in this function go through this helper, so that typing switches
    // them off in one place. The mouse wheel is read directly further down and has its own
    // condition.
    auto key_down = [keys](int key) { return keys && inp_key_down(key); };
    bool ctrl = editor_ctrl_held();
    // This is the same request as the Open entry of the file menu, so the key works while that
    // menu is closed.
    if (ctrl && key_down('o'))
        request(PENDING_OPEN, nullptr);
    if (ctrl && key_down('s')) {
        // Ctrl+S saves where the map came from; Ctrl+Shift+S always asks for a name.
        if (file_name[0] && !editor_shift_held())
            save(file_name);
        else
            invoke_save_dialog();
    }

    static int detail_id, anim_id, proof_id, zo_id, z1_id, zi_id, aplus_id, a1_id, aminus_id;
    ui_vsplit_left(&bar, 30, &button, &bar);
    // do_button() both draws the button and reports the click, so it has to stay on the left of
    // the ||. With the key test first, a key press would skip the call and the button would be
    // missing for that frame. The same goes for the other buttons with a key.
    if (do_button(&detail_id, "Detail", show_detail, &button, editor_draw_button, 0,
                  "[ctrl+h] Toggle High Detail") ||
        (ctrl && key_down('h')))
        show_detail = !show_detail;
    ui_vsplit_left(&bar, 5, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&anim_id, "Anim", animate, &button, editor_draw_button, 0, "[ctrl+m] Toggle animation") ||
        (ctrl && key_down('m'))) {
        // The start time is taken again on every toggle, so an animation that is switched on
        // counts from now and not from the time it was last shown.
        animate_start = sys_time_get();
        animate = !animate;
    }
    ui_vsplit_left(&bar, 5, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&proof_id, "Proof", proof_borders, &button, editor_draw_button, 0,
                  "[ctrl-p] Toggles proof borders. These borders represent what a player maximum can see.") ||
        (ctrl && key_down('p')))
        proof_borders = !proof_borders;
    ui_vsplit_left(&bar, 15, nullptr, &bar);

    ui_vsplit_left(&bar, 16, &button, &bar);
    // zoom_level is a percentage of the world shown, so a larger value means further out: ZO adds
    // to it and ZI subtracts. None of these steps checks the range, the limit is applied once
    // after all of them.
    if (do_button(&zo_id, "ZO", 0, &button, editor_draw_button_l, 0, "[NumPad-] Zoom out") ||
        key_down(KEY_KP_MINUS))
        zoom_level += 50;
    ui_vsplit_left(&bar, 16, &button, &bar);
    if (do_button(&z1_id, "1:1", 0, &button, editor_draw_button_m, 0,
                  "[NumPad*] Zoom to normal and remove editor offset") ||
        key_down(KEY_KP_MULTIPLY)) {
        // Resetting the view means both offsets and the zoom. world_zoom is not set here because
        // it is derived from zoom_level further down in this same call.
        editor_offset_x = 0;
        editor_offset_y = 0;
        zoom_level = 100;
    }
    ui_vsplit_left(&bar, 16, &button, &bar);
    if (do_button(&zi_id, "ZI", 0, &button, editor_draw_button_r, 0, "[NumPad+] Zoom in") ||
        key_down(KEY_KP_PLUS))
        zoom_level -= 50;
    ui_vsplit_left(&bar, 15, nullptr, &bar);

    ui_vsplit_left(&bar, 16, &button, &bar);
    if (do_button(&aplus_id, "A+", 0, &button, editor_draw_button_l, 0, "Increase animation speed"))
        animate_speed += 0.5f;
    ui_vsplit_left(&bar, 16, &button, &bar);
    if (do_button(&a1_id, "1", 0, &button, editor_draw_button_m, 0, "Normal animation speed"))
        animate_speed = 1;
    ui_vsplit_left(&bar, 16, &button, &bar);
    // The limit is tested after do_button(), so the button is drawn at the lowest speed too. From
    // 1 the first click gives 0.5 and further ones change nothing, which keeps this button from
    // bringing the speed to 0 or below.
    if (do_button(&aminus_id, "A-", 0, &button, editor_draw_button_r, 0, "Decrease animation speed") &&
        animate_speed > 0.5f)
        animate_speed -= 0.5f;

    // While a dialog is open the wheel leaves the zoom alone, so scrolling there does not move the
    // map behind it.
    if (dialog == DIALOG_NONE) {
        if (inp_key_presses(KEY_MOUSE_WHEEL_UP))
            zoom_level -= 20;
        if (inp_key_presses(KEY_MOUSE_WHEEL_DOWN))
            zoom_level += 20;
    }
    // The limit must come after the buttons, keys and wheel, and before world_zoom is computed.
    // From 100, one ZI gives 50 and a second one gives 0, which is raised to 50 again, so
    // world_zoom ends at 0.5. Without this it could become 0 or negative. There is no upper limit
    // here.
    zoom_level = std::max(zoom_level, 50);
    world_zoom = zoom_level / 100.0f;

    ui_vsplit_left(&bar, 10, nullptr, &bar);
    static int flipx_id, flipy_id, ccw_id, cw_id, rotation_id, add_quad_id;
    // The state is worked out once for the four brush buttons: -1 stands for nothing in the brush.
    // Their keys have no such state, so each key test asks is_empty() itself.
    int brush_state = brush.is_empty() ? -1 : 0;
    ui_vsplit_left(&bar, 20, &button, &bar);
    if (do_button(&flipx_id, "^X", brush_state, &button, editor_draw_button_l, 0,
                  "[N] Flip brush horizontal") ||
        (key_down('n') && !brush.is_empty()))
        for (int i = 0; i < brush.layers.size(); i++)
            brush.layers[i]->brush_flip_x();
    ui_vsplit_left(&bar, 20, &button, &bar);
    if (do_button(&flipy_id, "^Y", brush_state, &button, editor_draw_button_r, 0,
                  "[M] Flip brush vertical") ||
        (key_down('m') && !brush.is_empty()))
        for (int i = 0; i < brush.layers.size(); i++)
            brush.layers[i]->brush_flip_y();
    ui_vsplit_left(&bar, 20, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    // The step is in degrees, from 1 to 360. It is read before the angle is computed, so a new
    // value already counts for a rotation in the same frame.
    rotation_step = value_selector(&rotation_id, &button, "", rotation_step, 1, 360, 2);
    ui_vsplit_left(&bar, 5, nullptr, &bar);
    // Degrees become radians: 90 gives 90 / 360 * 3.14159 * 2, about 1.5708. The 360.0f keeps the
    // division in floating point, otherwise an integer step below 360 would give 0.
    float radians = rotation_step / 360.0f * 3.14159265f * 2;
    ui_vsplit_left(&bar, 30, &button, &bar);
    // Both buttons use the same angle, and only the sign tells them apart: negative turns counter
    // clockwise, positive clockwise. R is ignored while Ctrl is held.
    if (do_button(&ccw_id, "CCW", brush_state, &button, editor_draw_button_l, 0,
                  "[R] Rotates the brush counter clockwise") ||
        (key_down('r') && !brush.is_empty() && !ctrl))
        for (int i = 0; i < brush.layers.size(); i++)
            brush.layers[i]->brush_rotate(-radians);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&cw_id, "CW", brush_state, &button, editor_draw_button_r, 0,
                  "[T] Rotates the brush clockwise") ||
        (key_down('t') && !brush.is_empty()))
        for (int i = 0; i < brush.layers.size(); i++)
            brush.layers[i]->brush_rotate(radians);

    ui_vsplit_left(&bar, 10, nullptr, &bar);
    ui_vsplit_left(&bar, 60, &button, &bar);
    // The cast relies on asking for LAYERTYPE_QUADS and nothing else. Without a selected quad
    // layer the pointer is null, which gives the button its -1 state, and the test of quads after
    // do_button() keeps a click from using it.
    LAYER_QUADS *quads = (LAYER_QUADS *)get_selected_layer_type(LAYERTYPE_QUADS);
    if (do_button(&add_quad_id, "Add Quad", quads ? 0 : -1, &button, editor_draw_button, 0,
                  "Adds a new quad") &&
        quads) {
        float r[4];
        // r receives the left, top, right and bottom edges of what the view shows in the
        // coordinates of the selected group, so the new quad lands in the middle of the view. With
        // edges 100, 50, 500 and 350 the centre is 300, 200.
        group_mapping(get_selected_group(), r);
        QUAD *q = quads->new_quad();
        int cx = fixed_from_float((r[0] + r[2]) / 2), cy = fixed_from_float((r[1] + r[3]) / 2);
        // All five points move by the same offset, so the quad keeps the shape that new_quad()
        // gave it.
        for (int p = 0; p < 5; p++) {
            // The sum is made in double and only then brought back into range. Two large fixed
            // point values, say 2000000000 and 1000000000, would overflow a 32-bit int if they
            // were added as integers.
            q->points[p].x = editor_saturate((double)q->points[p].x + cx);
            q->points[p].y = editor_saturate((double)q->points[p].y + cy);
        }
        changed();
    }
}

// Acts on the selected layer whether it is locked or not, so a locked layer that is still selected
// can be unlocked from here. Without a selected layer it does nothing, which is why the L key
// needs no check before calling it.
void EDITOR::toggle_lock() {
    LAYER *layer = get_selected_layer();
    if (!layer)
        return;
    layer->locked = !layer->locked;
    sys_str_format(message, sizeof(message), "%s layer #%d", layer->locked ? "Locked" : "Unlocked",
                   selected_layer);
    changed();
}

void EDITOR::render_tools_bar(UI_RECT bar) {
    // The keys of this bar are plain letters and Home, so they are also off while Ctrl is held.
    // Otherwise Ctrl+C and the like could set off commands that share a letter with them.
    bool keys = !typing && !editor_ctrl_held();
    auto key_down = [keys](int key) { return keys && inp_key_down(key); };
    static int brush_id, eraser_id, fill_id, grid_id, lock_id, fit_id, z100_id;
    // The table is built anew on each call, but the ids it points to are static, so the buttons
    // keep their identity. In the first line only id is a pointer, tool and key are plain ints.
    struct {
        int *id, tool, key;
        const char *text, *tip;
        UI_DRAW_BUTTON style;
    } tools[] = {
        {&brush_id, TOOL_BRUSH, 'b', "Brush", "[B] Grab a brush by dragging, paint with it",
         editor_draw_button_l},
        {&eraser_id, TOOL_ERASER, 'e', "Eraser", "[E] Paint empty tiles with the brush's size",
         editor_draw_button_m},
        {&fill_id, TOOL_FILL, 'f', "Fill", "[F] Fill a region of equal tiles with the brush as a pattern",
         editor_draw_button_r},
    };
    UI_RECT button;
    for (auto &t : tools) {
        ui_vsplit_left(&bar, 36, &button, &bar);
        if (do_button(t.id, t.text, tool == t.tool, &button, t.style, 0, t.tip) || key_down(t.key))
            tool = t.tool;
    }
    ui_vsplit_left(&bar, 15, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&grid_id, "Grid", show_grid, &button, editor_draw_button, 0,
                  "[G] Show a grid on the tiles") ||
        key_down('g'))
        show_grid = !show_grid;
    ui_vsplit_left(&bar, 5, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    LAYER *layer = get_selected_layer();
    // The state has three values: -1 without a layer, 0 for an unlocked one and 1 for a locked
    // one.
    if (do_button(&lock_id, "Lock", layer ? (layer->locked ? 1 : 0) : -1, &button, editor_draw_button, 0,
                  "[L] Lock the selected layer: shown, but not changed or selected") ||
        key_down('l'))
        toggle_lock();
    ui_vsplit_left(&bar, 15, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&fit_id, "Fit", 0, &button, editor_draw_button_l, 0, "[Home] Zoom to show the whole map") ||
        key_down(KEY_HOME))
        fit_map();
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&z100_id, "100%", 0, &button, editor_draw_button_r, 0, "[NumPad*] Zoom to 100 %")) {
        // world_zoom is set along with zoom_level, so the two agree at once and not only after
        // render_toolbar() has derived it again. That function also reads the NumPad* key, so
        // there is no key test here.
        editor_offset_x = editor_offset_y = 0;
        zoom_level = 100;
        world_zoom = 1;
    }
    // The clipboard (its keys are read with the other Ctrl keys, so they work without the bar).
    static int copy_id, cut_id, paste_id, auto_id, live_id;
    ui_vsplit_left(&bar, 15, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    // Copy and Cut are the same call: the argument says whether the source is emptied afterwards.
    if (do_button(&copy_id, "Copy", 0, &button, editor_draw_button_l, 0,
                  "[Ctrl+C] Copy the dragged rectangle (or the selected quad) of this layer"))
        copy_selection(false);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&cut_id, "Cut", 0, &button, editor_draw_button_m, 0,
                  "[Ctrl+X] Copy the dragged rectangle (or the selected quad) and empty it"))
        copy_selection(true);
    ui_vsplit_left(&bar, 30, &button, &bar);
    // While this button is clicked the mouse is over the bar and not over the map, so the place
    // comes from the selection's corner.
    if (do_button(&paste_id, "Paste", clipboard.is_empty() ? -1 : 0, &button, editor_draw_button_r, 0,
                  "[Ctrl+V] Paste the clipboard into this layer at the mouse"))
        paste(selection.x, selection.y);
    ui_vsplit_left(&bar, 15, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    // A and Shift+A are told apart by opposite tests of Shift, so one press triggers either the
    // auto map or the live switch, never both.
    if (do_button(&auto_id, "Auto", 0, &button, editor_draw_button_l, 0,
                  "[A] Auto map: set every tile of this layer from its neighbours (mapres/IMAGE.rules)") ||
        (key_down('a') && !editor_shift_held()))
        auto_map_selected();
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&live_id, "Live", automap_live, &button, editor_draw_button_r, 0,
                  "[Shift+A] Auto map while painting") ||
        (key_down('a') && editor_shift_held()))
        automap_live = !automap_live;
}

// ---- layers and images panels ----

void EDITOR::render_layers(UI_RECT toolbox) {
    // These ids go by position in the list, so they stay in place when a group there is replaced
    // by another. Layers need no such table, their buttons use addresses inside the layer itself.
    static int group_visible_ids[1024], group_ids[1024];
    UI_RECT slot, button;
    for (int g = 0; g < map.groups.size(); g++) {
        LAYERGROUP *group = map.groups[g];
        // Groups past the end of the tables fall back to their own address as id, so a map with
        // more than 1024 groups does not index outside them.
        const void *gid = g < 1024 ? (const void *)&group_ids[g] : (const void *)group;
        ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
        ui_vsplit_left(&slot, 12, &button, &slot);
        if (do_button(g < 1024 ? &group_visible_ids[g] : (const void *)&group->visible,
                      group->visible ? "V" : "H", 0, &button, editor_draw_button_l, 0,
                      "Toggle group visibility"))
            group->visible = !group->visible;
        char text[64];
        sys_str_format(text, sizeof(text), "#%d %s", g, group->name);
        int clicked = do_button(gid, text, g == selected_group, &slot, editor_draw_button_r, 1,
                                "Select group. Right click for properties.");
        // Either click selects the group, and the right one, which gives 2, opens its properties
        // as well. The selection is made first, so it is already this group when the popup opens.
        if (clicked) {
            selected_group = g;
            // The old layer index belonged to the group selected before: index 5 would lie past
            // the end of a group with two layers.
            selected_layer = 0;
            if (clicked == 2)
                invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 215, popup_group);
        }
        for (int l = 0; l < group->layers.size(); l++) {
            LAYER *layer = group->layers[l];
            ui_hsplit_top(&toolbox, 2, nullptr, &toolbox);
            ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
            ui_vsplit_left(&slot, 12, nullptr, &slot);
            ui_vsplit_left(&slot, 15, &button, &slot);
            if (do_button(&layer->visible, layer->visible ? "V" : "H", 0, &button, editor_draw_button_l, 0,
                          "Toggle layer visibility"))
                layer->visible = !layer->visible;
            // The lock button is cut from the right before the name is drawn, so the name gets the
            // width that is left between the two small buttons.
            ui_vsplit_right(&slot, 12, &slot, &button);
            if (do_button(&layer->locked, layer->locked ? "L" : "-", layer->locked ? 1 : 0, &button,
                          editor_draw_button_r, 0, "Lock or unlock the layer")) {
                // This works on any layer in the list, selected or not, and leaves the selection
                // as it is, so a locked layer can be unlocked first and selected after that.
                layer->locked = !layer->locked;
                changed();
            }
            // A layer without a name is listed by its type name, so its row is not left with a
            // bare number.
            sys_str_format(text, sizeof(text), "#%d %s ", l, layer->name[0] ? layer->name : layer->type_name);
            clicked = do_button(layer, text, g == selected_group && l == selected_layer, &slot,
                                editor_draw_button_m, 1,
                                layer->locked ? "Locked: unlock it with the L beside it to select it."
                                              : "Select layer. Right click for properties.");
            // A locked layer can't be selected by a click, which only leaves a message. The layer
            // that is already selected is exempt: if it is locked while selected, a click still
            // reaches the branch below, so its properties can be opened with the right button.
            if (clicked && layer->locked && !(g == selected_group && l == selected_layer)) {
                sys_str_format(message, sizeof(message), "Layer #%d is locked: unlock it (L) to edit it", l);
            } else if (clicked) {
                selected_group = g;
                selected_layer = l;
                if (clicked == 2)
                    invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 165, popup_layer);
            }
        }
        ui_hsplit_top(&toolbox, 2, nullptr, &toolbox);
        ui_hsplit_top(&toolbox, 5, nullptr, &toolbox);
    }
    static int add_group_id;
    ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
    if (do_button(&add_group_id, "Add Group", 0, &slot, editor_draw_button, 0, "Adds a new group")) {
        map.new_group();
        // This relies on new_group() adding at the end: with three groups before, the new one has
        // index 3, the new size minus 1.
        selected_group = map.groups.size() - 1;
        changed();
    }
}

// The file dialog opened by the Add button gets this as its callback. The file is decoded before
// anything is created, so a file that can't be read leaves the map untouched and only sets the
// message.
static void dialog_add_image_done(EDITOR *editor, const char *name) {
    int w, h;
    IMAGE_PIXELS pixels = editor_decode_png(name, &w, &h);
    if (!pixels) {
        sys_str_format(editor->message, sizeof(editor->message), "failed to load image '%s'", name);
        return;
    }
    // The map's image list takes over the object when it is added below, and nothing here deletes
    // it. All fields are filled in before that, so the list does not get a half set up image.
    EDITOR_IMAGE *img = new EDITOR_IMAGE;
    img->width = w;
    img->height = h;
    img->pixels = pixels;
    // An added image starts as external and is listed in that section. The popup can embed it
    // later.
    img->external = true;
    editor_base_name(name, img->name, sizeof(img->name));
    // upload_texture() gets no arguments, so the size and pixels have to be in the image before
    // the call.
    img->upload_texture();
    editor->map.images.add(img);
    editor->selected_image = editor->map.images.size() - 1;
    editor->changed();
}

// Refills the selected image in place, so it keeps its position in the image list. The image is
// looked up when the dialog reports its file, not when it was opened, so it is the one selected at
// that moment.
static void dialog_replace_image_done(EDITOR *editor, const char *name) {
    EDITOR_IMAGE *img = editor->get_selected_image();
    int w, h;
    // A missing selection and a failed decode both end as null pixels, so one branch handles both.
    // w and h may be unset in that case and must not be read before the check.
    IMAGE_PIXELS pixels = img ? editor_decode_png(name, &w, &h) : nullptr;
    if (!pixels) {
        sys_str_format(editor->message, sizeof(editor->message), "failed to load image '%s'", name);
        return;
    }
    img->width = w;
    img->height = h;
    img->pixels = pixels;
    // Unlike an added image, a replaced one becomes embedded, whatever it was before.
    img->external = false;
    editor_base_name(name, img->name, sizeof(img->name));
    img->upload_texture();
    editor->changed();
}

int popup_image(EDITOR *editor, UI_RECT view) {
    EDITOR_IMAGE *img = editor->get_selected_image();
    // With no image selected there is nothing to act on, so the popup gives the same 1 as after a
    // choice, before it draws anything.
    if (!img)
        return 1;
    static int toggle_id, replace_id, remove_id;
    UI_RECT slot;
    ui_hsplit_top(&view, 2, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    // The label names what a click will do and not the present state: an external image offers to
    // be embedded, an embedded one to be made external.
    if (editor->do_button(&toggle_id, img->external ? "Embedd" : "Make external", 0, &slot,
                          editor_draw_menu_item, 0,
                          img->external ? "Embedds the image into the map file."
                                        : "Removes the image from the map file.")) {
        // An image whose file was missing has nothing to embed.
        if (img->external && !img->pixels)
            sys_str_copy(editor->message, "image data missing", sizeof(editor->message));
        else {
            // Only the flag changes, the pixels stay in memory, so the image can be switched back
            // again.
            img->external = !img->external;
            editor->changed();
        }
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&replace_id, "Replace", 0, &slot, editor_draw_menu_item, 0,
                          "Replaces the image with a new one")) {
        editor->invoke_file_dialog(STORAGE_ALL, "Replace Image", "Replace", "mapres/", "",
                                   dialog_replace_image_done);
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&remove_id, "Remove", 0, &slot, editor_draw_menu_item, 0,
                          "Removes the image from the map")) {
        // After the removal the selected index may lie past the end: with three images and the
        // last one, index 2, removed, only 0 and 1 are left. The selection is therefore clamped
        // before changed() is called, and img is not used again.
        editor->map.remove_image(editor->selected_image);
        editor_clamp_selection(editor);
        editor->changed();
        return 1;
    }
    return 0;
}

void EDITOR::render_images(UI_RECT toolbox, UI_RECT view) {
    static int image_ids[1024];
    // The same list is walked twice, first for the embedded images and then for the external ones,
    // while i stays the index in map.images. If image 0 is external and image 1 embedded, 1 is
    // listed first, yet a click on it still selects 1. Images from index 1024 on are not listed,
    // as there are no ids for them.
    for (int section = 0; section < 2; section++) {
        UI_RECT slot;
        ui_hsplit_top(&toolbox, 15, &slot, &toolbox);
        ui_do_label(&slot, section == 0 ? "Embedded" : "External", 12, 0, -1);
        for (int i = 0; i < map.images.size() && i < 1024; i++) {
            EDITOR_IMAGE *img = map.images[i];
            if (img->external != (section == 1))
                continue;
            ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
            int clicked = do_button(&image_ids[i], img->name, i == selected_image, &slot, editor_draw_button,
                                    1, "Select image");
            if (clicked) {
                // The selection has to be set before the popup opens, because popup_image() works
                // on the selected image.
                selected_image = i;
                if (clicked == 2)
                    invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 80, popup_image);
            }
            ui_hsplit_top(&toolbox, 2, nullptr, &toolbox);
        }
    }
    // Read after the list was handled, so an image clicked in this frame is previewed at once.
    EDITOR_IMAGE *img = get_selected_image();
    if (map.images.size() == 0) {
        UI_RECT hint;
        ui_margin(&view, 10, &hint);
        ui_do_label(&hint, "No images yet: \"Add\" loads one from mapres/ for the layers to use.", 12, -1,
                    -1);
    }
    if (img) {
        UI_RECT preview;
        ui_margin(&view, 10, &preview);
        // The preview is a square with the shorter side of the area, so a view of 400 by 300 gives
        // 300 by 300. An image that is not square is stretched to fit it.
        float side = std::min(preview.w, preview.h);
        gfx_texture_set(img->texture);
        gfx_quads_begin();
        gfx_quads_draw_topleft(preview.x, preview.y, side, side);
        gfx_quads_end();
    }
    static int add_id;
    UI_RECT slot;
    // Cut from what the two lists left over, so the Add button moves down as images are added.
    ui_hsplit_top(&toolbox, 5, nullptr, &toolbox);
    ui_hsplit_top(&toolbox, 10, nullptr, &toolbox);
    ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
    if (do_button(&add_id, "Add", 0, &slot, editor_draw_button, 0, "Load a new image to use in the map"))
        invoke_file_dialog(STORAGE_ALL, "Add Image", "Add", "mapres/", "", dialog_add_image_done);
}

// The button is cut from the right first and the status text is fitted into the rest, so a long
// text does not run under it.
void EDITOR::render_status_bar(UI_RECT bar) {
    static int envelopes_id;
    UI_RECT button;
    ui_vsplit_right(&bar, 60, &bar, &button);
    // One number holds both the switch and the size: 0 is closed, and clicks lead through 1, 2 and
    // 3 back to 0, so closing it from size 1 takes three clicks. The button shows as pressed for
    // any size above 0.
    if (do_button(&envelopes_id, "Envelopes", envelope_editor_size > 0, &button, editor_draw_button, 0,
                  "Toggles the envelope editor."))
        envelope_editor_size = (envelope_editor_size + 1) % 4;
    char text[512];
    status_text(sys_time_get(), text, sizeof(text));
    UI_RECT label;
    ui_vmargin(&bar, 5, &label);
    label.y += 2;
    ui_do_label_fit(&label, text, 10, -1);
}
