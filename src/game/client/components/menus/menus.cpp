#include "game/client/components/menus/menus.h"
#include "game/client/components/menus/menus_create.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/serverbrowser.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "game/client/components/skins.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

namespace {

INPUT_EVENT events[MENUS_MAX_EVENTS];
int num_events;

VEC4 interface_color;
VEC4 tab_inactive_outgame(0, 0, 0, 0.25f), tab_active_outgame(0, 0, 0, 0.5f);
VEC4 tab_inactive_ingame, tab_active_ingame;
VEC4 tab_inactive, tab_active;
int background_texture = -1;
bool first_frame = true;

// The server the password popup set `password` for (typed or retried); empty when it did not.
char password_address[128];

void compute_colors() {
    interface_color = hsl_to_rgba(game_config.ui_color_hue / 255.0f, game_config.ui_color_sat / 255.0f,
                                  game_config.ui_color_lht / 255.0f, game_config.ui_color_alpha / 255.0f);
    VEC4 c = interface_color;
    tab_inactive_ingame = VEC4(c.r * 0.5f, c.g * 0.5f, c.b * 0.5f, c.a * 0.8f);
    tab_active_ingame = VEC4(c.r * 0.2f, c.g * 0.2f, c.b * 0.2f, c.a);
}

void use_tab_colors(bool ingame) {
    tab_inactive = ingame ? tab_inactive_ingame : tab_inactive_outgame;
    tab_active = ingame ? tab_active_ingame : tab_active_outgame;
    ui_set_tab_colors(tab_inactive, tab_active);
}

void map_virtual_screen() {
    const UI_RECT *s = ui_screen();
    gfx_map_screen(s->x, s->y, s->w, s->h);
}

// The background's own screen: 300 units high, as wide as the window's aspect makes it (ui_screen's
// aspect is sane even for a window of height 0).
void background_screen(float *sw, float *sh) {
    *sw = 300 * ui_screen()->w / 600.0f;
    *sh = 300;
}

// The drifting tiles; with the texture subset following each tile, the window's pixels of a screen
// copy (u_max, v_max as gfx_texture_from_screen gives them) land where they were.
void draw_tiles(float sw, float sh, float u_max, float v_max) {
    const float size = 15;
    float offset = fmodf(client_local_time() * 0.15f, 2.0f);
    int rows = (int)(sw / size);
    if (rows > 1000)
        rows = 1000;
    for (int i = -2; i < rows; i++)
        for (int j = -2; j < 20; j++) {
            float x = (j - offset) * size * 2 + (i & 1) * size, y = (i + offset) * size;
            if (u_max > 0)
                gfx_quads_setsubset(x / sw * u_max, (1 - y / sh) * v_max, (x + size) / sw * u_max,
                                    (1 - (y + size) / sh) * v_max);
            gfx_quads_draw_topleft(x, y, size, size);
        }
}

enum { TILES_DRIFTING, TILES_NONE, TILES_EVERYWHERE };

void render_background(int tiles = TILES_DRIFTING) {
    float sw, sh;
    background_screen(&sw, &sh);
    gfx_map_screen(0, 0, sw, sh);

    // The colour is opaque: clearing to it draws the same pixels for a fraction of the cost.
    gfx_clear(interface_color.r, interface_color.g, interface_color.b);

    if (tiles != TILES_NONE) {
        gfx_texture_set(-1);
        gfx_quads_begin();
        gfx_quads_setcolor(0, 0, 0, 0.045f);
        if (tiles == TILES_EVERYWHERE)   // what each pixel is where a tile covers it
            gfx_quads_draw_topleft(0, 0, sw, sh);
        else
            draw_tiles(sw, sh, 0, 0);
        gfx_quads_end();
    }

    gfx_texture_set(background_texture);
    gfx_quads_begin();
    gfx_quads_setcolor(0, 0, 0, 0.5f);
    gfx_quads_draw_topleft(-100, -100, sw + 200, 500);
    gfx_quads_end();

    map_virtual_screen();
}

// The offline menus sit still most of the time while their tiles drift. Every layer is blended
// pixel by pixel, so once the page drew the same batches a few times, the whole picture is one of two
// per pixel: with a tile under it or without. Both are kept as screen copies, and a frame is then
// one copy drawn whole and the tiles cut from the other: the same pixels for a fraction of the
// cost. Anything the page draws differently (a hover, a new list, a moved cursor) draws afresh.
// Making the copies costs two more frames: a page that changes every other frame (a slow mouse)
// must not pay that each time it holds still for one.
enum { CACHE_AFTER_STILL_FRAMES = 3 };

struct BACKDROP_CACHE {
    int plain = -1, tiled = -1;   // screen copies
    float u_max, v_max;
    bool ready, tried;   // tried: made (or failed to make) for this page
    int still;           // frames the page has drawn the same batches as the one before
    int width, height;
    VEC4 color;
};
BACKDROP_CACHE backdrop;

void draw_cached_backdrop() {
    float sw, sh;
    background_screen(&sw, &sh);
    gfx_map_screen(0, 0, sw, sh);
    gfx_blend_opaque();
    gfx_texture_set(backdrop.plain);
    gfx_quads_begin();
    gfx_quads_setsubset(0, backdrop.v_max, backdrop.u_max, 0);
    gfx_quads_draw_topleft(0, 0, sw, sh);
    gfx_quads_end();
    gfx_texture_set(backdrop.tiled);
    gfx_quads_begin();
    draw_tiles(sw, sh, backdrop.u_max, backdrop.v_max);
    gfx_quads_end();
    gfx_blend_normal();
}

// After the page was recorded: draws the background under it and the page, from the cache where
// it holds.
void render_backdrop_and_page() {
    int w = gfx_screen_width(), h = gfx_screen_height();
    VEC4 c = interface_color;
    bool same = gfx_record_unchanged() && w == backdrop.width && h == backdrop.height &&
                c.r == backdrop.color.r && c.g == backdrop.color.g && c.b == backdrop.color.b;
    if (!same) {
        backdrop.ready = backdrop.tried = false;
        backdrop.still = 0;
        backdrop.width = w;
        backdrop.height = h;
        backdrop.color = c;
    } else if (++backdrop.still >= CACHE_AFTER_STILL_FRAMES && !backdrop.tried) {
        // Once: a texture table that is full stays so.
        float u, v;
        render_background(TILES_NONE);
        gfx_record_replay();
        backdrop.plain = gfx_texture_from_screen(backdrop.plain, &u, &v);
        render_background(TILES_EVERYWHERE);
        gfx_record_replay();
        backdrop.tiled = gfx_texture_from_screen(backdrop.tiled, &backdrop.u_max, &backdrop.v_max);
        backdrop.ready = backdrop.plain >= 0 && backdrop.tiled >= 0;
        backdrop.tried = true;
    }
    if (backdrop.ready) {
        draw_cached_backdrop();
        gfx_record_drop();
        return;
    }
    render_background();
    gfx_record_replay();
}

// ---- tab bar ----

bool tab_button(const void *id, const char *text, bool selected, UI_RECT *bar, float width, int corners,
                bool from_right = false) {
    UI_RECT button;
    if (from_right)
        ui_vsplit_right(bar, width, bar, &button);
    else
        ui_vsplit_left(bar, width, &button, bar);
    return ui_do_button(id, text, selected, &button, ui_draw_menu_tab_button, &corners) != 0;
}

void render_tab_bar(UI_RECT bar) {
    bool offline = client_connection_state() == CLIENT_OFFLINE;
    MENUS *m = game_client.menus;
    int page = offline ? game_config.ui_page : m->game_page;
    int chosen = -1;
    if (offline) {
        static int internet_id, lan_id, favorites_id, create_id, demos_id;
        if (tab_button(&internet_id, "Internet", page == PAGE_INTERNET, &bar, 100, CORNER_TL)) {
            srvbrowse_refresh(SRVBROWSE_INTERNET);
            chosen = PAGE_INTERNET;
        }
        if (tab_button(&lan_id, "LAN", page == PAGE_LAN, &bar, 80, 0)) {
            srvbrowse_refresh(SRVBROWSE_LAN);
            chosen = PAGE_LAN;
        }
        if (tab_button(&favorites_id, "Favorites", page == PAGE_FAVORITES, &bar, 110, 0)) {
            srvbrowse_refresh(SRVBROWSE_FAVORITES);
            chosen = PAGE_FAVORITES;
        }
        if (tab_button(&create_id, "Create", page == PAGE_CREATE, &bar, 80, CORNER_TR)) {
            host_list_maps();
            chosen = PAGE_CREATE;
        }
        ui_vsplit_left(&bar, 10, nullptr, &bar);
        if (tab_button(&demos_id, "Demos", page == PAGE_DEMOS, &bar, 100, CORNER_T)) {
            demolist_refresh();
            chosen = PAGE_DEMOS;
        }
    } else {
        static int game_id, info_id, vote_id;
        if (tab_button(&game_id, "Game", page == PAGE_GAME, &bar, 90, CORNER_T))
            chosen = PAGE_GAME;
        ui_vsplit_left(&bar, 4, nullptr, &bar);
        if (tab_button(&info_id, "Server Info", page == PAGE_SERVER_INFO, &bar, 140, CORNER_T))
            chosen = PAGE_SERVER_INFO;
        ui_vsplit_left(&bar, 4, nullptr, &bar);
        if (tab_button(&vote_id, "Call Vote", page == PAGE_CALLVOTE, &bar, 140, CORNER_T))
            chosen = PAGE_CALLVOTE;
        ui_vsplit_left(&bar, 30, nullptr, &bar);
    }
    static int quit_id, settings_id;
    if (tab_button(&quit_id, "Quit", false, &bar, 90, CORNER_T, true))
        m->popup = POPUP_QUIT;
    ui_vsplit_right(&bar, 10, &bar, nullptr);
    if (tab_button(&settings_id, "Settings", page == PAGE_SETTINGS, &bar, 120, CORNER_T, true))
        chosen = PAGE_SETTINGS;

    if (chosen != -1) {
        if (offline)
            game_config.ui_page = chosen;
        else
            m->game_page = chosen;
    }
}

void render_page(const UI_RECT *page) {
    MENUS *m = game_client.menus;
    int state = client_connection_state();
    if (game_config.ui_page < PAGE_GAME || game_config.ui_page > PAGE_CREATE ||
        (state == CLIENT_OFFLINE && game_config.ui_page >= PAGE_GAME &&
         game_config.ui_page <= PAGE_CALLVOTE)) {
        srvbrowse_refresh(SRVBROWSE_INTERNET);
        game_config.ui_page = PAGE_INTERNET;
    }
    if (state != CLIENT_OFFLINE) {
        if (m->game_page == PAGE_GAME)
            menus_render_game(page);
        else if (m->game_page == PAGE_SERVER_INFO)
            menus_render_server_info(page);
        else if (m->game_page == PAGE_CALLVOTE)
            menus_render_callvote(page);
        else if (m->game_page == PAGE_SETTINGS)
            settings_render(page);
        return;
    }
    if (game_config.ui_page >= PAGE_INTERNET && game_config.ui_page <= PAGE_FAVORITES)
        menus_render_browser_page(page);
    else if (game_config.ui_page == PAGE_DEMOS)
        menus_render_demos(page);
    else if (game_config.ui_page == PAGE_SETTINGS)
        settings_render(page);
    else if (game_config.ui_page == PAGE_CREATE)
        menus_render_create(page);
}

// ---- popups ----

struct POPUP_TEXTS {
    const char *title;
    const char *text;
    bool wrap;
};

void two_buttons(const UI_RECT *row, const void *no_id, const char *no_text, const void *yes_id,
                 const char *yes_text, bool *no, bool *yes) {
    UI_RECT r, left, right;
    ui_vmargin(row, 80, &r);
    ui_vsplit_mid(&r, &left, &right);
    ui_vmargin(&left, 20, &left);
    ui_vmargin(&right, 20, &right);
    *no = ui_do_button(no_id, no_text, 0, &left, ui_draw_menu_button, nullptr) != 0;
    *yes = ui_do_button(yes_id, yes_text, 0, &right, ui_draw_menu_button, nullptr) != 0;
}

// Returns 1 when the text changed.
const char DEFAULT_PLAYER_NAME[] = "nameless pib";
char first_name[sizeof(client_config.player_name)];   // the welcome popup's name field

int field_row(const UI_RECT *row, const char *label, char *buffer, int size, int hidden,
              const char *hint = nullptr) {
    UI_RECT label_area, box;
    ui_vsplit_left(row, 60, nullptr, &label_area);
    ui_vsplit_left(&label_area, 100, &label_area, &box);
    ui_vsplit_left(&box, 20, nullptr, &box);
    ui_vsplit_right(&box, 60, &box, nullptr);
    ui_do_label_fit(&label_area, label, 20, -1);
    return ui_do_edit_box(buffer, &box, buffer, size, 14, hidden, hint);
}

void render_popup(const UI_RECT *working) {
    MENUS *m = game_client.menus;
    char text_buffer[256];
    POPUP_TEXTS t = {"", "", false};
    switch (m->popup) {
    case POPUP_CONNECTING:
        // The address connected to: a console `connect` need not be the browser's.
        sys_str_copy(text_buffer, client_connect_address(), sizeof(text_buffer));
        sys_str_sanitize(text_buffer);
        t = {"Connecting to", text_buffer, false};
        if (client_mapdownload_totalsize() > 0) {
            sys_str_format(text_buffer, sizeof(text_buffer), "%d/%d KiB", client_mapdownload_amount() / 1024,
                           client_mapdownload_totalsize() / 1024);
            t = {"Downloading map", text_buffer, false};
        }
        break;
    case POPUP_DISCONNECTED:
    case POPUP_PASSWORD:
        // A server's reason: shown as one clean text, never as markup or a format.
        sys_str_copy(text_buffer, client_error_string(), sizeof(text_buffer));
        sys_str_sanitize(text_buffer);
        t = {m->popup == POPUP_PASSWORD ? "Password Error" : "Disconnected", text_buffer,
             m->popup == POPUP_DISCONNECTED};
        break;
    case POPUP_PURE:
        t = {"Disconnected", "The server is running a non-standard tuning on a pure game mode.", true};
        break;
    case POPUP_QUIT:
        t = {"Quit", "Are you sure that you want to quit?", false};
        break;
    case POPUP_HOST_STARTING:
        sys_str_copy(text_buffer, host_settings()->name, sizeof(text_buffer));
        t = {"Starting server", text_buffer, false};
        break;
    case POPUP_HOST_FAILED:
        // The server's own words, as one clean text.
        sys_str_copy(text_buffer, host_message(), sizeof(text_buffer));
        sys_str_sanitize(text_buffer);
        t = {"The server did not start", text_buffer, true};
        break;
    case POPUP_FIRST_LAUNCH:
        t = {"Welcome to Pindrel",
             "As this is the first time you launch the game, please enter your nick name below. "
             "It's recommended that you check the settings to adjust them to your liking before "
             "joining a server.",
             true};
        break;
    }

    UI_RECT box, part, title, text, buttons;
    ui_margin(working, 150, &box);
    rounded_rect_fill(&box, VEC4(0, 0, 0, 0.5f), CORNER_ALL, 15);
    ui_hsplit_top(&box, 20, nullptr, &part);
    ui_hsplit_top(&part, 24, &title, &part);
    ui_hsplit_top(&part, 20, nullptr, &part);
    ui_hsplit_top(&part, 24, &text, &part);
    ui_vmargin(&text, 20, &text);
    ui_hsplit_bottom(&box, 20, &part, nullptr);
    ui_hsplit_bottom(&part, 24, &part, &buttons);

    ui_do_label_fit(&title, t.title, 24, 0);
    if (t.wrap) {
        // The wrapped text may take several lines: it ends above the fields and buttons.
        UI_RECT room = {text.x, text.y, text.w, buttons.y - 64 * ui_scale() - text.y};
        ui_clip_enable(&room);
        ui_do_label(&text, t.text, 20, -1, text.w);
        ui_clip_disable();
    } else {
        ui_do_label_fit(&text, t.text, 20, 0);
    }

    static int ok_id, no_id, yes_id;
    bool no = false, yes = false;
    if (m->popup == POPUP_QUIT) {
        two_buttons(&buttons, &no_id, "No", &yes_id, "Yes", &no, &yes);
        if (no || m->escape_pressed)
            m->popup = POPUP_NONE;
        else if (yes || m->enter_pressed)
            client_set_state(CLIENT_QUITTING);
    } else if (m->popup == POPUP_PASSWORD) {
        UI_RECT field;
        ui_hsplit_bottom(&part, 60, &field, nullptr);
        ui_hsplit_bottom(&field, 24, nullptr, &field);
        // Typed for the server that asked, even when the popup is then abandoned; that is the
        // one last connected to, which a console connect may have chosen over the browser's.
        if (field_row(&field, "Password:", client_config.password, sizeof(client_config.password), 1))
            sys_str_copy(password_address, client_connect_address(), sizeof(password_address));
        two_buttons(&buttons, &no_id, "Abort", &yes_id, "Try again", &no, &yes);
        if (no || m->escape_pressed) {
            m->popup = POPUP_NONE;
        } else if (yes || m->enter_pressed) {
            char address[sizeof(password_address)];
            sys_str_copy(address, client_connect_address(), sizeof(address));
            sys_str_copy(password_address, address, sizeof(password_address));
            client_connect(address);
        }
    } else if (m->popup == POPUP_FIRST_LAUNCH) {
        UI_RECT field, button;
        ui_hsplit_bottom(&part, 40, &field, nullptr);
        ui_hsplit_bottom(&field, 24, nullptr, &field);
        // Starts empty; left empty, the name stays the default the hint shows.
        if (field_row(&field, "Nickname:", first_name, sizeof(first_name), 0, DEFAULT_PLAYER_NAME))
            sys_str_copy(client_config.player_name, first_name[0] ? first_name : DEFAULT_PLAYER_NAME,
                         sizeof(client_config.player_name));
        ui_vmargin(&buttons, 80, &button);
        if (ui_do_button(&ok_id, "Enter", 0, &button, ui_draw_menu_button, nullptr) || m->enter_pressed)
            m->popup = POPUP_NONE;
    } else {
        UI_RECT button;
        ui_vmargin(&buttons, 120, &button);
        bool abort = m->popup == POPUP_CONNECTING || m->popup == POPUP_HOST_STARTING;
        if (ui_do_button(&ok_id, abort ? "Abort" : "Ok", 0, &button, ui_draw_menu_button, nullptr) ||
            m->escape_pressed || m->enter_pressed) {
            if (m->popup == POPUP_CONNECTING)
                client_disconnect();
            if (m->popup == POPUP_HOST_STARTING)
                host_stop();
            m->popup = POPUP_NONE;
        }
    }
}

void render_frame() {
    MENUS *m = game_client.menus;
    map_virtual_screen();
    if (first_frame) {
        first_frame = false;
        if (game_config.ui_page == PAGE_INTERNET)
            srvbrowse_refresh(SRVBROWSE_INTERNET);
        else if (game_config.ui_page == PAGE_LAN)
            srvbrowse_refresh(SRVBROWSE_LAN);
    }
    // After what the first frame already has to say (a refused file given at start-up).
    if (m->popup == POPUP_NONE)
        menus_show_welcome_once();
    bool online = client_connection_state() == CLIENT_ONLINE;
    use_tab_colors(online);

    UI_RECT working;
    ui_margin(ui_screen(), 10, &working);
    if (m->popup == POPUP_NONE) {
        UI_RECT bar, page;
        ui_hsplit_top(&working, 24, &bar, &page);
        ui_vmargin(&bar, 20, &bar);
        render_tab_bar(bar);
        render_page(&page);
    } else {
        render_popup(&working);
    }
}

void render_cursor() {
    const CONTENT_IMAGE *cursor = content_image_find("cursor");
    gfx_texture_set(cursor ? cursor->id : -1);
    gfx_quads_begin();
    gfx_quads_setcolor(1, 1, 1, 1);
    gfx_quads_draw_topleft(ui_mouse_x(), ui_mouse_y(), 24, 24);
    gfx_quads_end();
}

}   // namespace

// ---- interface ----

// A handle kept from an earlier run in this process would name whatever texture now has it.
void MENUS::init() { background_texture = gfx_load_texture("blob.png", IMG_AUTO, 0); }

void menus_shutdown() {
    gfx_unload_texture(background_texture);
    background_texture = -1;
    // A copy refilled in place after a restart would overwrite whatever texture took its handle.
    if (backdrop.plain >= 0)
        gfx_unload_texture(backdrop.plain);
    if (backdrop.tiled >= 0)
        gfx_unload_texture(backdrop.tiled);
    backdrop = BACKDROP_CACHE();
    first_frame = true;   // the next run refreshes its browser page again
}

void menus_set_active(bool active) {
    MENUS *m = game_client.menus;
    m->menu_active = active;
}

bool menus_is_active() { return game_client.menus && game_client.menus->menu_active; }

VEC4 menus_active_tab_color() { return tab_active; }
VEC4 menus_interface_color() { return interface_color; }
int menus_num_events() { return num_events; }
const INPUT_EVENT *menus_events() { return events; }

void menus_show_welcome_once() {
    if (!game_config.cl_show_welcome)
        return;
    game_client.menus->popup = POPUP_FIRST_LAUNCH;
    game_config.cl_show_welcome = 0;
}

void menus_connect(const char *address) {
    if (password_address[0] && strcmp(password_address, address) != 0) {
        client_config.password[0] = 0;
        password_address[0] = 0;
    }
    client_connect(address);
}

void menus_connect_with_password(const char *address, const char *password) {
    sys_str_copy(client_config.password, password, sizeof(client_config.password));
    sys_str_copy(password_address, address, sizeof(password_address));
    client_connect(address);
}

void menus_render_loading(float fraction) {
    if (!(fraction >= 0))
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    compute_colors();
    map_virtual_screen();
    render_background();

    const UI_RECT *s = ui_screen();
    float w = 700, h = 200;
    if (w > s->w - 20)   // narrow windows
        w = s->w - 20;
    UI_RECT box = {(s->w - w) / 2, (s->h - h) / 2, w, h};
    rounded_rect_fill(&box, VEC4(0, 0, 0, 0.5f), CORNER_ALL, 40);
    UI_RECT title = {box.x, box.y + 20, box.w, 48};
    ui_do_label_fit(&title, "Loading", 48, 0);
    UI_RECT bar = {box.x + 40, box.y + 125, (w - 80) * fraction, 25};
    if (bar.w > 0)
        rounded_rect_fill(&bar, VEC4(1, 1, 1, 0.75f), CORNER_ALL, 5);
    gfx_swap();
}

// ---- shared pieces of the pages ----

int menus_parse_decimal(const char *text) {
    if (text[0] < '0' || text[0] > '9')
        return 0;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno == ERANGE || v > 2147483647L)
        return 2147483647;
    return (int)v;
}

bool menus_checkbox_row(UI_RECT *area, const char *label, int *variable) {
    UI_RECT row;
    ui_hsplit_top(area, 20, &row, area);
    if (!ui_do_button(variable, label, *variable, &row, ui_draw_checkbox, nullptr))
        return false;
    *variable = *variable ? 0 : 1;
    return true;
}

float menus_value_slider(const UI_RECT *rect, const void *id, float value, const char *value_text) {
    UI_RECT bar, text;
    ui_vsplit_right(rect, 50, &bar, &text);
    ui_vsplit_left(&text, 5, nullptr, &text);
    ui_do_label_fit(&text, value_text, 12, 1);
    return ui_do_scrollbar_h(id, &bar, value);
}

float menus_slider_row(const UI_RECT *row, const void *id, const char *label, float label_width, float value,
                       const char *value_text) {
    UI_RECT text, bar;
    ui_vsplit_left(row, label_width, &text, &bar);
    ui_vsplit_right(&bar, 5, &bar, nullptr);
    ui_hsplit_top(&bar, 4, nullptr, &bar);
    ui_do_label_fit(&text, label, 15, -1);
    return menus_value_slider(&bar, id, value, value_text);
}

int menus_render_side_tabs(const UI_RECT *page, const char *const *names, int count, int selected,
                           UI_RECT *content) {
    UI_RECT main, tabs, top;
    ui_vsplit_right(page, 120, &main, &tabs);
    rounded_rect_fill(&main, tab_active, CORNER_ALL & ~CORNER_TR, 10);
    ui_hsplit_top(&tabs, 50, &top, &tabs);
    rounded_rect_fill(&top, tab_active, CORNER_R, 10);
    for (int i = 0; i < count; i++) {
        UI_RECT button;
        ui_hsplit_top(&tabs, 10, nullptr, &tabs);
        ui_hsplit_top(&tabs, 26, &button, &tabs);
        if (ui_do_button(&names[i], names[i], i == selected, &button, ui_draw_settings_tab_button, nullptr))
            selected = i;
    }
    ui_hsplit_top(&main, 10, nullptr, content);
    ui_margin(content, 10, content);
    return selected;
}

float menus_list_frame(const UI_RECT *rect, float bar, const char *title, float title_size,
                       const void *scroll_id, float scroll, UI_RECT *body, UI_RECT *footer) {
    UI_RECT header, foot, view, scrollbar;
    ui_hsplit_top(rect, bar, &header, &view);
    ui_hsplit_bottom(&view, bar, &view, &foot);
    rounded_rect_fill(&header, VEC4(1, 1, 1, 0.25f), CORNER_T, 5);
    rounded_rect_fill(&foot, VEC4(1, 1, 1, 0.25f), CORNER_B, 5);
    rounded_rect_fill(&view, VEC4(0, 0, 0, 0.15f), 0, 0);
    ui_do_label_fit(&header, title, title_size, 0);
    ui_vsplit_right(&view, 15, &view, &scrollbar);
    ui_hmargin(&scrollbar, 5, &scrollbar);
    if (body)
        *body = view;
    if (footer)
        *footer = foot;
    return ui_do_scrollbar_v(scroll_id, &scrollbar, scroll);
}

// ---- component ----

bool MENUS_KEYBINDER::handle_input(const INPUT_EVENT &event) {
    UI_KEY_CAPTURE *capture = ui_key_capture();
    if (!capture->take_key)
        return false;
    // Releases, typed characters and escape are swallowed; escape can neither be bound nor cancel.
    if ((event.flags & INPFLAG_PRESS) && event.key > 0 && event.key != KEY_ESCAPE) {
        capture->key = event.key;
        capture->got_key = true;
        capture->take_key = false;
    }
    return true;
}

void MENUS::state_changed(int new_state, int old_state) {
    if (new_state == CLIENT_OFFLINE) {
        host_left_game();
        popup = POPUP_NONE;
        const char *error = client_error_string();
        if (error && error[0]) {
            if (strstr(error, "password")) {
                popup = POPUP_PASSWORD;
                ui_set_hot_item(client_config.password);
                ui_set_active_item(client_config.password);
            } else {
                popup = POPUP_DISCONNECTED;
            }
        }
    } else if (new_state == CLIENT_CONNECTING) {
        popup = POPUP_CONNECTING;
    } else if (new_state == CLIENT_LOADING) {
        popup = POPUP_CONNECTING;
        client_server_info_request();
    } else if (new_state == CLIENT_ONLINE || new_state == CLIENT_DEMO) {
        popup = POPUP_NONE;
        menus_set_active(false);
    }
}

bool MENUS::mouse_moved(float x, float y) {
    if (!menu_active)
        return false;
    mouse_x += x;
    mouse_y += y;
    float w = (float)gfx_screen_width(), h = (float)gfx_screen_height();
    mouse_x = mouse_x < 0 ? 0 : mouse_x > w ? w : mouse_x;
    mouse_y = mouse_y < 0 ? 0 : mouse_y > h ? h : mouse_y;
    return true;
}

void MENUS::pad_cursor() {
    float x, y;
    inp_joystick_stick(INP_STICK_LEFT, &x, &y);
    x += (float)(inp_key_pressed(KEY_JOY_DPAD_RIGHT) - inp_key_pressed(KEY_JOY_DPAD_LEFT));
    y += (float)(inp_key_pressed(KEY_JOY_DPAD_DOWN) - inp_key_pressed(KEY_JOY_DPAD_UP));
    // Full deflection crosses the window's height in a second, whatever its size.
    float speed = (float)gfx_screen_height() * client_frame_time();
    if (x != 0 || y != 0)
        mouse_moved(x * speed, y * speed);
}

bool MENUS::handle_input(const INPUT_EVENT &event) {
    // A gamepad's Start works like Escape, and B backs out of an open menu like it.
    bool escape =
        event.key == KEY_ESCAPE || event.key == KEY_JOY_START || (menu_active && event.key == KEY_JOY_B);
    if ((event.flags & INPFLAG_PRESS) && escape) {
        escape_pressed = true;
        menus_set_active(!menu_active);
        return true;
    }
    if (!menu_active)
        return false;
    if ((event.flags & INPFLAG_PRESS) && event.key == KEY_RETURN)
        enter_pressed = true;
    if (num_events < MENUS_MAX_EVENTS)
        events[num_events++] = event;
    return true;
}

void MENUS::render() {
    host_update();
    int state = client_connection_state();
    if (state != CLIENT_ONLINE && state != CLIENT_DEMO)
        menus_set_active(true);
    if (state == CLIENT_DEMO) {
        compute_colors();
        use_tab_colors(true);
        map_virtual_screen();
        menus_render_demo_player(ui_screen());
    }
    if (state == CLIENT_ONLINE && game_client.server_kind == 2) {
        client_disconnect();
        menus_set_active(true);
        popup = POPUP_PURE;
    }
    if (menu_active) {
        compute_colors();
        const UI_RECT *s = ui_screen();
        float w = (float)gfx_screen_width(), h = (float)gfx_screen_height();
        float mx = w > 0 ? mouse_x / w * s->w : 0, my = h > 0 ? mouse_y / h * s->h : 0;
        pad_cursor();
        // A gamepad's A clicks where its cursor is.
        int buttons = (inp_key_pressed(KEY_MOUSE_1) || inp_key_pressed(KEY_JOY_A) ? 1 : 0) |
                      (inp_key_pressed(KEY_MOUSE_2) ? 2 : 0) | (inp_key_pressed(KEY_MOUSE_3) ? 4 : 0);
        ui_set_input_events(events, num_events);
        ui_update(mx, my, mx * 3, my * 3, buttons);
        // Offline the page lies on the background, which is drawn under it once it is known.
        bool on_background = state != CLIENT_DEMO && state != CLIENT_ONLINE;
        if (on_background)
            gfx_record_begin();
        if (state != CLIENT_DEMO)
            render_frame();
        map_virtual_screen();
        render_cursor();
        if (config.debug) {
            // What a reader can compare with the screen; widget addresses say nothing to anyone.
            char line[160];
            sys_str_format(line, sizeof(line),
                           "window %dx%d  ui %.0fx%.0f at %d%%  events %d  hot %s  active %s  focus %s",
                           (int)w, (int)h, (double)s->w, (double)s->h, game_config.ui_scale, num_events,
                           ui_hot_item() ? "yes" : "no", ui_active_item() ? "yes" : "no",
                           ui_last_active_item() ? "yes" : "no");
            gfx_text(10, 10, 10, line, -1);
        }
        if (on_background) {
            gfx_record_end();
            render_backdrop_and_page();
        }
    }
    escape_pressed = false;
    enter_pressed = false;
    num_events = 0;
    ui_set_input_events(nullptr, 0);
}
