/*
 * Runs the map editor's frame and holds the state its panels share: the map, the selection, the
 * popups, the undo history and the status message. Each frame update() turns input into cursor and
 * button state, handles the shortcut keys, has render() draw the panels, whose widgets react as
 * they are drawn, and then commits what was edited as one undo step. Saving runs on a worker
 * thread from a copy of the map, and poll_save() collects the outcome on the main thread. Actions
 * that would lose unsaved work go through request(), which runs them at once or asks first. The
 * program reaches all this through the function table at the end.
 */
#include "game/editor/editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/process.h"
#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "game/client/components/console.h"
#include "game/client/gameclient.h"
#include "game/editor/map_io.h"
#include "game/entities.h"
#include "engine/client/client_config.h"
#include "game/editor/editor_config.h"

// The one editor, created by whichever of export_register_commands() and export_init() runs first.
// It is null until then, so the draw callbacks and the exports test it before use.
static EDITOR *the_editor;

EDITOR *editor_get() { return the_editor; }

// The save is finished first, because its worker still works on a job that this editor holds
// through `saving`.
EDITOR::~EDITOR() {
    finish_save();
    sys_process_stop(test_server);
    delete tile_palette;
}

bool editor_shift_held() { return inp_key_pressed(KEY_LSHIFT) || inp_key_pressed(KEY_RSHIFT); }

bool editor_ctrl_held() { return inp_key_pressed(KEY_LCTRL) || inp_key_pressed(KEY_RCTRL); }

// Converting a double outside the range of int is undefined, so the limits are tested before the
// cast. NaN is the one value unequal to itself and gives 0; 3e9 gives INT32_MAX, and 2.9 is cut to
// 2.
int editor_saturate(double v) {
    return v != v ? 0 : v > 2147483647.0 ? INT32_MAX : v < -2147483648.0 ? INT32_MIN : (int)v;
}

int editor_name_ok(const char *name) { return storage_is_safe_name(name); }

// ---- button styles ----

static VEC4 button_color(const void *id, int state) {
    // A negative state is drawn dark whether or not the mouse is over the button. Zero is white
    // and a positive state red, both more opaque while hovered.
    if (state < 0)
        return VEC4(0, 0, 0, 0.5f);
    float alpha = ui_hot_item() == id ? 0.75f : 0.5f;
    return state > 0 ? VEC4(1, 0, 0, alpha) : VEC4(1, 1, 1, alpha);
}

// `extra` is the tip string that do_button() hands on through the UI code. Draw callbacks get no
// editor, hence the global. The pointer is kept rather than the text, so a tip must stay valid
// until the status bar has been drawn.
static void set_tooltip(const void *id, const void *extra) {
    if (ui_hot_item() == id && extra && the_editor)
        the_editor->tooltip = (const char *)extra;
}

static void draw_styled(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra,
                        int corners) {
    // The fill comes before the label so that the text lies on top of it.
    rounded_rect_fill(rect, button_color(id, state), corners, 3);
    UI_RECT label = *rect;
    // Moves the text down to about the middle: half the height less 3.5 at a UI scale of 1, so in
    // a rectangle 14 high the label starts 3.5 below the top.
    label.y += rect->h / 2 - 5 * ui_scale() * 0.7f;
    ui_do_label(&label, text, 10, 0, -1);
    set_tooltip(id, extra);
}

void editor_draw_button(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra) {
    draw_styled(id, text, state, rect, extra, CORNER_ALL);
}

// The l, m and r styles differ from the plain button just in the rounded corners: left ones, none
// and right ones, so buttons set side by side look like one strip.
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

// An idle item has no background, so a menu reads as plain text until an item is hovered or its
// state is positive.
void editor_draw_menu_item(const void *id, const char *text, int state, const UI_RECT *rect,
                           const void *extra) {
    if (ui_hot_item() == id || state > 0)
        rounded_rect_fill(rect, button_color(id, state), CORNER_ALL, 3);
    draw_left_aligned(rect, text);
    set_tooltip(id, extra);
}

// Unlike a menu item, a row is filled just while hovered; its state then picks the colour but does
// not cause a fill by itself.
void editor_draw_file_row(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra) {
    if (ui_hot_item() == id)
        rounded_rect_fill(rect, button_color(id, state), CORNER_ALL, 3);
    draw_left_aligned(rect, text);
    set_tooltip(id, extra);
}

// The fill is a fixed opaque grey, so neither hovering nor `state` changes how the button looks.
void editor_draw_menu_bar_button(const void *id, const char *text, int state, const UI_RECT *rect,
                                 const void *extra) {
    rounded_rect_fill(rect, VEC4(0.5f, 0.5f, 0.5f, 1), CORNER_T, 3);
    draw_left_aligned(rect, text);
    set_tooltip(id, extra);
}

// ---- lifecycle ----

static const char *const editor_textures[] = {"editor/checker.png", "editor/background.png",
                                              "editor/cursor.png", "editor/entities.png"};

void EDITOR::init() {
    // The indices follow the order of editor_textures, which export_prefetch() walks too.
    // Reordering that list means changing these four lines.
    tex_checker = gfx_load_texture(editor_textures[0], IMG_AUTO, 0);
    tex_background = gfx_load_texture(editor_textures[1], IMG_AUTO, 0);
    tex_cursor = gfx_load_texture(editor_textures[2], IMG_AUTO, 0);
    tex_entities = gfx_load_texture(editor_textures[3], IMG_AUTO, 0);
    editor_map_set_graphics(1);
    map.entities_texture = tex_entities;
    // Deleting the old palette first lets init() run again without leaking one.
    delete tile_palette;
    tile_palette = new LAYER_TILES(16, 16);
    tile_palette->tiles_make_palette();
    tile_palette->readonly = true;
    // The map already has groups when export_register_commands() made the editor, since that calls
    // reset(true). Such a map is kept, with any edits or load done on it, and just gets its
    // textures below.
    if (map.groups.size() == 0) {
        reset(true);
        return;
    }
    // A map opened by a command line before the window existed gets its textures now.
    for (int g = 0; g < map.groups.size(); g++)
        for (int l = 0; l < map.groups[g]->layers.size(); l++) {
            // The type test has to come before the cast: `game` exists in tile layers, and &&
            // stops before reading it in a layer of another type.
            LAYER *layer = map.groups[g]->layers[l];
            if (layer->type == LAYERTYPE_TILES && ((LAYER_TILES *)layer)->game)
                ((LAYER_TILES *)layer)->texture = tex_entities;
        }
    for (int i = 0; i < map.images.size(); i++)
        map.images[i]->upload_texture();
}

// Puts the editor in the state of a freshly started one, apart from file_name and the message,
// which the callers set. With create_default false the map is left empty, which load() uses before
// swapping its own map in.
void EDITOR::reset(bool create_default) {
    map.clean();
    if (create_default)
        map.create_default();
    brush.clear();
    close_popups();
    selected_layer = 0;
    selected_group = 0;
    // -1 means no quad is selected, while the 0 of the other selections means the first entry.
    selected_quad = -1;
    selected_points = 0;
    selected_envelope = 0;
    selected_image = 0;
    pending_change = false;
    // The history starts from the map as it is here, so this has to follow create_default();
    // otherwise the default content would count as an edit.
    history_reset(&history, &map);
    map_version++;
}

// Returns null when the index is out of range, which happens after an undo or in an empty map. The
// queries below build on this one, so their callers need just one null test.
LAYERGROUP *EDITOR::get_selected_group() {
    return selected_group >= 0 && selected_group < map.groups.size() ? map.groups[selected_group] : nullptr;
}

LAYER *EDITOR::get_selected_layer() {
    LAYERGROUP *group = get_selected_group();
    if (!group || selected_layer < 0 || selected_layer >= group->layers.size())
        return nullptr;
    return group->layers[selected_layer];
}

LAYER *EDITOR::get_selected_layer_type(int type) {
    LAYER *layer = get_selected_layer();
    return layer && layer->type == type ? layer : nullptr;
}

// The type check makes the cast valid. The pointer leads into the layer's own list, so fetch it
// again rather than keep it across an edit, an undo or a load.
QUAD *EDITOR::get_selected_quad() {
    LAYER_QUADS *layer = (LAYER_QUADS *)get_selected_layer_type(LAYERTYPE_QUADS);
    if (!layer || selected_quad < 0 || selected_quad >= layer->quads.size())
        return nullptr;
    return &layer->quads[selected_quad];
}

EDITOR_IMAGE *EDITOR::get_selected_image() {
    return selected_image >= 0 && selected_image < map.images.size() ? map.images[selected_image] : nullptr;
}

// Selections may point past what an undo or a load left; every use goes through the queries,
// but the panels show the clamped values.
void editor_clamp_selection(EDITOR *e) {
    // With 3 groups a selection of 5 becomes 2. With none, min() gives -1 and max() lifts it to 0,
    // which the queries still answer with null. The group is settled before the layer, because the
    // layer is clamped against that group's list.
    e->selected_group = std::max(0, std::min(e->selected_group, e->map.groups.size() - 1));
    LAYERGROUP *group = e->get_selected_group();
    e->selected_layer = group ? std::max(0, std::min(e->selected_layer, group->layers.size() - 1)) : 0;
    e->selected_image = std::max(0, std::min(e->selected_image, e->map.images.size() - 1));
    // A quad is dropped rather than moved to the nearest index, so that an undo does not silently
    // select a different quad. This needs the group and layer clamped above.
    if (!e->get_selected_quad())
        e->selected_quad = -1;
    // A brush whose image is gone (an undone Add, a removal) would draw as blank tiles.
    for (int i = 0; i < e->brush.layers.size(); i++) {
        // Layers of other types have no image and yield -1, which passes the test below, as does a
        // tile or quad layer without an image.
        const LAYER *layer = e->brush.layers[i];
        int image = layer->type == LAYERTYPE_TILES   ? ((const LAYER_TILES *)layer)->image
                    : layer->type == LAYERTYPE_QUADS ? ((const LAYER_QUADS *)layer)->image
                                                     : -1;
        if (image >= e->map.images.size()) {
            // Clearing empties the list being walked, so the loop has to end here.
            e->brush.clear();
            break;
        }
    }
}

// Closes the edits made since the last commit as one undo step. The version moves just when
// history_commit() reports a step, so a commit without a real change does not make the status
// message stale.
void EDITOR::commit() {
    pending_change = false;
    if (history_commit(&history, &map))
        map_version++;
}

void EDITOR::undo() {
    // An edit not yet committed becomes a step of its own first, so undo takes back that edit
    // instead of mixing it with the step before.
    if (pending_change)
        commit();
    if (history_undo(&history, &map) == 0) {
        map_version++;
        sys_str_copy(message, "undone", sizeof(message));
    }
    // The restored map may have fewer groups, layers, quads or images than the selection and the
    // brush refer to.
    editor_clamp_selection(this);
}

void EDITOR::redo() {
    // As in undo(), an open edit is recorded before the history moves.
    if (pending_change)
        commit();
    if (history_redo(&history, &map) == 0) {
        map_version++;
        sys_str_copy(message, "redone", sizeof(message));
    }
    editor_clamp_selection(this);
}

// ---- files ----

int EDITOR::load(const char *name) {
    // A save that completes later would set file_name and the message for the old map over those
    // of the new one, so it is completed before the load.
    finish_save();
    MAP_IO_RESULT result;
    // On failure the function leaves before reset(), so the selection, the history and file_name
    // stay as they were.
    if (editor_map_load(&map, name, 1, &result) != 0) {
        sys_str_copy(message, result.error, sizeof(message));
        return -1;
    }
    EDITOR_MAP kept;   // the loaded map survives the reset
    // The swap moves the loaded map out of reach of reset(), which cleans `map`. After the swap
    // back, `kept` holds the empty map and destroys it at the end of the function.
    kept.swap(map);
    reset(false);
    map.swap(kept);
    // reset() started the history from the empty map. Starting it again from the loaded one keeps
    // the load itself from counting as an undoable, unsaved change.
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

// What a save in progress needs: its own copy of the map, written by the worker.
struct EDITOR_SAVE {
    // The pool works on this member in place, so the whole struct must stay allocated until the
    // job's status is JOB_DONE; poll_save() frees it after that.
    JOB job;
    EDITOR_MAP copy;
    char name[EDITOR_MAX_PATH];
    char path[STORAGE_MAX_PATH];
    // Worked out on the main thread when the save starts, because by the time it is reported the
    // map may have changed and the worker has emptied the copy.
    bool has_spawn;
    MAP_IO_RESULT result;
};

// The worker lives as long as the program: it may outlast any one editor.
static JOB_POOL save_pool;
// Lets the first save start the pool, so a session that saves nothing starts no thread for it.
static bool save_pool_started = false;

// Runs on the worker thread and touches nothing but the job. The returned status reaches
// poll_save() as job.result, and the error text stays in `result`.
static int save_worker(void *user) {
    EDITOR_SAVE *save = (EDITOR_SAVE *)user;
    sys_log_quiet_thread(1);   // the outcome is reported by the main thread
    int status = editor_map_save(&save->copy, save->path, &save->result);
    // The copy has served its purpose once written; releasing it here keeps that work off the
    // frame as well.
    save->copy.clean();
    return status;
}

// Returning 0 means the save has started, not that the file exists. The outcome arrives through
// poll_save(), and a caller that needs the file at once calls finish_save() after this, as
// con_editor_save() does.
int EDITOR::save(const char *name) {
    // The copy should match a committed state, since the history marks exactly that state as saved
    // when the write succeeds.
    if (pending_change)
        commit();
    // `saving` has room for one job, so an earlier save is completed before it is replaced.
    finish_save();
    char path[STORAGE_MAX_PATH];
    if (!storage_user_path(name, path, sizeof(path))) {
        sys_str_format(message, sizeof(message), "failed to save '%s': no user directory", name);
        return -1;
    }
    // The file is written and checked off the frame, from a copy as the map is now; editing
    // goes on meanwhile and only this state is marked saved when the file is in place.
    editor_map_prepare_flags(&map);
    // Opens the bracket that poll_save() closes with history_end_save(). It stands next to the
    // copy, with no edit between them, so the state remembered is the one written.
    history_begin_save(&history, &map);
    EDITOR_SAVE *job = new EDITOR_SAVE;
    job->copy.copy_from(map);
    sys_str_copy(job->name, name, sizeof(job->name));
    sys_str_copy(job->path, path, sizeof(job->path));
    job->has_spawn = editor_map_has_spawn(&map) != 0;
    // Makes sure there is a valid, empty text to print if the save fails without giving a reason.
    job->result.error[0] = 0;
    if (!save_pool_started) {
        sys_jobs_init(&save_pool, 1);
        save_pool_started = true;
    }
    sys_log("editor", "saving to '%s'...", path);
    // From here until JOB_DONE the worker uses the copy and the result, and the main thread must
    // leave them alone.
    sys_jobs_add(&save_pool, &job->job, save_worker, job);
    saving = job;
    sys_str_format(message, sizeof(message), "Saving %s ...", name);
    return 0;
}

// update() calls this each frame without waiting, and it returns at once while the worker is busy.
// With `wait` it checks every millisecond until the job is done.
void EDITOR::poll_save(bool wait) {
    if (!saving)
        return;
    while (sys_job_status(&saving->job) != JOB_DONE) {
        if (!wait)
            return;
        sys_sleep(1);
    }
    EDITOR_SAVE *job = saving;
    // The editor lets go of the job before reporting, so the local pointer is the owner now and
    // both ways out below delete it.
    saving = nullptr;
    bool ok = job->job.result == 0;
    // Failure is reported too: it closes the bracket without marking the state saved, so the map
    // still counts as modified.
    history_end_save(&history, ok);
    if (!ok) {
        sys_log("editor", "%s", job->result.error);
        sys_str_copy(message, job->result.error, sizeof(message));
        delete job;
        return;
    }
    sys_log("editor", "done");
    // Taken over after success, so a failed save under a new name leaves the old name in place.
    sys_str_copy(file_name, job->name, sizeof(file_name));
    long size = -1;
    if (SYS_FILE file = sys_file_open(job->path, FILE_READ)) {
        size = sys_file_length(file);
        sys_file_close(file);
    }
    // The returned length is where the spawn warning is appended further down. A file of 51200
    // bytes is shown as 50.0 KB.
    int written = sys_str_format(message, sizeof(message), "Saved %s (%.1f KB)", job->name, size / 1024.0);
    // Without a spawn point nobody can play the map; it is saved all the same.
    if (!job->has_spawn) {
        sys_log("editor", "warning: '%s' has no spawn point", job->name);
        sys_str_format(message + written, (int)sizeof(message) - written,
                       ". Warning: no spawn point, players cannot join");
    }
    // Only a map that is really on disk is worth reloading on a server.
    if (client_rcon_authed())
        client_rcon("sv_map_reload 1");
    delete job;
}

int EDITOR::append(const char *name) {
    MAP_IO_RESULT result;
    if (editor_map_append(&map, name, 1, &result) != 0) {
        sys_str_copy(message, result.error, sizeof(message));
        return -1;
    }
    // Marking the change and committing at once makes the append one undo step, instead of letting
    // it run together with the next edit.
    changed();
    commit();
    sys_str_format(message, sizeof(message), "appended '%s'", name);
    return 0;
}

// Writes the map to a file of its own, starts a local server on it and connects the client. The
// history and file_name are left alone, so after a test the map is as unsaved as before.
int EDITOR::test_play() {
    if (pending_change)
        commit();
    finish_save();
    char path[STORAGE_MAX_PATH], server[STORAGE_MAX_PATH], dir[STORAGE_MAX_PATH];
    MAP_IO_RESULT result;
    if (!storage_user_path("maps/testplay.map", path, sizeof(path))) {
        sys_str_copy(message, "test play: no user directory to save to", sizeof(message));
        return -1;
    }
    // Written directly on this thread rather than through the worker, because the server started
    // below reads the file right away.
    if (editor_map_save(&map, path, &result) != 0) {
        sys_str_copy(message, result.error, sizeof(message));
        return -1;
    }
    // A result that fills the buffer is taken as a cut-off path and refused, so that no program
    // under a shortened name is started.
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
    // The address names no port, so the system picks one, which is read back. The probe is closed
    // again before the server starts, because the server has to bind the same port itself.
    NET_SOCKET probe = sys_udp_open(any);
    int port = probe >= 0 ? sys_udp_port(probe) : -1;
    if (probe >= 0)
        sys_udp_close(probe);
    if (port <= 0) {
        sys_str_copy(message, "test play: no free port", sizeof(message));
        return -1;
    }
    char port_line[32], address[64];
    sys_str_format(port_line, sizeof(port_line), "sv_port %d", port);
    sys_str_format(address, sizeof(address), "127.0.0.1:%d", port);
    // Each entry is one whole console line, so a setting and its value share an argument. The null
    // ends the list.
    const char *argv[] = {server, "sv_map testplay", port_line, "sv_bindaddr 127.0.0.1", "sv_register 0",
                          nullptr};
    // Ends the server of an earlier test, so repeated tests do not pile up processes.
    sys_process_stop(test_server);
    test_server = sys_process_start(argv);
    if (test_server < 0) {
        sys_str_format(message, sizeof(message), "test play: '%s' could not be started", server);
        return -1;
    }
    sys_str_format(message, sizeof(message), "test play on %s (back with ctrl+shift+e)", address);
    client_connect(address);
    // Leaves the editor for the game view; export_allow_quit() sets the same variable to bring the
    // editor back.
    client_config.cl_editor = 0;
    return 0;
}

void EDITOR::new_map() {
    // Has to come before file_name is cleared, because a save that completes sets file_name.
    finish_save();
    reset(true);
    file_name[0] = 0;
    sys_str_copy(message, "new map", sizeof(message));
}

static int popup_confirm(EDITOR *editor, UI_RECT view);

// The gate for actions that may lose work. The action is stored rather than run, so that the
// confirm popup can carry it out some frames later; a new request replaces one still waiting.
void EDITOR::request(int action, const char *name) {
    pending = action;
    // Copied because callers may pass a local buffer, as con_editor_load() does, and the popup
    // outlives it. Null becomes an empty name.
    sys_str_copy(pending_name, name ? name : "", sizeof(pending_name));
    // Brings edits still in progress into the history, so that modified() takes them into account.
    if (pending_change)
        commit();
    if (!modified() || (action == PENDING_QUIT && quit_confirmed)) {
        run_pending();
        return;
    }
    const UI_RECT *screen = ui_screen();
    // Half of the popup's 300 by 80 is taken off the middle of the screen: on a screen 800 wide it
    // starts at x = 250.
    invoke_popup(0, screen->w / 2 - 150, screen->h / 2 - 40, 300, 80, popup_confirm);
}

void EDITOR::run_pending() {
    int action = pending;
    // Cleared before the action runs, so the action can make a request of its own without it being
    // wiped afterwards.
    pending = PENDING_NONE;
    if (action == PENDING_NEW)
        new_map();
    else if (action == PENDING_OPEN)
        invoke_open_dialog();
    else if (action == PENDING_LOAD)
        load(pending_name);
    else if (action == PENDING_QUIT) {
        // Remembered so that export_allow_quit(), asked again while the program shuts down, agrees
        // instead of opening the question once more.
        quit_confirmed = true;
        client_set_state(CLIENT_QUITTING);
    }
}

void EDITOR::discard_and_run_pending() {
    // The unsaved mark stays: only an action that replaces the map (new, a load that succeeds)
    // clears it, so a failed load or a cancelled open still asks before the work is lost.
    run_pending();
}

// Draws the question and its two buttons. As for every popup function, a nonzero return tells
// do_popups() to close it.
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
    // Only the addresses matter: they identify the buttons to the UI and have to be the same in
    // each frame, hence static.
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

int editor_map_has_spawn(const EDITOR_MAP *map) {
    const LAYER_GAME *game = map->game_layer;
    // A map without a game layer has no entities and so no spawn.
    if (!game)
        return 0;
    for (int i = 0; i < game->tiles.size(); i++) {
        int index = game->tiles[i].index;
        // Relies on the spawn entities having consecutive numbers, with ENTITY_SPAWN the lowest
        // and ENTITY_SPAWN_BLUE the highest.
        if (index >= ENTITY_SPAWN && index <= ENTITY_SPAWN_BLUE)
            return 1;
    }
    return 0;
}

void EDITOR::status_text(int64_t now, char *out, int size) {
    // Code that reports something just writes `message`. The change is noticed here by comparing
    // texts, which starts the clock and ties the message to the present map version.
    if (strcmp(message, message_seen) != 0) {
        sys_str_copy(message_seen, message, sizeof(message_seen));
        message_since = now;
        message_version = map_version;
    }
    // A message is about the map as it was: once the map changes again it is stale.
    if (message_version != map_version) {
        message[0] = 0;
        message_seen[0] = 0;
    }
    // `now` and message_since are in ticks, so the limit in seconds is multiplied by the tick
    // rate. A fresh message wins over a tooltip.
    bool fresh = message[0] && now - message_since < EDITOR_MESSAGE_SECONDS * sys_time_freq();
    if (tooltip && !fresh) {
        if (context_item && ui_hot_item() == context_item)
            sys_str_format(out, size, "%s Right click for context menu.", tooltip);
        else
            sys_str_copy(out, tooltip, size);
    } else {
        // An older message comes back when nothing is hovered, until the map changes.
        sys_str_copy(out, message, size);
    }
}

// ---- popups ----

int EDITOR::invoke_popup(int is_menu, float x, float y, float w, float h, POPUP_FUNC func) {
    // The popups live in a fixed array, so opening one too many is refused instead of writing past
    // its end.
    if (num_popups >= EDITOR_MAX_POPUPS) {
        sys_log("editor", "too many popups");
        return -1;
    }
    if (config.debug)
        sys_log("editor", "popup opened");
    const UI_RECT *screen = ui_screen();
    // Keep the popup on the screen so every part of it can be reached.
    x = std::max(0.0f, std::min(x, screen->w - w));
    // On a screen 300 high, a popup of height 80 asked for at y = 280 lands at 220. max() is
    // applied last, so one taller than the screen starts at 0 and keeps its top visible.
    y = std::max(0.0f, std::min(y, screen->h - h));
    popups[num_popups++] = {is_menu, {x, y, w, h}, func};
    return 0;
}

void EDITOR::close_popups() { num_popups = 0; }

// Draws the stack from the bottom up. Each popup claims the hot item after the panels and the
// popups below it, which keeps the mouse from reaching what it covers.
void EDITOR::do_popups() {
    for (int i = 0; i < num_popups; i++) {
        EDITOR_POPUP &popup = popups[i];
        // The slot's address serves as the id, so it stays the same while the popup keeps its
        // place in the stack.
        const void *id = &popup;
        ui_set_hot_item(id);
        if (ui_active_item() == id) {
            // The press made this popup active and the release decides: outside its rectangle it
            // closes, with everything above it; inside, it merely lets go.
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
        // A menu keeps its top left corner square and rounds the other three.
        int corners = popup.is_menu ? CORNER_R | CORNER_B : CORNER_ALL;
        UI_RECT r = popup.rect;
        // The grey fill shows as a border one unit wide, because the dark fill on top is inset by
        // that much.
        rounded_rect_fill(&r, VEC4(0.5f, 0.5f, 0.5f, 0.75f), corners, 3);
        ui_margin(&r, 1, &r);
        rounded_rect_fill(&r, VEC4(0, 0, 0, 0.75f), corners, 3);
        ui_margin(&r, 4, &r);
        // Remembered to find out whether the popup's function opens another one while it runs.
        int count = num_popups;
        // The lowest popup is asked first, so Escape normally closes the whole stack.
        if (popup.func(this, r) || inp_key_down(KEY_ESCAPE)) {
            // A popup opened by this one stays; this one and everything above it close.
            if (num_popups > count) {
                // Copied before the stack is cut back, since its slot lies above the cut. With i =
                // 0 and two popups open, the new one sits in slot 2 and moves to slot 0, leaving a
                // stack of one.
                EDITOR_POPUP opened = popups[num_popups - 1];
                num_popups = i;
                popups[num_popups++] = opened;
            } else {
                num_popups = i;
            }
            // The stack has changed and `popup` may now name another entry, so the rest waits for
            // the next frame.
            return;
        }
    }
}

// ---- widgets ----

int EDITOR::do_button(const void *id, const char *text, int state, const UI_RECT *rect, UI_DRAW_BUTTON draw,
                      int flags, const char *tip) {
    // Tests the rectangle instead of the hot item, so the tip and the context mark are set in the
    // very frame the mouse arrives. Bit 0 of `flags` marks a widget with a context menu.
    if (ui_mouse_inside(rect)) {
        if (flags & 1)
            context_item = id;
        if (tip)
            tooltip = tip;
    }
    return ui_do_button(id, text, state, rect, draw, tip);
}

// A number changed by dragging sideways. It returns the new value, or `current` when nothing
// moved, and stores nothing, so the caller compares and applies.
int EDITOR::value_selector(const void *id, const UI_RECT *rect, const char *label, int current, int min,
                           int max, float scale) {
    if (ui_active_item() == id) {
        if (ui_mouse_button(0)) {
            // Movement adds up until it exceeds `scale`, and the remainder is carried over. With a
            // scale of 1 and shift held, 30 units give 1.5: one step now and 0.5 kept.
            value_accum += editor_shift_held() ? 0.05f * mouse_delta_x : mouse_delta_x;
            if (fabsf(value_accum) > scale) {
                int64_t step = (int64_t)(value_accum / scale);
                value_accum = fmodf(value_accum, scale);
                // Added in 64 bits, so a value near the limit of int cannot overflow before it is
                // clamped to min and max.
                int64_t v = (int64_t)current + step;
                current = (int)std::max<int64_t>(min, std::min<int64_t>(max, v));
            }
        } else {
            lock_mouse = false;
            ui_set_active_item(nullptr);
        }
    } else if (ui_hot_item() == id && ui_mouse_button_clicked(0)) {
        // The cursor stands still during the drag while update() goes on recording the mouse
        // deltas, so the screen edge does not stop the drag.
        lock_mouse = true;
        value_accum = 0;
        ui_set_active_item(id);
    }
    if (ui_mouse_inside(rect))
        ui_set_hot_item(id);
    char text[64];
    sys_str_format(text, sizeof(text), "%s %d", label, current);
    rounded_rect_fill(rect, button_color(id, 0), CORNER_ALL, 5);
    UI_RECT l = *rect;
    l.y += rect->h / 2 - 5 * ui_scale() * 0.7f;
    ui_do_label(&l, text, 10, 0, -1);
    return current;
}

int EDITOR::do_edit_box(const void *id, const UI_RECT *rect, char *buffer, int size, float font_size) {
    // Static storage keeps the events valid after this call returns; `count` is capped to the
    // array's size.
    static INPUT_EVENT events[INP_MAX_EVENTS];
    int count = std::min(inp_num_events(), (int)INP_MAX_EVENTS);
    for (int i = 0; i < count; i++)
        events[i] = inp_get_event(i);
    ui_set_input_events(events, count);
    ui_do_edit_box(id, rect, buffer, size, font_size, 0);
    bool focused = ui_last_active_item() == id;
    // Gathered with |= so that one focused box among several is enough. update() holds back the
    // commit while it is set and ignores most shortcuts in the next frame.
    text_focus |= focused;
    // The result tells whether the box has the keys, not whether the text changed.
    return focused;
}

// Draws one row per property up to the entry with a null name, cutting the rows off the top of
// `toolbox`. It returns the index of the changed property, or -1, in which case *new_value is not
// written. Applying the value is left to the caller.
int EDITOR::do_properties(UI_RECT *toolbox, PROPERTY *props, int *ids, int *new_value) {
    int change = -1;
    // Remembers which row opened the image popup, because the choice arrives frames later and
    // other rows must not take it.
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
            int64_t step = editor_shift_held() ? 5 : 1;
            // Each int in `ids` spans four bytes, so its address plus 0 to 3 gives up to four
            // distinct widget ids. They are compared as addresses and not read.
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
                // Red is in the top byte and alpha in the lowest: 0x11223344 splits into 17, 34,
                // 51 and 68. The unsigned cast keeps a red of 128 or more from being shifted as a
                // negative number.
                int shift = 24 - c * 8;
                int v = (int)(((unsigned)p.value >> shift) & 0xff);
                int nv = value_selector((char *)&ids[i] + c, &shifter, labels[c], v, 0, 255, 1);
                moved |= nv != v;
                color |= nv << shift;
                // Red uses the row already cut for the property; green, blue and alpha each take a
                // further one, so a colour is four rows high.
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
                // -100 means that no choice has been made yet; any other result is passed on as
                // the new value.
                if (chosen != -100) {
                    *new_value = chosen;
                    change = i;
                }
            }
        }
    }
    return change;
}

void EDITOR::render_background(const UI_RECT *rect, int texture, float size, float brightness) {
    // The backgrounds are opaque: without blending the software rasteriser skips reading the
    // frame back, which is much of a frame's cost.
    gfx_texture_set(texture);
    gfx_blend_none();
    gfx_quads_begin();
    gfx_quads_setcolor(brightness, brightness, brightness, 1);
    // The texture repeats every `size` units: a rectangle 640 wide with a size of 32 shows it 20
    // times across.
    gfx_quads_setsubset(0, 0, rect->w / size, rect->h / size);
    gfx_quads_draw_topleft(rect->x, rect->y, rect->w, rect->h);
    gfx_quads_end();
    // The drawing that follows counts on blending being on.
    gfx_blend_normal();
}

// ---- frame ----

void EDITOR::render() {
    const UI_RECT *screen = ui_screen();
    gfx_clear(1, 0, 1);
    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    // Cleared before any widget is drawn and filled in by whichever one is hovered.
    tooltip = nullptr;
    UI_RECT view = *screen;

    UI_RECT menu_bar, toolbox, toolbar, tools_bar, status_bar, envelope_area = {};
    if (gui_active) {
        // The order of the cuts makes the layout: the menu bar spans the full width, the toolbox
        // the full height below it, and the other bars what is left beside it. At a UI scale of 1,
        // an 800 by 600 screen without the envelope editor leaves a view of 720 by 536.
        ui_hsplit_top(&view, 16, &menu_bar, &view);
        ui_vsplit_left(&view, 80, &toolbox, &view);
        ui_hsplit_top(&view, 16, &toolbar, &view);
        ui_hsplit_top(&view, 16, &tools_bar, &view);
        ui_hsplit_bottom(&view, 16, &view, &status_bar);
        if (envelope_editor_size > 0)
            ui_hsplit_bottom(&view, 125.0f * envelope_editor_size, &view, &envelope_area);
    }
    // Only where the panels leave the view free: each pixel drawn once less.
    render_background(&view, tex_checker, 32, 1);
    if (mode == MODE_LAYERS)
        render_map_view(view);

    UI_RECT mode_bar;
    if (gui_active) {
        // The map view may have left a world mapping set, while the panels are laid out in screen
        // units.
        gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
        render_background(&menu_bar, tex_background, 128, 0);
        ui_margin(&menu_bar, 2, &menu_bar);
        render_background(&toolbox, tex_background, 128, 0.25f);
        ui_margin(&toolbox, 2, &toolbox);
        render_background(&toolbar, tex_background, 128, 0.25f);
        ui_margin(&toolbar, 2, &toolbar);
        ui_vsplit_left(&toolbar, 150, &mode_bar, &toolbar);
        render_background(&tools_bar, tex_background, 128, 0.25f);
        ui_margin(&tools_bar, 2, &tools_bar);
        render_background(&status_bar, tex_background, 128, 0.25f);
        ui_margin(&status_bar, 2, &status_bar);
        if (envelope_editor_size > 0) {
            render_background(&envelope_area, tex_background, 128, 0.25f);
            ui_margin(&envelope_area, 2, &envelope_area);
        }
        if (mode == MODE_LAYERS)
            render_toolbar(toolbar);
        if (mode == MODE_LAYERS)
            render_tools_bar(tools_bar);
        if (mode == MODE_LAYERS)
            render_layers(toolbox);
        else
            render_images(toolbox, view);
    }

    gfx_map_screen(screen->x, screen->y, screen->w, screen->h);
    if (gui_active) {
        render_menu_bar(menu_bar);
        render_mode_bar(mode_bar);
        if (envelope_editor_size > 0)
            render_envelope_editor(envelope_area);
    }
    if (dialog == DIALOG_FILE) {
        static int dialog_block_id;
        // Claims the hot item before the dialog draws its own widgets, so the panels behind it do
        // not react to the mouse.
        ui_set_hot_item(&dialog_block_id);
        render_file_dialog();
    }
    do_popups();
    // Drawn after the panels, the dialog and the popups, so that it shows the tooltip the last of
    // them set.
    if (gui_active)
        render_status_bar(status_bar);

    if (editor_config.ed_showkeys) {
        char keys[1024] = {};
        for (int k = 0; k <= KEY_MOUSE_WHEEL_DOWN; k++)
            if (inp_key_pressed(k)) {
                // Both writes get the room that is left in the buffer, so a long list of held keys
                // is cut short rather than running over.
                if (keys[0])
                    sys_str_format(keys + strlen(keys), (int)(sizeof(keys) - strlen(keys)), " + ");
                sys_str_format(keys + strlen(keys), (int)(sizeof(keys) - strlen(keys)), "%s",
                               inp_key_name(k));
            }
        gfx_text(view.x + 10, view.y + view.h - 34, 24, keys, -1);
    }

    if (show_mouse) {
        gfx_texture_set(tex_cursor);
        gfx_quads_begin();
        // The red tint shows that the hovered widget has a context menu.
        if (context_item && ui_hot_item() == context_item)
            gfx_quads_setcolor(1, 0, 0, 1);
        gfx_quads_draw_topleft(cursor_x, cursor_y, 16, 16);
        gfx_quads_end();
    }
}

// Runs one frame. The UI state comes first because the shortcuts and widgets depend on it, and
// drawing comes after the shortcuts, so the frame already shows their effect.
void EDITOR::update() {
    animate_time = animate ? (float)((sys_time_get() - animate_start) / (double)sys_time_freq()) : 0.0f;
    context_item = nullptr;

    int mx, my;
    inp_mouse_relative(&mx, &my);
    mouse_delta_x = (float)mx;
    mouse_delta_y = (float)my;
    const UI_RECT *screen = ui_screen();
    // The deltas are recorded either way; just the visible cursor is held still, which
    // value_selector() needs.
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
        // `r` holds the left, top, right and bottom of the world area the group shows. With r[0] =
        // 100, r[2] = 900 and a screen 400 wide, a cursor at 100 is a quarter across, so wx is
        // 300. Deltas are scaled by the same ratio without the offset.
        wx = cursor_x / screen->w * (r[2] - r[0]) + r[0];
        wy = cursor_y / screen->h * (r[3] - r[1]) + r[1];
        mouse_delta_wx = mouse_delta_x * (r[2] - r[0]) / screen->w;
        mouse_delta_wy = mouse_delta_y * (r[3] - r[1]) / screen->h;
    }
    int buttons = (inp_key_pressed(KEY_MOUSE_1) ? 1 : 0) | (inp_key_pressed(KEY_MOUSE_2) ? 2 : 0) |
                  (inp_key_pressed(KEY_MOUSE_3) ? 4 : 0);
    ui_update(cursor_x, cursor_y, wx, wy, buttons);

    // F1: the local console over the editor; while it is open it has the keys.
    CONSOLE *console = game_client.console;
    if (console && inp_key_down(KEY_F1))
        console->toggle(CONSOLE_LOCAL);
    bool console_open = console && console->console_state != CONSOLE_CLOSED;
    if (console_open)
        for (int e = 0; e < inp_num_events(); e++)
            console->handle_input(inp_get_event(e));
    typing = text_focus || dialog != DIALOG_NONE || console_open;   // as the previous frame left it
    // Reset after being read, so that the edit boxes drawn in this frame can set it anew.
    text_focus = false;
    if (inp_key_down(KEY_TAB) && !typing)
        gui_active = !gui_active;
    // Counts on the function keys being numbered in a row: F1 + 8 is F9, and F1 + 9 below is F10.
    if (inp_key_down(KEY_F1 + 8))
        test_play();
    // The cursor is hidden for this one frame, captured after render() and then shown again.
    bool screenshot = inp_key_down(KEY_F1 + 9);
    if (screenshot)
        show_mouse = false;
    if (editor_ctrl_held() && !typing) {
        if (inp_key_down('c') || inp_key_down('x'))
            copy_selection(inp_key_down('x'));
        if (inp_key_down('v')) {
            // At the mouse when it is over the map, else where the selection was.
            bool over_view = ui_mouse_inside(&map_view);
            paste(over_view ? wx : selection.x, over_view ? wy : selection.y);
        }
        // Ctrl+shift+z has to be tested before plain ctrl+z, which would otherwise match it as an
        // undo.
        bool redo_keys = inp_key_down('y') || (inp_key_down('z') && editor_shift_held());
        if (redo_keys)
            redo();
        else if (inp_key_down('z'))
            undo();
    }

    // Polled before drawing, so the outcome of a finished save is on the status bar in the same
    // frame.
    poll_save(false);
    render();
    if (console_open)
        console->render();

    if (screenshot) {
        gfx_screenshot();
        show_mouse = true;
    }
    // One stroke, drag, popup action or typed name is one step: commit once every button is up
    // and no edit box has the keys.
    if (pending_change && !buttons && !text_focus)
        commit();
    // Cleared last, because the console and the edit boxes read this frame's events on the way
    // here.
    inp_clear_events();
}

// ---- program interface ----

static void export_init() {
    // Usually export_register_commands() has already made the editor; a map opened by then must
    // not be thrown away.
    if (!the_editor)
        the_editor = new EDITOR;
    the_editor->init();
}

static void export_prefetch() {
    for (const char *name : editor_textures)
        gfx_prefetch_png(name);
}

static void export_update() {
    if (the_editor)
        the_editor->update();
}

// Returns 1 when the program may quit. Otherwise it returns 0 and puts the question on the screen;
// once that is confirmed, quit_confirmed lets the next call through.
static int export_allow_quit() {
    if (!the_editor)
        return 1;
    // This also has to come before modified(), because the outcome of the save decides whether the
    // map counts as saved.
    the_editor->finish_save();   // a save under way is completed, never cut off
    if (the_editor->quit_confirmed)
        return 1;
    if (the_editor->pending_change)
        the_editor->commit();
    if (!the_editor->modified())
        return 1;
    // The question is drawn by the editor, so the editor has to be in view.
    client_config.cl_editor = 1;
    // Skipped while a quit is already waiting, so repeated attempts do not stack up the same
    // popup.
    if (the_editor->pending != PENDING_QUIT)
        the_editor->request(PENDING_QUIT, nullptr);
    return 0;
}

// Console names are map names in "maps/", with ".map" added when the name lacks it, so what
// is saved is listed as a map.
static int console_map_name(const char *name, char *out, int size) {
    if (!editor_name_ok(name)) {
        sys_log("editor", "'%s' is no valid map name", name);
        return -1;
    }
    // Just the last dot counts, in any letter case: "dm1" becomes "maps/dm1.map", "a.b" becomes
    // "maps/a.b.map", and "dm1.MAP" keeps its ending.
    const char *dot = strrchr(name, '.');
    bool has_extension = dot && sys_str_comp_nocase(dot, ".map") == 0;
    sys_str_format(out, size, has_extension ? "maps/%s" : "maps/%s.map", name);
    return 0;
}

static void con_editor_load(const CONSOLE_RESULT *result, void *user) {
    const char *arg = console_arg_str(result, 0);
    char name[EDITOR_MAX_PATH];
    if (!the_editor)
        return;
    // A path (a map opened from a file manager) is read where it is; saving it asks for a name.
    if (strchr(arg, '/')) {
        // Refused rather than cut, since a shortened path could name a different file.
        if (strlen(arg) >= sizeof(name)) {
            sys_log("editor", "the path of the map is too long");
            return;
        }
        sys_str_copy(name, arg, sizeof(name));
    } else if (console_map_name(arg, name, sizeof(name)) != 0) {
        return;
    }
    // Goes through request(), so a load from the console asks about unsaved changes just as one
    // from the menu does.
    the_editor->request(PENDING_LOAD, name);
}

static void con_editor_save(const CONSOLE_RESULT *result, void *user) {
    char name[EDITOR_MAX_PATH];
    if (!the_editor || console_map_name(console_arg_str(result, 0), name, sizeof(name)) != 0)
        return;
    // Scripts go on with the file: it is in place when the command returns.
    if (the_editor->save(name) == 0)
        the_editor->finish_save();
}

static void export_register_commands() {
    // The map exists before the window does, so the command line and scripts can open, check
    // and save maps (also without graphics).
    if (!the_editor) {
        // No textures are loaded at this point; export_init() adds them when there is a window.
        the_editor = new EDITOR;
        the_editor->reset(true);
    }
    // Static because the commands are registered by pointer and have to outlive this call.
    static CONSOLE_COMMAND commands[] = {
        {"editor_load", "r", CMD_CLIENT | CMD_NEEDS_FRAME, con_editor_load, nullptr,
         "Opens a map in the editor", nullptr},
        {"editor_save", "r", CMD_CLIENT | CMD_NEEDS_FRAME, con_editor_save, nullptr, "Saves the editor's map",
         nullptr},
    };
    for (CONSOLE_COMMAND &command : commands)
        console_add_command(&command);
}

const EDITOR_EXPORT *editor_export() {
    static const EDITOR_EXPORT exports = {export_register_commands, export_prefetch, export_init,
                                          export_update, export_allow_quit};
    return &exports;
}
