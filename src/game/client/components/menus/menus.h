// The menus: the component that owns every menu page, the popups and the loading screen.
//
// Offline the menus are always shown over a drifting tile background; in a game or a demo Escape
// toggles them over the scene (a gamepad's Start too; its D-pad or left stick moves the cursor,
// A clicks, B backs out). While active they take the mouse and every input event (the edit
// boxes read the events collected this frame). Popups follow the connection state: connecting
// (with the map download), disconnected (with the reason), wrong password, modified tuning, quit,
// the welcome shown on the first start, and the start of a server hosted from the Create page (or
// why it ended). The pages are drawn by the page functions below, each inside the page area the
// frame hands over.
// Limits: 32 input events a frame reach the edit boxes; main thread only.
#pragma once
#include "engine/client/input.h"
#include "game/client/component.h"
#include "game/client/ui.h"
#include "game/vmath.h"

enum {
    POPUP_NONE = 0,
    POPUP_FIRST_LAUNCH = 1,
    POPUP_CONNECTING = 2,
    POPUP_DISCONNECTED = 3,
    POPUP_PURE = 4,
    POPUP_PASSWORD = 5,
    POPUP_QUIT = 6,
    POPUP_HOST_STARTING = 7,   // the Create page's server is starting
    POPUP_HOST_FAILED = 8,     // it ended or never listened: its last log line
};

enum {
    PAGE_GAME = 2,
    PAGE_SERVER_INFO = 3,
    PAGE_CALLVOTE = 4,
    PAGE_INTERNET = 5,
    PAGE_LAN = 6,
    PAGE_FAVORITES = 7,
    PAGE_DEMOS = 8,
    PAGE_SETTINGS = 9,
    PAGE_CREATE = 10,
};

enum { MENUS_MAX_EVENTS = 32 };

// Captures the next key press for a key reader of the controls page; first in the input list.
class MENUS_KEYBINDER : public COMPONENT {
public:
    bool handle_input(const INPUT_EVENT &event) override;
};

class MENUS : public COMPONENT {
public:
    int popup = POPUP_NONE;
    int game_page = PAGE_GAME;
    bool need_restart = false;
    bool menu_active = true;
    bool escape_pressed = false;
    bool enter_pressed = false;
    float mouse_x = 0, mouse_y = 0;   // window pixels
    MENUS_KEYBINDER binder;

    // Browser page state.
    int toolbox_page = 0;   // 0 filter, 1 info
    float server_list_scroll = 0;
    int selected_server = -1;   // index in the sorted list, -1 for none
    int settings_tab = 0;       // 0 player, 1 controls, 2 graphics, 3 sound
    int callvote_tab = 0;       // 0 options, 1 kick

    ~MENUS() override {}
    void state_changed(int new_state, int old_state) override;
    void init() override;
    void reset() override {}
    void render() override;
    bool mouse_moved(float x, float y) override;
    bool handle_input(const INPUT_EVENT &event) override;
    // The gamepad's D-pad and left stick move the cursor while they are held.
    void pad_cursor();
};

// The client ends: what the menus loaded for this run goes with it.
void menus_shutdown();
void menus_set_active(bool active);
bool menus_is_active();
// The loading screen on the menus' background at `fraction` (0..1), swapped onto the screen at
// once: loading blocks the frame loop.
void menus_render_loading(float fraction);
// Opens the welcome popup when `cl_show_welcome` is set and clears the variable.
void menus_show_welcome_once();
// Connects to an address typed or picked in the menus. A password the password popup set for
// another server is forgotten first, so it is never sent to a server it was not meant for.
void menus_connect(const char *address);
// Connects with `password`, which is kept for that server only.
void menus_connect_with_password(const char *address, const char *password);

// The colours of the current frame (Data: the interface colour and the tab colours).
VEC4 menus_active_tab_color();
VEC4 menus_interface_color();

// The events of this frame (for widgets that read keys themselves).
int menus_num_events();
const INPUT_EVENT *menus_events();

// ---- shared pieces of the pages ----

// Digit-checked decimal text, saturated to the int range: text not starting with a digit is 0.
int menus_parse_decimal(const char *text);
// A 20-unit check box row cut from the top of `area`; flips `variable` when clicked. True then.
bool menus_checkbox_row(UI_RECT *area, const char *label, int *variable);
// A horizontal slider row: `label` (size 15) in a `label_width` area, the bar in the rest less
// 5 units at the right and 4 at the top, `value_text` at its right. Returns the new value 0..1.
float menus_slider_row(const UI_RECT *row, const void *id, const char *label, float label_width, float value,
                       const char *value_text);
// A horizontal slider in `rect` with `value_text` in the last 50 units, so a setting is read,
// not guessed. Returns the new value 0..1.
float menus_value_slider(const UI_RECT *rect, const void *id, float value, const char *value_text);
// The page frame of the settings and call-vote pages: a main area in the active tab colour and a
// 120-unit tab column at its right whose top joins it. Returns the selected tab; `content` gets
// the main area less its top 10 units, shrunk by 10.
int menus_render_side_tabs(const UI_RECT *page, const char *const *names, int count, int selected,
                           UI_RECT *content);
// A box with a (1, 1, 1, 0.25) header row and a footer row, each `bar` high, and a
// (0, 0, 0, 0.15) body between them with a scroll bar at its right; `body` gets the body less the
// bar. Returns the new scroll value.
float menus_list_frame(const UI_RECT *rect, float bar, const char *title, float title_size,
                       const void *scroll_id, float scroll, UI_RECT *body, UI_RECT *footer);

// ---- page renderers, each in the page area of the frame ----

void menus_render_browser_page(const UI_RECT *rect);
void menus_render_server_list(const UI_RECT *rect);
void menus_render_browser_filters(const UI_RECT *rect);
void menus_render_server_details(const UI_RECT *rect);
void settings_render(const UI_RECT *rect);
void menus_render_game(const UI_RECT *rect);
void menus_render_server_info(const UI_RECT *rect);
void menus_render_callvote(const UI_RECT *rect);
void menus_render_demos(const UI_RECT *rect);
// Drawn over a playing demo in every frame, also while the menu is hidden (then only the seek bar).
void menus_render_demo_player(const UI_RECT *rect);
// A sprite of the browse icons image filling `rect`.
void menus_draw_browse_icon(const char *sprite, const UI_RECT *rect);

// ---- demo list: "demos" in the user and in the data directory, folders first, then by name ----

struct DEMOLIST_ENTRY {
    char path[512];   // "" for the ".." entry of a folder
    char name[256];
    bool is_dir;
};
void demolist_refresh();   // lists the open folder again
int demolist_count();
const DEMOLIST_ENTRY *demolist_entry(int index);   // null outside
const char *demolist_folder();                     // below "demos", "" at the top
void demolist_select(int index);
// What "Play" does: plays the selected demo, or opens the selected folder ("Open").
void demolist_activate();
// The player bar's speed steps.
float demo_speed_slower(float speed);
float demo_speed_faster(float speed);

// ---- list box: one at a time, for the vote options and the demo list ----

struct LIST_ITEM {
    bool visible;   // false for rows outside the body: the caller skips drawing them
    bool selected;
    UI_RECT rect;
};
void list_box_start(const void *id, const UI_RECT *rect, float row_height, const char *title, int item_count,
                    int selected);
LIST_ITEM list_box_next_item(const void *id);
// The selected index; a list that got no rows shows `empty_text` in their place.
int list_box_finish(const char *empty_text = nullptr);
