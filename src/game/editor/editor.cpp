#include "game/editor/editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "game/editor/map_io.h"

static EDITOR *the_editor;

EDITOR *editor_get() {
    return the_editor;
}

EDITOR::~EDITOR() {
    sys_process_stop(test_server);
    delete tile_palette;
}

static bool shift_held() {
    return inp_key_pressed(KEY_LSHIFT) || inp_key_pressed(KEY_RSHIFT);
}

static bool ctrl_held() {
    return inp_key_pressed(KEY_LCTRL) || inp_key_pressed(KEY_RCTRL);
}

int editor_name_ok(const char *name) {
    return storage_is_safe_name(name);
}

// ---- button styles ----

static VEC4 button_color(const void *id, int state) {
    if (state < 0) return VEC4(0, 0, 0, 0.5f);
    float alpha = ui_hot_item() == id ? 0.75f : 0.5f;
    return state > 0 ? VEC4(1, 0, 0, alpha) : VEC4(1, 1, 1, alpha);
}

static void set_tooltip(const void *id, const void *extra) {
    if (ui_hot_item() == id && extra && the_editor) the_editor->tooltip = (const char *)extra;
}

static void draw_styled(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra,
                        int corners) {
    rounded_rect_fill(rect, button_color(id, state), corners, 3);
    UI_RECT label = *rect;
    label.y += rect->h / 2 - 5 * ui_scale() * 0.7f;
    ui_do_label(&label, text, 10, 0, -1);
    set_tooltip(id, extra);
}

void editor_draw_button(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra) {
    draw_styled(id, text, state, rect, extra, CORNER_ALL);
}

void editor_draw_button_l(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra) {
    draw_styled(id, text, state, rect, extra, CORNER_L);
}

void editor_draw_button_m(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra) {
    draw_styled(id, text, state, rect, extra, 0);
}

void editor_draw_button_r(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra) {
    draw_styled(id, text, state, rect, extra, CORNER_R);
}

static void draw_left_aligned(const UI_RECT *rect, const char *text) {
    UI_RECT label;
    ui_vmargin(rect, 5, &label);
    label.y += rect->h / 2 - 5 * ui_scale() * 0.7f;
    ui_do_label_fit(&label, text, 10, -1);
}

void editor_draw_menu_item(const void *id, const char *text, int state, const UI_RECT *rect,
                           const void *extra) {
    if (ui_hot_item() == id || state > 0) rounded_rect_fill(rect, button_color(id, state), CORNER_ALL, 3);
    draw_left_aligned(rect, text);
    set_tooltip(id, extra);
}

void editor_draw_file_row(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra) {
    if (ui_hot_item() == id) rounded_rect_fill(rect, button_color(id, state), CORNER_ALL, 3);
    draw_left_aligned(rect, text);
    set_tooltip(id, extra);
}

void editor_draw_menu_bar_button(const void *id, const char *text, int state, const UI_RECT *rect,
                                 const void *extra) {
    rounded_rect_fill(rect, VEC4(0.5f, 0.5f, 0.5f, 1), CORNER_T, 3);
    draw_left_aligned(rect, text);
    set_tooltip(id, extra);
}

// ---- lifecycle ----

void EDITOR::init() {
    tex_checker = gfx_load_texture("editor/checker.png", IMG_AUTO, 0);
    tex_background = gfx_load_texture("editor/background.png", IMG_AUTO, 0);
    tex_cursor = gfx_load_texture("editor/cursor.png", IMG_AUTO, 0);
    tex_entities = gfx_load_texture("editor/entities.png", IMG_AUTO, 0);
    editor_map_set_graphics(1);
    map.entities_texture = tex_entities;
    delete tile_palette;
    tile_palette = new LAYER_TILES(16, 16);
    tile_palette->tiles_make_palette();
    tile_palette->readonly = true;
    if (map.groups.size() == 0) {
        reset(true);
        return;
    }
    // A map opened by a command line before the window existed gets its textures now.
    for (int g = 0; g < map.groups.size(); g++)
        for (int l = 0; l < map.groups[g]->layers.size(); l++) {
            LAYER *layer = map.groups[g]->layers[l];
            if (layer->type == LAYERTYPE_TILES && ((LAYER_TILES *)layer)->game)
                ((LAYER_TILES *)layer)->texture = tex_entities;
        }
    for (int i = 0; i < map.images.size(); i++) map.images[i]->upload_texture();
}

void EDITOR::reset(bool create_default) {
    map.clean();
    if (create_default) map.create_default();
    brush.clear();
    close_popups();
    selected_layer = 0;
    selected_group = 0;
    selected_quad = -1;
    selected_points = 0;
    selected_envelope = 0;
    selected_image = 0;
    pending_change = false;
    history_reset(&history, &map);
}

LAYERGROUP *EDITOR::get_selected_group() {
    return selected_group >= 0 && selected_group < map.groups.size() ? map.groups[selected_group] : nullptr;
}

LAYER *EDITOR::get_selected_layer() {
    LAYERGROUP *group = get_selected_group();
    if (!group || selected_layer < 0 || selected_layer >= group->layers.size()) return nullptr;
    return group->layers[selected_layer];
}

LAYER *EDITOR::get_selected_layer_type(int type) {
    LAYER *layer = get_selected_layer();
    return layer && layer->type == type ? layer : nullptr;
}

QUAD *EDITOR::get_selected_quad() {
    LAYER_QUADS *layer = (LAYER_QUADS *)get_selected_layer_type(LAYERTYPE_QUADS);
    if (!layer || selected_quad < 0 || selected_quad >= layer->quads.size()) return nullptr;
    return &layer->quads[selected_quad];
}

EDITOR_IMAGE *EDITOR::get_selected_image() {
    return selected_image >= 0 && selected_image < map.images.size() ? map.images[selected_image] : nullptr;
}

// Selections may point past what an undo or a load left; every use goes through the queries,
// but the panels show the clamped values.
static void clamp_selection(EDITOR *e) {
    e->selected_group = std::max(0, std::min(e->selected_group, e->map.groups.size() - 1));
    LAYERGROUP *group = e->get_selected_group();
    e->selected_layer = group ? std::max(0, std::min(e->selected_layer, group->layers.size() - 1)) : 0;
    e->selected_image = std::max(0, std::min(e->selected_image, e->map.images.size() - 1));
    if (!e->get_selected_quad()) e->selected_quad = -1;
}

void EDITOR::commit() {
    pending_change = false;
    history_commit(&history, &map);
}

void EDITOR::undo() {
    if (pending_change) commit();
    if (history_undo(&history, &map) == 0) sys_str_copy(message, "undone", sizeof(message));
    clamp_selection(this);
}

void EDITOR::redo() {
    if (pending_change) commit();
    if (history_redo(&history, &map) == 0) sys_str_copy(message, "redone", sizeof(message));
    clamp_selection(this);
}

// ---- files ----

int EDITOR::load(const char *name) {
    MAP_IO_RESULT result;
    if (editor_map_load(&map, name, 1, &result) != 0) {
        sys_str_copy(message, result.error, sizeof(message));
        return -1;
    }
    EDITOR_MAP kept;   // the loaded map survives the reset
    kept.swap(map);
    reset(false);
    map.swap(kept);
    history_reset(&history, &map);
    // Saving writes file_name in the user directory: a map from elsewhere gets a name asked for.
    if (strncmp(name, "maps/", 5) == 0 && editor_name_ok(name + 5))
        sys_str_copy(file_name, name, sizeof(file_name));
    else
        file_name[0] = 0;
    sys_str_format(message, sizeof(message), "loaded '%s'", name);
    sys_log("editor", "%s", message);
    return 0;
}

int EDITOR::save(const char *name) {
    if (pending_change) commit();
    char path[STORAGE_MAX_PATH];
    MAP_IO_RESULT result;
    if (!storage_user_path(name, path, sizeof(path))) {
        sys_str_format(message, sizeof(message), "failed to save '%s': no user directory", name);
        return -1;
    }
    if (editor_map_save(&map, path, &result) != 0) {
        sys_str_copy(message, result.error, sizeof(message));
        return -1;
    }
    history_mark_saved(&history, &map);
    sys_str_copy(file_name, name, sizeof(file_name));
    sys_str_format(message, sizeof(message), "saved '%s'", name);
    // Only a map that is really on disk is worth reloading on a server.
    if (client_rcon_authed()) client_rcon("sv_map_reload 1");
    return 0;
}

int EDITOR::append(const char *name) {
    MAP_IO_RESULT result;
    if (editor_map_append(&map, name, 1, &result) != 0) {
        sys_str_copy(message, result.error, sizeof(message));
        return -1;
    }
    changed();
    commit();
    sys_str_format(message, sizeof(message), "appended '%s'", name);
    return 0;
}

int EDITOR::test_play() {
    if (pending_change) commit();
    char path[STORAGE_MAX_PATH], server[STORAGE_MAX_PATH], dir[STORAGE_MAX_PATH];
    MAP_IO_RESULT result;
    if (!storage_user_path("maps/testplay.map", path, sizeof(path))) {
        sys_str_copy(message, "test play: no user directory to save to", sizeof(message));
        return -1;
    }
    if (editor_map_save(&map, path, &result) != 0) {
        sys_str_copy(message, result.error, sizeof(message));
        return -1;
    }
    if (sys_executable_dir(dir, sizeof(dir)) != 0 ||
        sys_str_format(server, sizeof(server), "%s/pindrel-server", dir) >= (int)sizeof(server) - 1) {
        sys_str_copy(message, "test play: the server program is not found", sizeof(message));
        return -1;
    }
    // A port the system has free now; the server binds it on loopback only.
    NET_ADDRESS any = {};
    any.type = NET_ADDR_IPV4;
    any.ip[0] = 127;
    any.ip[3] = 1;
    NET_SOCKET probe = sys_udp_open(any);
    int port = probe >= 0 ? sys_udp_port(probe) : -1;
    if (probe >= 0) sys_udp_close(probe);
    if (port <= 0) {
        sys_str_copy(message, "test play: no free port", sizeof(message));
        return -1;
    }
    char port_line[32], address[64];
    sys_str_format(port_line, sizeof(port_line), "sv_port %d", port);
    sys_str_format(address, sizeof(address), "127.0.0.1:%d", port);
    const char *argv[] = {server, "sv_map testplay", port_line, "sv_bindaddr 127.0.0.1", "sv_register 0",
                          nullptr};
    sys_process_stop(test_server);
    test_server = sys_process_start(argv);
    if (test_server < 0) {
        sys_str_format(message, sizeof(message), "test play: '%s' could not be started", server);
        return -1;
    }
    sys_str_format(message, sizeof(message), "test play on %s (back with ctrl+shift+e)", address);
    client_connect(address);
    config.cl_editor = 0;
    return 0;
}

void EDITOR::new_map() {
    reset(true);
    file_name[0] = 0;
    sys_str_copy(message, "new map", sizeof(message));
}

static int popup_confirm(EDITOR *editor, UI_RECT view);

void EDITOR::request(int action, const char *name) {
    pending = action;
    sys_str_copy(pending_name, name ? name : "", sizeof(pending_name));
    if (pending_change) commit();
    if (!modified() || (action == PENDING_QUIT && quit_confirmed)) {
        run_pending();
        return;
    }
    const UI_RECT *screen = ui_screen();
    invoke_popup(0, screen->w / 2 - 150, screen->h / 2 - 40, 300, 80, popup_confirm);
}

static void open_dialog_done(EDITOR *editor, const char *name) {
    editor->load(name);
}

void EDITOR::run_pending() {
    int action = pending;
    pending = PENDING_NONE;
    if (action == PENDING_NEW)
        new_map();
    else if (action == PENDING_OPEN)
        invoke_file_dialog(STORAGE_ALL, "Open Map", "Open", "maps/", "", open_dialog_done);
    else if (action == PENDING_LOAD)
        load(pending_name);
    else if (action == PENDING_QUIT) {
        quit_confirmed = true;
        client_set_state(CLIENT_QUITTING);
    }
}

void EDITOR::discard_and_run_pending() {
    // The unsaved mark stays: only an action that replaces the map (new, a load that succeeds)
    // clears it, so a failed load or a cancelled open still asks before the work is lost.
    run_pending();
}

static int popup_confirm(EDITOR *editor, UI_RECT view) {
    UI_RECT label, buttons, yes, no;
    ui_hsplit_top(&view, 20, &label, &view);
    ui_do_label(&label, "The map has unsaved changes.", 10, 0, -1);
    ui_hsplit_top(&view, 14, &label, &view);
    const char *what = editor->pending == PENDING_QUIT ? "Quit without saving them?" : "Discard them?";
    ui_do_label(&label, what, 10, 0, -1);
    ui_hsplit_bottom(&view, 14, nullptr, &buttons);
    ui_vsplit_mid(&buttons, &yes, &no);
    ui_vmargin(&yes, 10, &yes);
    ui_vmargin(&no, 10, &no);
    static int yes_id, no_id;
    if (editor->do_button(&yes_id, editor->pending == PENDING_QUIT ? "Quit" : "Discard", 0, &yes,
                          editor_draw_button, 0, "Lose the unsaved changes")) {
        editor->discard_and_run_pending();
        return 1;
    }
    if (editor->do_button(&no_id, "Cancel", 0, &no, editor_draw_button, 0, "Keep editing")) {
        editor->pending = PENDING_NONE;
        return 1;
    }
    return 0;
}

// ---- popups ----

int EDITOR::invoke_popup(int is_menu, float x, float y, float w, float h, POPUP_FUNC func) {
    if (num_popups >= EDITOR_MAX_POPUPS) {
        sys_log("editor", "too many popups");
        return -1;
    }
    sys_log("", "invoked");
    const UI_RECT *screen = ui_screen();
    // Keep the popup on the screen so every part of it can be reached.
    x = std::max(0.0f, std::min(x, screen->w - w));
    y = std::max(0.0f, std::min(y, screen->h - h));
    popups[num_popups++] = {is_menu, {x, y, w, h}, func};
    return 0;
}

void EDITOR::close_popups() {
    num_popups = 0;
}

void EDITOR::do_popups() {
    for (int i = 0; i < num_popups; i++) {
        EDITOR_POPUP &popup = popups[i];
        const void *id = &popup;
        ui_set_hot_item(id);
        if (ui_active_item() == id) {
            if (!ui_mouse_button(0)) {
                if (!ui_mouse_inside(&popup.rect)) {
                    num_popups = i;
                    ui_set_active_item(nullptr);
                    return;
                }
                ui_set_active_item(nullptr);
            }
        } else if (ui_hot_item() == id && ui_mouse_button(0)) {
            ui_set_active_item(id);
        }
        int corners = popup.is_menu ? CORNER_R | CORNER_B : CORNER_ALL;
        UI_RECT r = popup.rect;
        rounded_rect_fill(&r, VEC4(0.5f, 0.5f, 0.5f, 0.75f), corners, 3);
        ui_margin(&r, 1, &r);
        rounded_rect_fill(&r, VEC4(0, 0, 0, 0.75f), corners, 3);
        ui_margin(&r, 4, &r);
        int count = num_popups;
        if (popup.func(this, r) || inp_key_down(KEY_ESCAPE)) {
            // A popup opened by this one stays; this one and everything above it close.
            if (num_popups > count) {
                EDITOR_POPUP opened = popups[num_popups - 1];
                num_popups = i;
                popups[num_popups++] = opened;
            } else {
                num_popups = i;
            }
            return;
        }
    }
}

// ---- widgets ----

int EDITOR::do_button(const void *id, const char *text, int state, const UI_RECT *rect, UI_DRAW_BUTTON draw,
                      int flags, const char *tip) {
    if (ui_mouse_inside(rect)) {
        if (flags & 1) context_item = id;
        if (tip) tooltip = tip;
    }
    return ui_do_button(id, text, state, rect, draw, tip);
}

int EDITOR::value_selector(const void *id, const UI_RECT *rect, const char *label, int current, int min,
                           int max, float scale) {
    if (ui_active_item() == id) {
        if (ui_mouse_button(0)) {
            value_accum += shift_held() ? 0.05f * mouse_delta_x : mouse_delta_x;
            if (fabsf(value_accum) > scale) {
                int64_t step = (int64_t)(value_accum / scale);
                value_accum = fmodf(value_accum, scale);
                int64_t v = (int64_t)current + step;
                current = (int)std::max<int64_t>(min, std::min<int64_t>(max, v));
            }
        } else {
            lock_mouse = false;
            ui_set_active_item(nullptr);
        }
    } else if (ui_hot_item() == id && ui_mouse_button_clicked(0)) {
        lock_mouse = true;
        value_accum = 0;
        ui_set_active_item(id);
    }
    if (ui_mouse_inside(rect)) ui_set_hot_item(id);
    char text[64];
    sys_str_format(text, sizeof(text), "%s %d", label, current);
    rounded_rect_fill(rect, button_color(id, 0), CORNER_ALL, 5);
    UI_RECT l = *rect;
    l.y += rect->h / 2 - 5 * ui_scale() * 0.7f;
    ui_do_label(&l, text, 10, 0, -1);
    return current;
}

int EDITOR::do_edit_box(const void *id, const UI_RECT *rect, char *buffer, int size, float font_size) {
    static INPUT_EVENT events[INP_MAX_EVENTS];
    int count = std::min(inp_num_events(), (int)INP_MAX_EVENTS);
    for (int i = 0; i < count; i++) events[i] = inp_get_event(i);
    ui_set_input_events(events, count);
    ui_do_edit_box(id, rect, buffer, size, font_size, 0);
    bool focused = ui_last_active_item() == id;
    text_focus |= focused;
    return focused;
}

int EDITOR::do_properties(UI_RECT *toolbox, PROPERTY *props, int *ids, int *new_value) {
    int change = -1;
    static const void *image_owner;
    for (int i = 0; props[i].name; i++) {
        UI_RECT slot, name, shifter;
        ui_hsplit_top(toolbox, 13, &slot, toolbox);
        ui_vsplit_mid(&slot, &name, &shifter);
        UI_RECT label = name;
        label.y += 1;
        ui_do_label(&label, props[i].name, 10, -1, -1);
        ui_hmargin(&shifter, 1, &shifter);
        PROPERTY &p = props[i];
        if (p.type == PROPTYPE_INT_STEP) {
            UI_RECT dec, inc, value;
            ui_vsplit_left(&shifter, 10, &dec, &value);
            ui_vsplit_right(&value, 10, &value, &inc);
            char text[32];
            sys_str_format(text, sizeof(text), "%d", p.value);
            rounded_rect_fill(&value, VEC4(1, 1, 1, 0.5f), 0, 0);
            UI_RECT l = value;
            l.y += value.h / 2 - 5 * ui_scale() * 0.7f;
            ui_do_label(&l, text, 10, 0, -1);
            // Not clamped to the property's range (callers check), only to what an int holds.
            int64_t step = shift_held() ? 5 : 1;
            if (do_button((char *)&ids[i] + 1, "<", 0, &dec, editor_draw_button_l, 0, "Decrease")) {
                *new_value = (int)std::max<int64_t>(INT32_MIN, p.value - step);
                change = i;
            }
            if (do_button((char *)&ids[i] + 2, ">", 0, &inc, editor_draw_button_r, 0, "Increase")) {
                *new_value = (int)std::min<int64_t>(INT32_MAX, p.value + step);
                change = i;
            }
        } else if (p.type == PROPTYPE_BOOL) {
            UI_RECT no, yes;
            ui_vsplit_mid(&shifter, &no, &yes);
            if (do_button((char *)&ids[i] + 1, "No", p.value == 0, &no, editor_draw_button_l, 0, nullptr)) {
                *new_value = 0;
                change = i;
            }
            if (do_button((char *)&ids[i] + 2, "Yes", p.value != 0, &yes, editor_draw_button_r, 0, nullptr)) {
                *new_value = 1;
                change = i;
            }
        } else if (p.type == PROPTYPE_INT_SCROLL) {
            int v = value_selector(&ids[i], &shifter, "", p.value, p.min, p.max, 1);
            if (v != p.value) {
                *new_value = v;
                change = i;
            }
        } else if (p.type == PROPTYPE_COLOR) {
            static const char *labels[4] = {"R", "G", "B", "A"};
            int color = 0;
            bool moved = false;
            for (int c = 0; c < 4; c++) {
                int shift = 24 - c * 8;
                int v = (int)(((unsigned)p.value >> shift) & 0xff);
                int nv = value_selector((char *)&ids[i] + c, &shifter, labels[c], v, 0, 255, 1);
                moved |= nv != v;
                color |= nv << shift;
                if (c < 3) {
                    ui_hsplit_top(toolbox, 13, &slot, toolbox);
                    ui_vsplit_mid(&slot, nullptr, &shifter);
                    ui_hmargin(&shifter, 1, &shifter);
                }
            }
            if (moved) {
                *new_value = color;
                change = i;
            }
        } else if (p.type == PROPTYPE_IMAGE) {
            const char *text =
                p.value >= 0 && p.value < map.images.size() ? map.images[p.value]->name : "None";
            if (do_button(&ids[i], text, 0, &shifter, editor_draw_button, 0, nullptr)) {
                image_owner = &ids[i];
                popup_select_image_invoke(this, p.value, ui_mouse_x(), ui_mouse_y());
            }
            if (image_owner == &ids[i]) {
                int chosen = popup_select_image_result(this);
                if (chosen != -100) {
                    *new_value = chosen;
                    change = i;
                }
            }
        }
    }
    return change;
}

// ---- views ----

void EDITOR::group_mapping(const LAYERGROUP *group, float out[4]) const {
    map_view_rect(world_offset_x, world_offset_y, group->parallax_x / 100.0f, group->parallax_y / 100.0f,
                  (float)group->offset_x, (float)group->offset_y, gfx_screen_aspect(), world_zoom, out);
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

static int saturate(double v) {
    return v != v ? 0 : v > 2147483647.0 ? INT32_MAX : v < -2147483648.0 ? INT32_MIN : (int)v;
}

void EDITOR::group_render(LAYERGROUP *group) {
    group_map_screen(group);
    if (group->use_clipping) {
        // The clip rectangle is in the game group's view; without one the group's own serves.
        float r[4];
        group_mapping(map.game_group ? map.game_group : group, r);
        double sx = gfx_screen_width() / (double)(r[2] - r[0]),
               sy = gfx_screen_height() / (double)(r[3] - r[1]);
        int x = saturate((group->clip_x - r[0]) * sx), y = saturate((group->clip_y - r[1]) * sy);
        int w = saturate(group->clip_w * sx), h = saturate(group->clip_h * sy);
        gfx_clip_enable(x, y, std::max(w, 0), std::max(h, 0));
    }
    for (int i = 0; i < group->layers.size(); i++) {
        LAYER *layer = group->layers[i];
        if (!layer->visible || layer == map.game_layer) continue;
        if ((layer->flags & LAYERFLAG_DETAIL) && !show_detail) continue;
        layer->render(this);
    }
    if (group->use_clipping) gfx_clip_disable();
}

void EDITOR::render_background(const UI_RECT *rect, int texture, float size, float brightness) {
    gfx_texture_set(texture);
    gfx_blend_normal();
    gfx_quads_begin();
    gfx_quads_setcolor(brightness, brightness, brightness, 1);
    gfx_quads_setsubset(0, 0, rect->w / size, rect->h / size);
    gfx_quads_draw_topleft(rect->x, rect->y, rect->w, rect->h);
    gfx_quads_end();
}

// ---- menu bar ----

static void dialog_save_done(EDITOR *editor, const char *name) {
    editor->save(name);
}

static void dialog_append_done(EDITOR *editor, const char *name) {
    editor->append(name);
}

static void invoke_save_as(EDITOR *e) {
    e->invoke_file_dialog(STORAGE_USER, "Save Map", "Save", "maps/", "", dialog_save_done);
}

int popup_file_menu(EDITOR *editor, UI_RECT view) {
    static int new_id, open_id, append_id, save_id, save_as_id, exit_id;
    UI_RECT slot;
    ui_hsplit_top(&view, 2, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&new_id, "New", 0, &slot, editor_draw_menu_item, 0, "Creates a new map")) {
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
        editor->invoke_file_dialog(STORAGE_ALL, "Append Map", "Append", "maps/", "", dialog_append_done);
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&save_id, "Save", 0, &slot, editor_draw_menu_item, 0, "Saves the current map")) {
        if (editor->file_name[0])
            editor->save(editor->file_name);
        else
            invoke_save_as(editor);
        return 1;
    }
    ui_hsplit_top(&view, 2, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&save_as_id, "Save As", 0, &slot, editor_draw_menu_item, 0,
                          "Saves the current map under a new name")) {
        invoke_save_as(editor);
        return 1;
    }
    ui_hsplit_top(&view, 10, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&exit_id, "Exit", 0, &slot, editor_draw_menu_item, 0, "Exits from the editor")) {
        config.cl_editor = 0;
        return 1;
    }
    return 0;
}

void EDITOR::render_menu_bar(UI_RECT bar) {
    static int file_id;
    UI_RECT file;
    ui_vsplit_left(&bar, 60, &file, &bar);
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
    if (do_button(&undo_id, "Undo", history_can_undo(&history) || pending_change ? 0 : -1, &button,
                  editor_draw_button_l, 0, "[ctrl+z] Undo the last change"))
        undo();

    // Which file is being edited, and whether it has changes that are not on disk.
    char title[EDITOR_MAX_PATH + 16];
    sys_str_format(title, sizeof(title), "%s%s", file_name[0] ? file_name : "(new map)",
                   modified() ? " *" : "");
    UI_RECT label;
    ui_vmargin(&bar, 10, &label);
    label.y += 2;
    ui_do_label_fit(&label, title, 10, -1);
}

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
    UI_RECT button;
    // Keys typed into a text field or the file dialog are text, not commands.
    bool keys = !typing;
    auto key_down = [keys](int key) { return keys && inp_key_down(key); };
    bool ctrl = ctrl_held();
    if (ctrl && key_down('o')) request(PENDING_OPEN, nullptr);
    if (ctrl && key_down('s')) {
        // Ctrl+S saves where the map came from; Ctrl+Shift+S always asks for a name.
        if (file_name[0] && !shift_held())
            save(file_name);
        else
            invoke_save_as(this);
    }

    static int detail_id, anim_id, proof_id, zo_id, z1_id, zi_id, aplus_id, a1_id, aminus_id;
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&detail_id, "Detail", show_detail, &button, editor_draw_button, 0,
                  "[ctrl+h] Toggle High Detail") ||
        (ctrl && key_down('h')))
        show_detail = !show_detail;
    ui_vsplit_left(&bar, 5, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&anim_id, "Anim", animate, &button, editor_draw_button, 0, "[ctrl+m] Toggle animation") ||
        (ctrl && key_down('m'))) {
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
    if (do_button(&zo_id, "ZO", 0, &button, editor_draw_button_l, 0, "[NumPad-] Zoom out") ||
        key_down(KEY_KP_MINUS))
        zoom_level += 50;
    ui_vsplit_left(&bar, 16, &button, &bar);
    if (do_button(&z1_id, "1:1", 0, &button, editor_draw_button_m, 0,
                  "[NumPad*] Zoom to normal and remove editor offset") ||
        key_down(KEY_KP_MULTIPLY)) {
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
    if (do_button(&aminus_id, "A-", 0, &button, editor_draw_button_r, 0, "Decrease animation speed") &&
        animate_speed > 0.5f)
        animate_speed -= 0.5f;

    if (dialog == DIALOG_NONE) {
        if (inp_key_presses(KEY_MOUSE_WHEEL_UP)) zoom_level -= 20;
        if (inp_key_presses(KEY_MOUSE_WHEEL_DOWN)) zoom_level += 20;
    }
    zoom_level = std::max(zoom_level, 50);
    world_zoom = zoom_level / 100.0f;

    ui_vsplit_left(&bar, 10, nullptr, &bar);
    static int flipx_id, flipy_id, ccw_id, cw_id, rotation_id, add_quad_id;
    int brush_state = brush.is_empty() ? -1 : 0;
    ui_vsplit_left(&bar, 20, &button, &bar);
    if (do_button(&flipx_id, "^X", brush_state, &button, editor_draw_button_l, 0,
                  "[N] Flip brush horizontal") ||
        (key_down('n') && !brush.is_empty()))
        for (int i = 0; i < brush.layers.size(); i++) brush.layers[i]->brush_flip_x();
    ui_vsplit_left(&bar, 20, &button, &bar);
    if (do_button(&flipy_id, "^Y", brush_state, &button, editor_draw_button_r, 0,
                  "[M] Flip brush vertical") ||
        (key_down('m') && !brush.is_empty()))
        for (int i = 0; i < brush.layers.size(); i++) brush.layers[i]->brush_flip_y();
    ui_vsplit_left(&bar, 20, nullptr, &bar);
    ui_vsplit_left(&bar, 30, &button, &bar);
    rotation_step = value_selector(&rotation_id, &button, "", rotation_step, 1, 360, 2);
    ui_vsplit_left(&bar, 5, nullptr, &bar);
    float radians = rotation_step / 360.0f * 3.14159265f * 2;
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&ccw_id, "CCW", brush_state, &button, editor_draw_button_l, 0,
                  "[R] Rotates the brush counter clockwise") ||
        (key_down('r') && !brush.is_empty() && !ctrl))
        for (int i = 0; i < brush.layers.size(); i++) brush.layers[i]->brush_rotate(-radians);
    ui_vsplit_left(&bar, 30, &button, &bar);
    if (do_button(&cw_id, "CW", brush_state, &button, editor_draw_button_r, 0,
                  "[T] Rotates the brush clockwise") ||
        (key_down('t') && !brush.is_empty()))
        for (int i = 0; i < brush.layers.size(); i++) brush.layers[i]->brush_rotate(radians);

    ui_vsplit_left(&bar, 10, nullptr, &bar);
    ui_vsplit_left(&bar, 60, &button, &bar);
    LAYER_QUADS *quads = (LAYER_QUADS *)get_selected_layer_type(LAYERTYPE_QUADS);
    if (do_button(&add_quad_id, "Add Quad", quads ? 0 : -1, &button, editor_draw_button, 0,
                  "Adds a new quad") &&
        quads) {
        float r[4];
        group_mapping(get_selected_group(), r);
        QUAD *q = quads->new_quad();
        int cx = fixed_from_float((r[0] + r[2]) / 2), cy = fixed_from_float((r[1] + r[3]) / 2);
        for (int p = 0; p < 5; p++) {
            q->points[p].x = saturate((double)q->points[p].x + cx);
            q->points[p].y = saturate((double)q->points[p].y + cy);
        }
        changed();
    }
}

// ---- layers and images panels ----

void EDITOR::render_layers(UI_RECT toolbox) {
    static int group_visible_ids[1024], group_ids[1024];
    UI_RECT slot, button;
    for (int g = 0; g < map.groups.size(); g++) {
        LAYERGROUP *group = map.groups[g];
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
        if (clicked) {
            selected_group = g;
            selected_layer = 0;
            if (clicked == 2) invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 200, popup_group);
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
            sys_str_format(text, sizeof(text), "#%d %s ", l, layer->type_name);
            clicked = do_button(layer, text, g == selected_group && l == selected_layer, &slot,
                                editor_draw_button_r, 1, "Select layer. Right click for properties.");
            if (clicked) {
                selected_group = g;
                selected_layer = l;
                if (clicked == 2) invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 150, popup_layer);
            }
        }
        ui_hsplit_top(&toolbox, 2, nullptr, &toolbox);
        ui_hsplit_top(&toolbox, 5, nullptr, &toolbox);
    }
    static int add_group_id;
    ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
    if (do_button(&add_group_id, "Add Group", 0, &slot, editor_draw_button, 0, "Adds a new group")) {
        map.new_group();
        selected_group = map.groups.size() - 1;
        changed();
    }
}

static void dialog_add_image_done(EDITOR *editor, const char *name) {
    int w, h;
    IMAGE_PIXELS pixels = editor_decode_png(name, &w, &h);
    if (!pixels) {
        sys_str_format(editor->message, sizeof(editor->message), "failed to load image '%s'", name);
        return;
    }
    EDITOR_IMAGE *img = new EDITOR_IMAGE;
    img->width = w;
    img->height = h;
    img->pixels = pixels;
    img->external = true;
    editor_base_name(name, img->name, sizeof(img->name));
    img->upload_texture();
    editor->map.images.add(img);
    editor->selected_image = editor->map.images.size() - 1;
    editor->changed();
}

static void dialog_replace_image_done(EDITOR *editor, const char *name) {
    EDITOR_IMAGE *img = editor->get_selected_image();
    int w, h;
    IMAGE_PIXELS pixels = img ? editor_decode_png(name, &w, &h) : nullptr;
    if (!pixels) {
        sys_str_format(editor->message, sizeof(editor->message), "failed to load image '%s'", name);
        return;
    }
    img->width = w;
    img->height = h;
    img->pixels = pixels;
    img->external = false;
    editor_base_name(name, img->name, sizeof(img->name));
    img->upload_texture();
    editor->changed();
}

int popup_image(EDITOR *editor, UI_RECT view) {
    EDITOR_IMAGE *img = editor->get_selected_image();
    if (!img) return 1;
    static int toggle_id, replace_id, remove_id;
    UI_RECT slot;
    ui_hsplit_top(&view, 2, nullptr, &view);
    ui_hsplit_top(&view, 12, &slot, &view);
    if (editor->do_button(&toggle_id, img->external ? "Embedd" : "Make external", 0, &slot,
                          editor_draw_menu_item, 0,
                          img->external ? "Embedds the image into the map file."
                                        : "Removes the image from the map file.")) {
        // An image whose file was missing has nothing to embed.
        if (img->external && !img->pixels)
            sys_str_copy(editor->message, "image data missing", sizeof(editor->message));
        else {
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
        editor->map.remove_image(editor->selected_image);
        clamp_selection(editor);
        editor->changed();
        return 1;
    }
    return 0;
}

void EDITOR::render_images(UI_RECT toolbox, UI_RECT view) {
    static int image_ids[1024];
    for (int section = 0; section < 2; section++) {
        UI_RECT slot;
        ui_hsplit_top(&toolbox, 15, &slot, &toolbox);
        ui_do_label(&slot, section == 0 ? "Embedded" : "External", 12, 0, -1);
        for (int i = 0; i < map.images.size() && i < 1024; i++) {
            EDITOR_IMAGE *img = map.images[i];
            if (img->external != (section == 1)) continue;
            ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
            int clicked = do_button(&image_ids[i], img->name, i == selected_image, &slot, editor_draw_button,
                                    1, "Select image");
            if (clicked) {
                selected_image = i;
                if (clicked == 2) invoke_popup(0, ui_mouse_x(), ui_mouse_y(), 120, 80, popup_image);
            }
            ui_hsplit_top(&toolbox, 2, nullptr, &toolbox);
        }
    }
    EDITOR_IMAGE *img = get_selected_image();
    if (img) {
        UI_RECT preview;
        ui_margin(&view, 10, &preview);
        float side = std::min(preview.w, preview.h);
        gfx_texture_set(img->texture);
        gfx_quads_begin();
        gfx_quads_draw_topleft(preview.x, preview.y, side, side);
        gfx_quads_end();
    }
    static int add_id;
    UI_RECT slot;
    ui_hsplit_top(&toolbox, 5, nullptr, &toolbox);
    ui_hsplit_top(&toolbox, 10, nullptr, &toolbox);
    ui_hsplit_top(&toolbox, 12, &slot, &toolbox);
    if (do_button(&add_id, "Add", 0, &slot, editor_draw_button, 0, "Load a new image to use in the map"))
        invoke_file_dialog(STORAGE_ALL, "Add Image", "Add", "mapres/", "", dialog_add_image_done);
}

void EDITOR::render_status_bar(UI_RECT bar) {
    static int envelopes_id;
    UI_RECT button;
    ui_vsplit_right(&bar, 60, &bar, &button);
    if (do_button(&envelopes_id, "Envelopes", envelope_editor_size > 0, &button, editor_draw_button, 0,
                  "Toggles the envelope editor."))
        envelope_editor_size = (envelope_editor_size + 1) % 4;
    char text[512];
    if (tooltip) {
        if (context_item && ui_hot_item() == context_item)
            sys_str_format(text, sizeof(text), "%s Right click for context menu.", tooltip);
        else
            sys_str_copy(text, tooltip, sizeof(text));
    } else {
        sys_str_copy(text, message, sizeof(text));
    }
    UI_RECT label;
    ui_vmargin(&bar, 5, &label);
    label.y += 2;
    ui_do_label_fit(&label, text, 10, -1);
}

// ---- file dialog ----

void EDITOR::invoke_file_dialog(int storage, const char *title, const char *button, const char *base,
                                const char *name, FILE_DIALOG_CALLBACK callback) {
    file_storage = storage;
    file_title = title;
    file_button = button;
    file_callback = callback;
    sys_str_copy(file_base, base, sizeof(file_base));
    sys_str_copy(file_typed, name, sizeof(file_typed));
    file_scroll = 0;
    file_confirm_overwrite = false;
    file_focus_name = true;
    dialog = DIALOG_FILE;
}

struct FILE_LIST {
    std::vector<std::string> names;
};

static void list_file(const char *name, int is_dir, void *user) {
    if (is_dir || name[0] == '.') return;
    ((FILE_LIST *)user)->names.push_back(name);
}

// Runs the dialog's action on the typed name; false when the dialog must stay open.
static bool file_dialog_accept(EDITOR *e) {
    if (!editor_name_ok(e->file_typed)) {
        sys_str_format(e->message, sizeof(e->message), "'%s' is no valid file name", e->file_typed);
        return false;
    }
    char complete[EDITOR_MAX_PATH * 2];
    if (sys_str_format(complete, sizeof(complete), "%s%s", e->file_base, e->file_typed) >=
        (int)sizeof(complete) - 1)
        return false;
    if (e->file_callback == dialog_save_done && !e->file_confirm_overwrite &&
        strcmp(complete, e->file_name) != 0) {
        char path[STORAGE_MAX_PATH];
        SYS_FILE existing =
            storage_user_path(complete, path, sizeof(path)) ? sys_file_open(path, FILE_READ) : nullptr;
        if (existing) {
            sys_file_close(existing);
            e->file_confirm_overwrite = true;
            sys_str_format(e->message, sizeof(e->message), "'%s' exists: press Save again to overwrite it",
                           complete);
            return false;
        }
    }
    e->close_file_dialog();
    e->file_callback(e, complete);
    return true;
}

void EDITOR::render_file_dialog() {
    const UI_RECT *screen = ui_screen();
    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    rounded_rect_fill(screen, VEC4(0, 0, 0, 0.25f), 0, 0);
    UI_RECT box;
    ui_vmargin(screen, 150, &box);
    ui_hmargin(&box, 50, &box);
    rounded_rect_fill(&box, VEC4(0, 0, 0, 0.75f), CORNER_ALL, 5);
    ui_margin(&box, 10, &box);

    UI_RECT title, buttons, name_row, list, scroll, label;
    ui_hsplit_top(&box, 18, &title, &box);
    ui_hsplit_top(&box, 5, nullptr, &box);
    ui_hsplit_bottom(&box, 14, &box, &buttons);
    ui_hsplit_bottom(&box, 10, &box, nullptr);
    ui_hsplit_bottom(&box, 14, &box, &name_row);
    ui_vsplit_right(&box, 15, &list, &scroll);
    ui_hmargin(&scroll, 5, &scroll);

    rounded_rect_fill(&title, VEC4(1, 1, 1, 0.25f), CORNER_ALL, 5);
    ui_vmargin(&title, 10, &label);
    ui_do_label(&label, file_title, 14, -1, -1);

    ui_vsplit_left(&name_row, 50, &label, &name_row);
    ui_do_label(&label, "Filename:", 10, -1, -1);
    static int name_box_id;
    if (file_focus_name) {
        // The name field has the keyboard as the dialog opens: type, then Return.
        ui_set_active_item(&name_box_id);
        ui_set_active_item(nullptr);
        file_focus_name = false;
    }
    do_edit_box(&name_box_id, &name_row, file_typed, sizeof(file_typed), 10);

    static int scroll_id;
    int visible = (int)(list.h / (17 * ui_scale()));
    int range = file_max_rows - visible + 10;
    if (range > 0) {
        if (inp_key_presses(KEY_MOUSE_WHEEL_UP)) file_scroll -= 3.0f / range;
        if (inp_key_presses(KEY_MOUSE_WHEEL_DOWN)) file_scroll += 3.0f / range;
        file_scroll = std::max(0.0f, std::min(file_scroll, 1.0f));
    } else {
        range = 0;
    }
    file_scroll = ui_do_scrollbar_v(&scroll_id, &scroll, file_scroll);
    int first = std::max(0, (int)(range * file_scroll)), last = first + visible;

    FILE_LIST files;
    storage_list_dir(file_storage, file_base, list_file, &files);
    std::sort(files.names.begin(), files.names.end());
    file_max_rows = std::max(file_max_rows, (int)files.names.size());
    ui_clip_enable(&list);
    static int row_ids[4096];
    for (int i = first; i < (int)files.names.size() && i < last && i < 4096; i++) {
        UI_RECT row;
        ui_hsplit_top(&list, 15, &row, &list);
        ui_hsplit_top(&list, 2, nullptr, &list);
        if (do_button(&row_ids[i], files.names[i].c_str(), 0, &row, editor_draw_file_row, 0, nullptr)) {
            sys_str_copy(file_typed, files.names[i].c_str(), sizeof(file_typed));
            file_confirm_overwrite = false;
            if (inp_mouse_doubleclick()) {
                ui_clip_disable();
                file_dialog_accept(this);
                return;
            }
        }
    }
    ui_clip_disable();

    static int ok_id, cancel_id;
    UI_RECT ok, cancel;
    ui_vsplit_right(&buttons, 50, &buttons, &cancel);
    ui_vsplit_right(&buttons, 40, &buttons, nullptr);
    ui_vsplit_right(&buttons, 50, &buttons, &ok);
    // A held Return confirms, as it always has; confirming an overwrite takes a new press.
    bool enter = file_confirm_overwrite ? inp_key_down(KEY_RETURN) : inp_key_pressed(KEY_RETURN);
    if (do_button(&ok_id, file_button, 0, &ok, editor_draw_button, 0, nullptr) || enter) {
        file_dialog_accept(this);
        return;
    }
    if (do_button(&cancel_id, "Cancel", 0, &cancel, editor_draw_button, 0, nullptr) ||
        inp_key_pressed(KEY_ESCAPE))
        close_file_dialog();
}

void EDITOR::close_file_dialog() {
    // Its name field goes with it: the keys of the next frame are commands again.
    dialog = DIALOG_NONE;
    text_focus = false;
    ui_clear_last_active_item();
}

// ---- map view ----

static void draw_outline(float x, float y, float w, float h) {
    gfx_texture_set(-1);
    gfx_lines_begin();
    gfx_lines_draw(x, y, x + w, y);
    gfx_lines_draw(x + w, y, x + w, y + h);
    gfx_lines_draw(x + w, y + h, x, y + h);
    gfx_lines_draw(x, y + h, x, y);
    gfx_lines_end();
}

void EDITOR::render_map_view(UI_RECT view) {
    bool picker = inp_key_pressed(KEY_SPACE) && !typing;
    LAYERGROUP *group = get_selected_group();
    float saved_screen[4];
    gfx_get_screen(&saved_screen[0], &saved_screen[1], &saved_screen[2], &saved_screen[3]);

    float wx = ui_mouse_world_x(), wy = ui_mouse_world_y();
    if (!picker) {
        for (int g = 0; g < map.groups.size(); g++)
            if (map.groups[g]->visible) group_render(map.groups[g]);
        if (map.game_group && map.game_layer && map.game_group->visible && map.game_layer->visible) {
            group_map_screen(map.game_group);
            map.game_layer->render(this);
        }
    } else {
        // The palette fills a 512 × 512 square of the view.
        const UI_RECT *screen = ui_screen();
        float size = std::min(view.w, view.h);
        float scale = 512.0f / size;
        float x0 = -(view.x + (view.w - size) / 2) * scale, y0 = -(view.y + (view.h - size) / 2) * scale;
        gfx_map_screen(x0, y0, x0 + screen->w * scale, y0 + screen->h * scale);
        wx = x0 + ui_mouse_x() * scale;
        wy = y0 + ui_mouse_y() * scale;
        LAYER_TILES *selected = (LAYER_TILES *)get_selected_layer_type(LAYERTYPE_TILES);
        if (selected) {
            tile_palette->image = selected->image;
            tile_palette->texture = selected->texture;
            tile_palette->game = selected->game;
            tile_palette->render(this);
        }
    }

    LAYER *edited = picker ? tile_palette : get_selected_layer();
    if (!picker && group) group_map_screen(group);
    if (edited && edited->type == LAYERTYPE_TILES) {
        float w, h;
        edited->get_size(&w, &h);
        draw_outline(0, 0, w, h);
    }

    static int view_id;
    bool inside = ui_mouse_inside(&view);
    if (inside) {
        ui_set_hot_item(&view_id);
        if (!ui_active_item() && (ui_mouse_button(0) || ui_mouse_button(2))) {
            drag_start_wx = wx;
            drag_start_wy = wy;
            if (ctrl_held() || ui_mouse_button(2)) {
                operation = shift_held() ? OP_PAN_EDITOR : OP_PAN_WORLD;
                ui_set_active_item(&view_id);
            }
        }
    }

    if (ui_hot_item() == &view_id) {
        tooltip = brush.is_empty()
                      ? "Use left mouse button to drag and create a brush."
                      : "Use left mouse button to paint with the brush. Right button clears the brush.";
        if (ui_active_item() == &view_id) {
            UI_RECT r = {std::min(drag_start_wx, wx), std::min(drag_start_wy, wy), fabsf(wx - drag_start_wx),
                         fabsf(wy - drag_start_wy)};
            if (operation == OP_BRUSH_PAINT && !brush.is_empty() && edited) {
                if (edited->type == brush.layers[0]->type) {
                    edited->brush_draw(brush.layers[0], wx, wy);
                    changed();
                }
            } else if (operation == OP_BRUSH_GRAB && edited) {
                if (ui_mouse_button(0)) {
                    edited->brush_selecting(r);
                } else {
                    sys_log("editor", "grabbing %f %f %f %f", r.x, r.y, r.w, r.h);
                    brush.clear();
                    if (!edited->brush_grab(&brush, r)) brush.clear();
                }
            }
        } else {
            if (ui_mouse_button(1)) brush.clear();
            if (ui_mouse_button(0) && operation == OP_NONE && edited) {
                ui_set_active_item(&view_id);
                if (brush.is_empty()) {
                    operation = OP_BRUSH_GRAB;
                } else {
                    operation = OP_BRUSH_PAINT;
                    if (edited->type == brush.layers[0]->type) {
                        edited->brush_place(brush.layers[0], wx, wy);
                        changed();
                    }
                }
            }
        }

        if (!brush.is_empty()) {
            bool tiles = false;
            for (int i = 0; i < brush.layers.size(); i++) tiles |= brush.layers[i]->type == LAYERTYPE_TILES;
            float ox = -wx, oy = -wy;
            if (tiles) {
                ox = -floorf(wx / 32) * 32;
                oy = -floorf(wy / 32) * 32;
            }
            brush.offset_x = saturate(ox) + (group ? group->offset_x : 0);
            brush.offset_y = saturate(oy) + (group ? group->offset_y : 0);
            brush.parallax_x = group ? group->parallax_x : 100;
            brush.parallax_y = group ? group->parallax_y : 100;
            group_render(&brush);
            float w, h;
            brush.get_size(&w, &h);
            draw_outline(0, 0, w, h);
        }
    }

    if (!picker && brush.is_empty() && edited && edited->type == LAYERTYPE_QUADS && group) {
        group_map_screen(group);
        LAYER_QUADS *quads = (LAYER_QUADS *)edited;
        gfx_texture_set(-1);
        gfx_quads_begin();
        for (int i = 0; i < quads->quads.size(); i++) {
            for (int c = 0; c < 4; c++) do_quad_point(&quads->quads[i], i, c);
            do_quad(&quads->quads[i], i);
        }
        gfx_quads_end();
    }

    if (ui_active_item() == &view_id) {
        if (operation == OP_PAN_WORLD) {
            world_offset_x -= mouse_delta_x * world_zoom;
            world_offset_y -= mouse_delta_y * world_zoom;
        } else if (operation == OP_PAN_EDITOR) {
            editor_offset_x -= mouse_delta_x * world_zoom;
            editor_offset_y -= mouse_delta_y * world_zoom;
        }
        if (!ui_mouse_button(0)) {
            operation = OP_NONE;
            ui_set_active_item(nullptr);
        }
    }

    LAYERGROUP *mapping_group = map.game_group ? map.game_group : group;
    if (group && group->use_clipping && mapping_group) {
        group_map_screen(mapping_group);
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

    if (proof_borders && mapping_group) {
        group_map_screen(mapping_group);
        gfx_texture_set(-1);
        gfx_lines_begin();
        float last[4] = {};
        for (int i = 0; i <= 20; i++) {
            float aspect = 1.0f + (16.0f / 9.0f - 1.0f) * i / 20.0f, r[4];
            map_view_rect(world_offset_x, world_offset_y, 1, 1, 0, 0, aspect, 1, r);
            gfx_quads_setcolor(1, 1, 1, 1);
            if (i == 0) {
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
        const float aspects[2] = {4.0f / 3.0f, 16.0f / 10.0f};
        const VEC4 colors[2] = {VEC4(1, 0, 0, 1), VEC4(0, 1, 0, 1)};
        for (int a = 0; a < 2; a++) {
            float r[4];
            map_view_rect(world_offset_x, world_offset_y, 1, 1, 0, 0, aspects[a], 1, r);
            gfx_lines_begin();
            gfx_quads_setcolor(colors[a].r, colors[a].g, colors[a].b, 1);
            gfx_lines_draw(r[0], r[1], r[2], r[1]);
            gfx_lines_draw(r[2], r[1], r[2], r[3]);
            gfx_lines_draw(r[2], r[3], r[0], r[3]);
            gfx_lines_draw(r[0], r[3], r[0], r[1]);
            gfx_lines_end();
        }
    }
    gfx_map_screen(saved_screen[0], saved_screen[1], saved_screen[2], saved_screen[3]);
}

// ---- frame ----

void EDITOR::render() {
    const UI_RECT *screen = ui_screen();
    gfx_clear(1, 0, 1);
    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    tooltip = nullptr;
    UI_RECT view = *screen;
    render_background(&view, tex_checker, 32, 1);

    UI_RECT menu_bar, toolbox, toolbar, status_bar, envelope_area = {};
    if (gui_active) {
        ui_hsplit_top(&view, 16, &menu_bar, &view);
        ui_vsplit_left(&view, 80, &toolbox, &view);
        ui_hsplit_top(&view, 16, &toolbar, &view);
        ui_hsplit_bottom(&view, 16, &view, &status_bar);
        if (envelope_editor_size > 0)
            ui_hsplit_bottom(&view, 125.0f * envelope_editor_size, &view, &envelope_area);
    }
    if (mode == MODE_LAYERS) render_map_view(view);

    UI_RECT mode_bar;
    if (gui_active) {
        gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
        render_background(&menu_bar, tex_background, 128, 0);
        ui_margin(&menu_bar, 2, &menu_bar);
        render_background(&toolbox, tex_background, 128, 0.25f);
        ui_margin(&toolbox, 2, &toolbox);
        render_background(&toolbar, tex_background, 128, 0.25f);
        ui_margin(&toolbar, 2, &toolbar);
        ui_vsplit_left(&toolbar, 150, &mode_bar, &toolbar);
        render_background(&status_bar, tex_background, 128, 0.25f);
        ui_margin(&status_bar, 2, &status_bar);
        if (envelope_editor_size > 0) {
            render_background(&envelope_area, tex_background, 128, 0.25f);
            ui_margin(&envelope_area, 2, &envelope_area);
        }
        if (mode == MODE_LAYERS) render_toolbar(toolbar);
        if (mode == MODE_LAYERS)
            render_layers(toolbox);
        else
            render_images(toolbox, view);
    }

    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    if (gui_active) {
        render_menu_bar(menu_bar);
        render_mode_bar(mode_bar);
        if (envelope_editor_size > 0) render_envelope_editor(envelope_area);
    }
    if (dialog == DIALOG_FILE) {
        static int dialog_block_id;
        ui_set_hot_item(&dialog_block_id);
        render_file_dialog();
    }
    do_popups();
    if (gui_active) render_status_bar(status_bar);

    if (config.ed_showkeys) {
        char keys[1024] = {};
        for (int k = 0; k <= KEY_MOUSE_WHEEL_DOWN; k++)
            if (inp_key_pressed(k)) {
                if (keys[0]) sys_str_format(keys + strlen(keys), (int)(sizeof(keys) - strlen(keys)), " + ");
                sys_str_format(keys + strlen(keys), (int)(sizeof(keys) - strlen(keys)), "%s",
                               inp_key_name(k));
            }
        gfx_text(view.x + 10, view.y + view.h - 34, 24, keys, -1);
    }

    if (show_mouse) {
        gfx_texture_set(tex_cursor);
        gfx_quads_begin();
        if (context_item && ui_hot_item() == context_item) gfx_quads_setcolor(1, 0, 0, 1);
        gfx_quads_draw_topleft(cursor_x, cursor_y, 16, 16);
        gfx_quads_end();
    }
}

void EDITOR::update() {
    animate_time = animate ? (float)((sys_time_get() - animate_start) / (double)sys_time_freq()) : 0.0f;
    context_item = nullptr;

    int mx, my;
    inp_mouse_relative(&mx, &my);
    mouse_delta_x = (float)mx;
    mouse_delta_y = (float)my;
    const UI_RECT *screen = ui_screen();
    if (!lock_mouse) {
        cursor_x += mouse_delta_x;
        cursor_y += mouse_delta_y;
    }
    cursor_x = std::max(0.0f, std::min(cursor_x, screen->w));
    cursor_y = std::max(0.0f, std::min(cursor_y, screen->h));

    float wx = 0, wy = 0;
    mouse_delta_wx = mouse_delta_wy = 0;
    if (LAYERGROUP *group = get_selected_group()) {
        float r[4];
        group_mapping(group, r);
        wx = cursor_x / screen->w * (r[2] - r[0]) + r[0];
        wy = cursor_y / screen->h * (r[3] - r[1]) + r[1];
        mouse_delta_wx = mouse_delta_x * (r[2] - r[0]) / screen->w;
        mouse_delta_wy = mouse_delta_y * (r[3] - r[1]) / screen->h;
    }
    int buttons = (inp_key_pressed(KEY_MOUSE_1) ? 1 : 0) | (inp_key_pressed(KEY_MOUSE_2) ? 2 : 0) |
                  (inp_key_pressed(KEY_MOUSE_3) ? 4 : 0);
    ui_update(cursor_x, cursor_y, wx, wy, buttons);

    typing = text_focus || dialog != DIALOG_NONE;   // as the previous frame left it
    text_focus = false;
    if (inp_key_down(KEY_TAB) && !typing) gui_active = !gui_active;
    if (inp_key_down(KEY_F1 + 4)) save("maps/debug_test2.map");
    if (inp_key_down(KEY_F1 + 5)) request(PENDING_LOAD, "maps/debug_test2.map");
    if (inp_key_down(KEY_F1 + 7)) request(PENDING_LOAD, "maps/debug_test.map");
    if (inp_key_down(KEY_F1 + 8)) test_play();
    bool screenshot = inp_key_down(KEY_F1 + 9);
    if (screenshot) show_mouse = false;
    if (ctrl_held() && !typing) {
        bool redo_keys = inp_key_down('y') || (inp_key_down('z') && shift_held());
        if (redo_keys)
            redo();
        else if (inp_key_down('z'))
            undo();
    }

    render();

    if (screenshot) {
        gfx_screenshot();
        show_mouse = true;
    }
    // One stroke, drag or popup action is one step: commit once every button is up.
    if (pending_change && !buttons) commit();
    inp_clear_events();
}

// ---- program interface ----

void editor_init() {
    if (!the_editor) the_editor = new EDITOR;
    the_editor->init();
}

void editor_update() {
    if (the_editor) the_editor->update();
}

int editor_allow_quit() {
    if (!the_editor || the_editor->quit_confirmed) return 1;
    if (the_editor->pending_change) the_editor->commit();
    if (!the_editor->modified()) return 1;
    config.cl_editor = 1;
    if (the_editor->pending != PENDING_QUIT) the_editor->request(PENDING_QUIT, nullptr);
    return 0;
}

// Console names are map names in "maps/", with ".map" added when the name lacks it, so what
// is saved is listed as a map.
static int console_map_name(const char *name, char *out, int size) {
    if (!editor_name_ok(name)) {
        sys_log("editor", "'%s' is no valid map name", name);
        return -1;
    }
    const char *dot = strrchr(name, '.');
    bool has_extension = dot && sys_str_comp_nocase(dot, ".map") == 0;
    sys_str_format(out, size, has_extension ? "maps/%s" : "maps/%s.map", name);
    return 0;
}

static void con_editor_load(const CONSOLE_RESULT *result, void *user) {
    const char *arg = console_arg_str(result, 0);
    char name[EDITOR_MAX_PATH];
    if (!the_editor) return;
    // A path (a map opened from a file manager) is read where it is; saving it asks for a name.
    if (strchr(arg, '/')) {
        if (strlen(arg) >= sizeof(name)) {
            sys_log("editor", "the path of the map is too long");
            return;
        }
        sys_str_copy(name, arg, sizeof(name));
    } else if (console_map_name(arg, name, sizeof(name)) != 0) {
        return;
    }
    the_editor->request(PENDING_LOAD, name);
}

static void con_editor_save(const CONSOLE_RESULT *result, void *user) {
    char name[EDITOR_MAX_PATH];
    if (!the_editor || console_map_name(console_arg_str(result, 0), name, sizeof(name)) != 0) return;
    the_editor->save(name);
}

void editor_register_commands() {
    // The map exists before the window does, so the command line and scripts can open, check
    // and save maps (also without graphics).
    if (!the_editor) {
        the_editor = new EDITOR;
        the_editor->reset(true);
    }
    static CONSOLE_COMMAND commands[] = {
        {"editor_load", "r", CMD_CLIENT | CMD_NEEDS_FRAME, con_editor_load, nullptr, "Opens a map in the editor", nullptr},
        {"editor_save", "r", CMD_CLIENT | CMD_NEEDS_FRAME, con_editor_save, nullptr, "Saves the editor's map", nullptr},
    };
    for (CONSOLE_COMMAND &command : commands) console_add_command(&command);
}
