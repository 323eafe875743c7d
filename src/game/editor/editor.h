// The map editor: one frame of panels, tools and popups over the map model.
//
// The editor takes the whole client frame while `cl_editor` is set. Each frame it reads the
// mouse and keys, lays its panels out with the UI toolkit and draws the map as the game does
// (render.h's map drawing). Tools change the map model directly and then call changed(); once
// the mouse is released the frame commits the change to the undo history, so one stroke, one
// drag or one popup action is one undo step. Loads parse on the side and saves are checked
// (map_io.h): nothing the mapper has is lost to a bad file, a full disk or a slip of the
// keyboard, and anything that would discard unsaved changes asks first.
// Limits: at most EDITOR_MAX_POPUPS popups open at once (further ones are refused and logged);
// file dialog names of at most 511 characters. Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "game/client/ui.h"
#include "game/editor/automap.h"
#include "game/editor/editor_map.h"
#include "game/editor/history.h"

enum { MODE_LAYERS = 0, MODE_IMAGES = 1 };
enum { DIALOG_NONE = 0, DIALOG_FILE = 1 };
enum { OP_NONE = 0, OP_BRUSH_GRAB, OP_BRUSH_PAINT, OP_PAN_WORLD, OP_PAN_EDITOR, OP_FILL };
// What a left click in the map view does on a tile layer.
enum { TOOL_BRUSH = 0, TOOL_ERASER, TOOL_FILL };
enum { EDITOR_MAX_POPUPS = 8, EDITOR_MAX_PATH = 512, EDITOR_MESSAGE_SECONDS = 4 };

enum {
    PROPTYPE_NULL = 0,
    PROPTYPE_BOOL,
    PROPTYPE_INT_STEP,
    PROPTYPE_INT_SCROLL,
    PROPTYPE_COLOR,
    PROPTYPE_IMAGE
};

struct PROPERTY {
    const char *name;   // null ends a list
    int value;
    int type;
    int min;
    int max;
};

class EDITOR;
typedef int (*POPUP_FUNC)(EDITOR *editor, UI_RECT view);
typedef void (*FILE_DIALOG_CALLBACK)(EDITOR *editor, const char *name);

struct EDITOR_POPUP {
    int is_menu;
    UI_RECT rect;
    POPUP_FUNC func;
};

// What the mapper asked for while the map had unsaved changes; done once they confirm.
enum { PENDING_NONE = 0, PENDING_NEW, PENDING_OPEN, PENDING_LOAD, PENDING_QUIT };

class EDITOR {
public:
    int mode = MODE_LAYERS;
    int dialog = DIALOG_NONE;
    const char *tooltip = nullptr;

    float world_offset_x = 0, world_offset_y = 0;
    float editor_offset_x = 0, editor_offset_y = 0;
    float world_zoom = 1.0f;
    int zoom_level = 100;
    bool lock_mouse = false, show_mouse = true, gui_active = true, proof_borders = false;
    bool show_detail = true, animate = false;
    float mouse_delta_x = 0, mouse_delta_y = 0, mouse_delta_wx = 0, mouse_delta_wy = 0;
    int64_t animate_start = 0;
    float animate_time = 0, animate_speed = 1.0f;
    int envelope_editor_size = 0;
    int selected_layer = 0, selected_group = 0, selected_quad = -1, selected_points = 0;
    int selected_envelope = 0, selected_image = 0;
    int active_channels = 0xf;
    int rotation_step = 90;
    int tool = TOOL_BRUSH;
    bool show_grid = false;
    float paint_last_wx = 0, paint_last_wy = 0;   // where the stroke was the frame before
    UI_RECT map_view = {};                        // the map view's rectangle of the last frame
    bool has_selection = false;   // the rectangle last dragged out (world units), for copy and cut
    UI_RECT selection = {};
    LAYERGROUP clipboard;
    bool automap_live = false;                      // automap around every stroke
    std::map<std::string, AUTOMAP> automap_rules;   // by image name; read on first use

    EDITOR_MAP map;
    EDITOR_HISTORY history;
    char file_name[EDITOR_MAX_PATH] = {};       // storage name the map was opened from or saved as
    char message[256] = {};                     // the last load or save outcome, for the status bar
    char message_seen[256] = {};                // the message as the status bar first showed it
    int64_t message_since = 0;                  // ... and when
    int message_version = 0, map_version = 0;   // map_version counts changes of the map
    bool pending_change = false;
    bool typing = false;       // an edit box had the keyboard, or the file dialog is open
    bool text_focus = false;   // an edit box has it this frame

    int tex_checker = -1, tex_background = -1, tex_cursor = -1, tex_entities = -1;
    LAYERGROUP brush;
    LAYER_TILES *tile_palette = nullptr;
    float cursor_x = 0, cursor_y = 0;
    int operation = OP_NONE;
    float drag_start_wx = 0, drag_start_wy = 0;
    const void *context_item = nullptr;

    // File dialog.
    int file_storage = -1;
    const char *file_title = "";
    const char *file_button = "";
    FILE_DIALOG_CALLBACK file_callback = nullptr;
    char file_base[EDITOR_MAX_PATH] = {};
    char file_typed[EDITOR_MAX_PATH] = {};
    float file_scroll = 0;
    int file_max_rows = 0;
    bool file_confirm_overwrite = false;
    bool file_focus_name = false;

    EDITOR_POPUP popups[EDITOR_MAX_POPUPS];
    int num_popups = 0;
    int pending = PENDING_NONE;
    char pending_name[EDITOR_MAX_PATH] = {};
    bool quit_confirmed = false;

    // Quad handles (layer_quads.cpp).
    int quad_op = 0;
    float quad_last_wx = 0, quad_last_wy = 0, quad_rotate_angle = 0;
    MAP_POINT quad_rotate_points[4] = {};
    bool quad_moved = false;
    // Image selection popup.
    int select_image_current = -1, select_image_chosen = -100;
    // Value selector drag.
    float value_accum = 0;

    EDITOR() = default;
    EDITOR(const EDITOR &) = delete;
    EDITOR &operator=(const EDITOR &) = delete;
    ~EDITOR();

    void init();
    void update();
    void reset(bool create_default);

    LAYERGROUP *get_selected_group();
    LAYER *get_selected_layer();
    LAYER *get_selected_layer_type(int type);
    QUAD *get_selected_quad();
    EDITOR_IMAGE *get_selected_image();

    // The map changed (or may have): commit to the history once the mouse is released.
    void changed() { pending_change = true; }
    void commit();
    void undo();
    void redo();
    int modified() const { return history_modified(&history); }
    // The status bar's text at clock value `now`: a new message outranks the tooltip for
    // EDITOR_MESSAGE_SECONDS and is dropped once the map changes again.
    void status_text(int64_t now, char *out, int size);

    // File operations on storage names ("maps/x.map"); each reports into `message`.
    int load(const char *name);   // 0, or -1 with the current map kept
    // Starts saving: 0 (the outcome follows in `message`), or -1 when it cannot start. The
    // file is written and checked by a worker; the old file stays until the new one is good.
    int save(const char *name);
    // Takes the outcome of a save in progress; with `wait` it waits for it first.
    void poll_save(bool wait);
    void finish_save() { poll_save(true); }
    bool save_in_progress() const { return saving != nullptr; }
    struct EDITOR_SAVE *saving = nullptr;
    int append(const char *name);
    void new_map();
    // Saves a copy as "maps/testplay.map", starts our server on it on this machine (loopback
    // only) and joins it; the mapper's own file and its unsaved mark stay as they are.
    int test_play();
    int test_server = -1;   // process id of the server test play started
    // New, open and the debug-map keys call this: it runs `action` now or asks first.
    void request(int action, const char *name);
    void run_pending();
    // The confirmation's "Discard" (or "Quit").
    void discard_and_run_pending();

    void invoke_file_dialog(int storage, const char *title, const char *button, const char *base,
                            const char *name, FILE_DIALOG_CALLBACK callback);
    // The map dialogs of the file menu and its keys.
    void invoke_open_dialog();
    void invoke_save_dialog();
    void invoke_append_dialog();
    void close_file_dialog();
    int invoke_popup(int is_menu, float x, float y, float w, float h, POPUP_FUNC func);
    void close_popups();

    // Widgets.
    int do_button(const void *id, const char *text, int state, const UI_RECT *rect, UI_DRAW_BUTTON draw,
                  int flags, const char *tip);
    int value_selector(const void *id, const UI_RECT *rect, const char *label, int current, int min, int max,
                       float scale);
    int do_edit_box(const void *id, const UI_RECT *rect, char *buffer, int size, float font_size);
    int do_properties(UI_RECT *toolbox, PROPERTY *props, int *ids, int *new_value);

    // Views.
    void group_mapping(const LAYERGROUP *group, float out[4]) const;
    void group_map_screen(const LAYERGROUP *group) const;
    void group_render(LAYERGROUP *group);
    void render();

    // Panels (editor_panels.cpp, editor_file_dialog.cpp, editor_map_view.cpp, envelope_editor.cpp).
    void render_background(const UI_RECT *rect, int texture, float size, float brightness);
    void render_menu_bar(UI_RECT bar);
    void render_mode_bar(UI_RECT bar);
    void render_toolbar(UI_RECT bar);
    void render_tools_bar(UI_RECT bar);   // the second row: brush, eraser, fill, grid, lock, zoom
    void render_layers(UI_RECT toolbox);
    void render_images(UI_RECT toolbox, UI_RECT view);
    void render_status_bar(UI_RECT bar);
    void render_file_dialog();
    void render_map_view(UI_RECT view);
    // Zoom and centre so the whole game layer shows in the map view.
    void fit_map();
    // Locks or unlocks the selected layer.
    void toggle_lock();
    // Ctrl+C and Ctrl+X: the selection of the selected layer (the dragged rectangle, or the
    // selected quad) into the clipboard; cutting empties it in the layer. 0, or -1 with the
    // reason in `message`.
    int copy_selection(bool cut);
    // Ctrl+V: the clipboard into the selected layer of its type at a world point (tiles are cut
    // at the layer's edges). 0, or -1 with the reason in `message`.
    int paste(float wx, float wy);
    // The rules of a tile layer's image (null without an image); `reload` reads the file again.
    const AUTOMAP *rules_for(const LAYER_TILES *layer, bool reload);
    // "Auto map": the rules over the whole selected tile layer. 0, or -1 with the reason.
    int auto_map_selected();
    // After painting tiles x, y, w, h (tiles): automaps around them while automap_live is on.
    void automap_painted(LAYER_TILES *layer, int x, int y, int w, int h);
    void render_envelope_editor(UI_RECT view);
    void do_popups();

    // Quad handles (layer_quads.cpp).
    void do_quad(QUAD *quad, int index);
    void do_quad_point(QUAD *quad, int index, int corner);
};

// Button styles of the editor.
void editor_draw_button(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra);
void editor_draw_button_l(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra);
void editor_draw_button_m(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra);
void editor_draw_button_r(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra);
void editor_draw_menu_item(const void *id, const char *text, int state, const UI_RECT *rect,
                           const void *extra);
void editor_draw_file_row(const void *id, const char *text, int state, const UI_RECT *rect,
                          const void *extra);
void editor_draw_menu_bar_button(const void *id, const char *text, int state, const UI_RECT *rect,
                                 const void *extra);

// Popups (the file menu and the image popup in editor_panels.cpp, the rest in popups.cpp).
int popup_file_menu(EDITOR *editor, UI_RECT view);
int popup_image(EDITOR *editor, UI_RECT view);
int popup_group(EDITOR *editor, UI_RECT view);
int popup_layer(EDITOR *editor, UI_RECT view);
int popup_quad(EDITOR *editor, UI_RECT view);
int popup_point(EDITOR *editor, UI_RECT view);
int popup_select_image(EDITOR *editor, UI_RECT view);
// Opens the image selection popup for `current`; the choice comes back through
// popup_select_image_result (-100 until something was chosen).
void popup_select_image_invoke(EDITOR *editor, int current, float x, float y);
int popup_select_image_result(EDITOR *editor);

// Tools behind the panels' buttons.
// Make (or clear) collision in `game` from the tiles `layer` shares with it; entities stay.
void tiles_collision(LAYER_TILES *game, const LAYER_TILES *layer, bool make);
void quad_square(QUAD *quad);   // corners to their bounding box, the pivot stays
// The curve letter ("?" for a type outside 0..4) and the next type, wrapping to step.
char envelope_curve_letter(int type);
int envelope_next_curve(int type);
// A new envelope as Color+ and Pos.+ make it: two points, at 0 and 1000 ms.
ENVELOPE *envelope_new_default(EDITOR_MAP *map, int channels);
// Moves a point's time by delta ms, kept strictly between its neighbours; the first point and
// points whose neighbours leave no room stay.
void envelope_move_time(ENVELOPE *env, int index, int delta);

// Helpers the editor's files share.
bool editor_shift_held();
bool editor_ctrl_held();
int editor_saturate(double v);   // NaN gives 0, values beyond an int its limits
// Brings the selection indices back into what the map holds (after an undo, a load, a removal).
void editor_clamp_selection(EDITOR *editor);

#define EDITOR_NO_IMAGES_HINT "Add an image under Images first (the Images tab, then Add)."

// What a game layer tile means: a short label for the palette and a longer tooltip; null for
// numbers the game gives no meaning.
const char *editor_game_tile_label(int index);
const char *editor_game_tile_tooltip(int index);

// 1 when the game layer holds a spawn point of any team.
int editor_map_has_spawn(const EDITOR_MAP *map);

// A name typed in the file dialog or given to the editor commands: one file name, no path.
int editor_name_ok(const char *name);

// The program's one editor, for the console commands; the client loop reaches it through the
// table the program hands to client_register_editor.
EDITOR *editor_get();
struct EDITOR_EXPORT;
const EDITOR_EXPORT *editor_export();
