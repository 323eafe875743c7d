// The settings page: player, controls, graphics and sound. Every widget reads its configuration
// variable each frame and writes it back only when the user changed it.
#include <cstring>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "game/client/components/binds.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

namespace {

// One row of the controls page. The command must equal the bound string exactly, because
// lookup_key_rows compares whole strings and key_box binds this same text.
struct KEY_ROW {
    const char *label;
    const char *command;
    int key;   // a key or mouse button, 0 for none
    int pad;   // a gamepad key, 0 for none
};

// The order matters: render_controls hands key_box fixed index ranges into this table, 0 to 4 for
// movement, 5 to 11 for weapons, 12 and 13 for voting, 14 and 15 for chat, 16 to 20 for the rest.
// A row inserted in the middle shifts the later ones, so those ranges must change with it.
KEY_ROW key_rows[] = {
    {"Move Left:", "+left", 0, 0},
    {"Move Right:", "+right", 0, 0},
    {"Jump:", "+jump", 0, 0},
    {"Fire:", "+fire", 0, 0},
    {"Hook:", "+hook", 0, 0},
    {"Hammer:", "+weapon1", 0, 0},
    {"Pistol:", "+weapon2", 0, 0},
    {"Shotgun:", "+weapon3", 0, 0},
    {"Grenade:", "+weapon4", 0, 0},
    {"Rifle:", "+weapon5", 0, 0},
    {"Next Weapon:", "+nextweapon", 0, 0},
    {"Prev. Weapon:", "+prevweapon", 0, 0},
    {"Vote Yes:", "vote yes", 0, 0},
    {"Vote No:", "vote no", 0, 0},
    {"Chat:", "chat all", 0, 0},
    {"Team Chat:", "chat team", 0, 0},
    {"Emoticon:", "+emote", 0, 0},
    {"Console:", "toggle_local_console", 0, 0},
    {"Remote Console:", "toggle_remote_console", 0, 0},
    {"Screenshot:", "screenshot", 0, 0},
    {"Scoreboard:", "+scoreboard", 0, 0},
};
enum { NUM_KEY_ROWS = sizeof(key_rows) / sizeof(key_rows[0]) };

enum { MAX_MODES = 256 };
VIDEO_MODE modes[MAX_MODES];
// Zero is a valid result, a display with no usable mode, so a negative count is what makes
// render_graphics fetch on its first frame.
int num_modes = -1;   // not fetched yet

float skin_scroll, mode_scroll;

MENUS *menus() { return game_client.menus; }

// A slider over one byte of a packed colour.
void color_byte_slider(const UI_RECT *row, const void *id, const char *label, int *packed, int shift) {
    // The shift and mask pick one byte: with 0x123456 and a shift of 8 this gives 0x34, which is
    // 52 and puts the bar at 52 / 255.
    int old = (*packed >> shift) & 0xff;
    char text[8];
    sys_str_format(text, sizeof(text), "%d", old);
    float v = menus_slider_row(row, id, label, 30, old / 255.0f, text);
    int now = (int)(v * 255);
    // The clamp keeps the result inside its own byte. A value of 256 or a negative one would spill
    // into the neighbouring bytes when it is shifted and merged below.
    now = now < 0 ? 0 : now > 255 ? 255 : now;
    *packed = (*packed & ~(0xff << shift)) | (now << shift);
}

void render_player(UI_RECT area) {
    UI_RECT column, list, row;
    ui_vsplit_left(&area, 300, &column, &list);
    ui_hsplit_top(&column, 20, nullptr, &column);

    ui_hsplit_top(&column, 20, &row, &column);
    UI_RECT box;
    ui_do_label_fit(&row, "Name:", 14, -1);
    ui_vsplit_left(&row, 80, nullptr, &box);
    ui_vsplit_left(&box, 180, &box, nullptr);
    ui_do_edit_box(client_config.player_name, &box, client_config.player_name,
                   sizeof(client_config.player_name), 14, 0);

    ui_hsplit_top(&column, 20, &row, &column);
    // Only the address of this variable matters: it identifies the button between frames, so it
    // must be static. The same holds for the other static ids on these pages.
    static int dynamic_id;
    // One box stands for three variables but reads only the dead zone. A nonzero dead zone, even
    // one set elsewhere to 100, shows as ticked, and a click then replaces all three values with
    // the fixed set for the other state.
    if (ui_do_button(&dynamic_id, "Dynamic Camera", game_config.cl_mouse_deadzone != 0, &row,
                     ui_draw_checkbox, nullptr)) {
        if (game_config.cl_mouse_deadzone) {
            game_config.cl_mouse_followfactor = 0;
            game_config.cl_mouse_max_distance = 400;
            game_config.cl_mouse_deadzone = 0;
        } else {
            game_config.cl_mouse_followfactor = 60;
            game_config.cl_mouse_max_distance = 1000;
            game_config.cl_mouse_deadzone = 300;
        }
    }
    menus_checkbox_row(&column, "Switch weapon on pickup", &game_config.cl_autoswitch_weapons);
    menus_checkbox_row(&column, "Show name plates", &game_config.cl_nameplates);
    UI_RECT indented;
    // `indented` is a copy shifted by 15 units, so the row cut from it does not advance `column`.
    // The first 20-unit cut after the checkbox makes up for that row; the second is the actual
    // gap.
    ui_vsplit_left(&column, 15, nullptr, &indented);
    menus_checkbox_row(&indented, "Always show name plates", &game_config.cl_nameplates_always);
    ui_hsplit_top(&column, 20, nullptr, &column);
    ui_hsplit_top(&column, 20, nullptr, &column);
    menus_checkbox_row(&column, "Custom colors", &game_config.player_use_custom_color);

    if (game_config.player_use_custom_color) {
        const char *parts[2] = {"Body", "Feet"};
        int *colors[2] = {&game_config.player_color_body, &game_config.player_color_feet};
        static int slider_ids[2][3];
        const char *names[3] = {"Hue", "Sat.", "Lht."};
        for (int p = 0; p < 2; p++) {
            ui_hsplit_top(&column, 20, &row, &column);
            ui_vsplit_left(&row, 15, nullptr, &row);
            ui_do_label_fit(&row, parts[p], 14, -1);
            for (int s = 0; s < 3; s++) {
                ui_hsplit_top(&column, 19, &row, &column);
                ui_vsplit_left(&row, 30, nullptr, &row);
                // The shift runs 16, 8, 0 for hue, saturation and lightness, so lightness sits in
                // the lowest byte of the packed colour.
                color_byte_slider(&row, &slider_ids[p][s], names[s], colors[p], 16 - 8 * s);
            }
            ui_hsplit_top(&column, 5, nullptr, &column);
        }
    }

    // The skin list.
    UI_RECT body;
    skin_scroll = menus_list_frame(&list, 20, "Skins", 18, &skin_scroll, skin_scroll, &body, nullptr);
    int count = skin_table_size();
    // `body.h` is already scaled, while the cutting helpers scale their lengths themselves, so the
    // 50-unit row has to be scaled here before the division.
    float row_h = 50 * ui_scale();
    int visible = (int)(body.h / row_h);
    // The scroll fraction spans only the rows that do not fit: 40 skins, 10 visible and a scroll
    // of 0.5 start at 15. With fewer skins than rows the difference is negative, and the clamp
    // below turns that into 0.
    int first = (int)((count - visible) * skin_scroll);
    if (first < 0)
        first = 0;
    if (first > count)
        first = count;
    ui_clip_enable(&body);
    UI_RECT rows = body;
    // `shown` counts drawn rows apart from `i`, because skins whose name starts with x_ are passed
    // over without taking up space. The <= admits one row more than fits, to fill the partly
    // visible strip at the bottom.
    for (int i = first, shown = 0; i < count && shown <= visible; i++) {
        const LOADED_SKIN *skin = skin_table_entry(i);
        if (!strncmp(skin->name, "x_", 2))
            continue;
        shown++;
        UI_RECT item, square, name;
        ui_hsplit_top(&rows, 50, &item, &rows);
        bool selected = !strcmp(skin->name, game_config.player_skin);
        // The skin's address serves as the button's id, and the label is empty because the picture
        // and name are drawn over the row afterwards.
        if (ui_do_button(skin, "", selected, &item, ui_draw_list_row, nullptr))
            sys_str_copy(game_config.player_skin, skin->name, sizeof(game_config.player_skin));
        ui_vsplit_left(&item, 50, &square, &name);
        PIB_LOOK look;
        if (game_config.player_use_custom_color) {
            look.texture = skin->tint_texture;
            look.color_body = packed_to_rgba(game_config.player_color_body);
            look.color_feet = packed_to_rgba(game_config.player_color_feet);
        } else {
            look.texture = skin->plain_texture;
        }
        look.size = 50 * ui_scale();
        UI_RECT pib_area;
        ui_hsplit_top(&square, 5, nullptr, &pib_area);
        draw_pib(pose_standing(), &look, 0, VEC2(1, 0),
                 VEC2(pib_area.x + pib_area.w / 2, pib_area.y + pib_area.h / 2));
        if (config.debug) {
            gfx_texture_set(-1);
            gfx_quads_begin();
            gfx_quads_setcolor(skin->body_tone[0], skin->body_tone[1], skin->body_tone[2], 1);
            gfx_quads_draw_topleft(square.x, square.y, 12, 12);
            gfx_quads_end();
        }
        ui_hsplit_top(&name, 12, nullptr, &name);
        ui_do_label_fit(&name, skin->name, 18, 0);
    }
    // Clipping stays on until it is switched off, so leaving it enabled would cut off what is
    // drawn after the list.
    ui_clip_disable();
}

// Rebuilds both key columns from the live binds. Clearing first makes a removed bind disappear
// from its row, and without a binds component every row simply reads as unbound.
void lookup_key_rows() {
    BINDS *binds = game_client.binds;
    for (KEY_ROW &row : key_rows)
        row.key = row.pad = 0;
    if (!binds)
        return;
    // Starts at 1 because 0 stands for no key in the rows. If several keys carry the same command,
    // the highest code wins in each column, as later hits overwrite earlier ones: with keyboard
    // keys 30 and 40 both on +jump, the row shows 40.
    for (int key = 1; key < BINDS_NUM_KEYS; key++) {
        const char *bound = binds_get(binds, key);
        if (!bound[0])
            continue;
        for (KEY_ROW &row : key_rows) {
            if (!strcmp(bound, row.command)) {
                (key >= KEY_JOY_FIRST ? row.pad : row.key) = key;
                break;
            }
        }
    }
}

// A 20-unit row cut from the top of `box`: the label and a slider over min..max with its value.
void int_slider_row(UI_RECT *box, int *variable, const char *label, int min, int max) {
    UI_RECT row, name;
    ui_hsplit_top(box, 20, &row, box);
    ui_hsplit_top(box, 5, nullptr, box);
    ui_vsplit_left(&row, 130, &name, &row);
    ui_hmargin(&row, 2, &row);
    ui_do_label_fit(&name, label, 14, -1);
    // Maps the value to 0..1 for the slider, and the write below maps it back rounded to the
    // nearest integer. For 50 to 2000, a value of 1025 gives 0.5, and a bar moved to 0.25 gives 50
    // + 487.5, stored as 538.
    float old = (float)(*variable - min) / (float)(max - min);
    char text[16];
    sys_str_format(text, sizeof(text), "%d", *variable);
    float v = menus_value_slider(&row, variable, old, text);
    if (v != old)
        *variable = min + (int)(v * (float)(max - min) + 0.5f);
}

// Draws a titled panel with rows `first` to `last`, both included. `box` is passed by value, so
// the cuts made here leave the caller's layout untouched.
void key_box(UI_RECT box, const char *title, int first, int last) {
    rounded_rect_fill(&box, VEC4(1, 1, 1, 0.25f), CORNER_ALL, 10);
    ui_margin(&box, 10, &box);
    ui_do_label_fit(&box, title, 14, -1);
    ui_hsplit_top(&box, 29, nullptr, &box);
    // Index 0 doubles as the mark of the movement panel, which alone gets the three sliders above
    // its key rows.
    if (first == 0) {
        UI_RECT row, label;
        ui_hsplit_top(&box, 20, &row, &box);
        ui_vsplit_left(&row, 130, &label, &row);
        ui_hmargin(&row, 2, &row);
        ui_do_label_fit(&label, "Mouse sens.", 14, -1);
        static int sens_id;
        // A sensitivity past the slider's end shows at the end and stays until the bar is moved.
        float old = (client_config.inp_mousesens - 5) / 500.0f;
        // The slider covers 5 to 505. A sensitivity of 1005 would give 2 and is drawn at 1, while
        // the text still prints 1005.
        if (old > 1)
            old = 1;
        char text[16];
        sys_str_format(text, sizeof(text), "%d", client_config.inp_mousesens);
        float v = menus_value_slider(&row, &sens_id, old, text);
        if (v != old)
            client_config.inp_mousesens = (int)(v * 500) + 5;
        ui_hsplit_top(&box, 5, nullptr, &box);
        int_slider_row(&box, &client_config.inp_joystick_deadzone, "Stick dead zone", 0, 90);
        int_slider_row(&box, &game_config.cl_joystick_aim_distance, "Stick aim dist.", 50, 2000);
        ui_hsplit_top(&box, 10, nullptr, &box);
    }
    for (int i = first; i <= last; i++) {
        KEY_ROW &k = key_rows[i];
        UI_RECT row, label, pad;
        ui_hsplit_top(&box, 20, &row, &box);
        ui_hsplit_top(&box, 5, nullptr, &box);
        ui_vsplit_left(&row, 130, &label, &row);
        ui_vsplit_mid(&row, &row, &pad);
        ui_vsplit_left(&pad, 5, nullptr, &pad);
        ui_do_label_fit(&label, k.label, 14, -1);
        // Either reader takes any key: a gamepad's goes to the gamepad column, the rest to keys.
        int *columns[] = {&k.key, &k.pad};
        const UI_RECT *readers[] = {&row, &pad};
        for (int c = 0; c < 2; c++) {
            int old = *columns[c];
            int key = ui_do_key_reader(columns[c], readers[c], old);
            if (key == old || !game_client.binds)
                continue;
            // The new key picks its column by its own code, not by the reader that took it. A
            // gamepad key pressed in the left reader replaces `k.pad` and leaves `k.key` bound.
            int *column = key >= KEY_JOY_FIRST ? &k.pad : &k.key;
            // The key being replaced loses its command first; otherwise both keys would trigger
            // it, and lookup_key_rows could show the old one again on the next frame.
            if (*column)
                binds_bind(game_client.binds, *column, "");
            binds_bind(game_client.binds, key, k.command);
            *column = key;
        }
    }
}

void render_controls(UI_RECT area) {
    // Has to run before the panels, which show and edit what it finds.
    lookup_key_rows();
    float s = ui_scale();
    // With a scale of 2 and an area 1600 wide, `w` is 800 and the left half is cut at 395 units,
    // which is 790 on screen.
    float w = area.w / s, h = area.h / s;   // layout lengths are scaled again when cut
    UI_RECT left, right, box;
    ui_vsplit_left(&area, w / 2 - 5, &left, &right);
    ui_vsplit_left(&right, 10, nullptr, &right);
    ui_hsplit_top(&left, h / 2 - 5, &box, &left);
    key_box(box, "Movement", 0, 4);
    ui_hsplit_top(&left, 10, nullptr, &left);
    key_box(left, "Weapon", 5, 11);

    ui_hsplit_top(&right, h / 4 - 5, &box, &right);
    key_box(box, "Voting", 12, 13);
    ui_hsplit_top(&right, 10, nullptr, &right);
    ui_hsplit_top(&right, h / 4 - 10, &box, &right);
    key_box(box, "Chat", 14, 15);
    ui_hsplit_top(&right, 10, nullptr, &right);
    ui_hsplit_top(&right, h / 2 - 50, &box, &right);
    key_box(box, "Miscellaneous", 16, 20);
    // The cuts and gaps on the right add up to h - 35, so the button gets the last 35 units.
    ui_hsplit_top(&right, 10, nullptr, &right);
    static int reset_id;
    // The button comes first in the condition so that it is drawn even without a binds component.
    // After a reset the rows pick up the defaults at the next frame's lookup.
    if (ui_do_button(&reset_id, "Reset to defaults", 0, &right, ui_draw_menu_button, nullptr) &&
        game_client.binds)
        binds_set_defaults(game_client.binds);
}

// A display that reports a mode without a size (virtual and headless ones do) does not offer it.
void fetch_modes() {
    int count = gfx_get_video_modes(modes, MAX_MODES);
    if (count > MAX_MODES)
        count = MAX_MODES;
    // Usable modes are packed to the front of the same array. `num_modes` never passes `i`, so no
    // entry is overwritten before it has been read.
    num_modes = 0;
    for (int i = 0; i < count; i++)
        if (modes[i].width > 0 && modes[i].height > 0)
            modes[num_modes++] = modes[i];
}

// Folds the channel bits into two depths: 5 + 6 + 5 gives 16, while 8 + 8 + 8 and 10 + 10 + 10
// both give 24.
int mode_depth(const VIDEO_MODE &mode) { return mode.red + mode.green + mode.blue <= 16 ? 16 : 24; }

void render_graphics(UI_RECT area) {
    MENUS *m = menus();
    if (num_modes < 0)
        fetch_modes();

    UI_RECT column, list, row;
    ui_vsplit_left(&area, 300, &column, &list);

    ui_hsplit_top(&list, 20, &row, &list);
    static int supported_id;
    // The checkbox is the inverse of its variable: ticked means gfx_display_all_modes is 0. The
    // list is fetched again after the flip because it is otherwise kept once read.
    if (ui_do_button(&supported_id, "Show only supported", client_config.gfx_display_all_modes == 0, &row,
                     ui_draw_checkbox, nullptr)) {
        client_config.gfx_display_all_modes ^= 1;
        fetch_modes();
    }
    UI_RECT body, footer;
    mode_scroll = menus_list_frame(&list, 20, "Display Modes", 14, &mode_scroll, mode_scroll, &body, &footer);
    char text[64];
    // Built from the configuration, not from the open window, so a mode picked below shows up here
    // before the restart.
    sys_str_format(text, sizeof(text), "Current: %dx%d %d bit", client_config.gfx_screen_width,
                   client_config.gfx_screen_height, game_config.gfx_color_depth);
    ui_vsplit_left(&footer, 10, nullptr, &footer);
    ui_do_label_fit(&footer, text, 14, -1);

    int visible = (int)(body.h / (20 * ui_scale()));
    int first = (int)((num_modes - visible) * mode_scroll);
    if (first < 0)
        first = 0;
    if (first > num_modes)
        first = num_modes;
    ui_clip_enable(&body);
    for (int i = first; i < num_modes && i < first + visible + 1; i++) {
        const VIDEO_MODE &mode = modes[i];
        int depth = mode_depth(mode);
        bool selected = mode.width == client_config.gfx_screen_width &&
                        mode.height == client_config.gfx_screen_height &&
                        depth == game_config.gfx_color_depth;
        sys_str_format(text, sizeof(text), "  %dx%d %d bit", mode.width, mode.height, depth);
        ui_hsplit_top(&body, 20, &row, &body);
        if (ui_do_button(&modes[i], text, selected, &row, ui_draw_list_row, nullptr)) {
            client_config.gfx_screen_width = mode.width;
            client_config.gfx_screen_height = mode.height;
            game_config.gfx_color_depth = depth;
            // `selected` was worked out before the values were written, so clicking the mode
            // already chosen does not ask for a restart.
            if (!selected)
                m->need_restart = true;
        }
    }
    ui_clip_disable();

    if (menus_checkbox_row(&column, "Fullscreen", &client_config.gfx_fullscreen))
        m->need_restart = true;
    if (menus_checkbox_row(&column, "V-Sync", &client_config.gfx_vsync))
        m->need_restart = true;
    ui_hsplit_top(&column, 20, &row, &column);
    if (ui_do_button(&client_config.gfx_fsaa_samples, "FSAA samples", client_config.gfx_fsaa_samples, &row,
                     ui_draw_checkbox_number, nullptr)) {
        // Each click adds one sample, and 16 wraps back to 0.
        client_config.gfx_fsaa_samples = (client_config.gfx_fsaa_samples + 1) % 17;
        m->need_restart = true;
    }
    ui_hsplit_top(&column, 40, nullptr, &column);
    if (menus_checkbox_row(&column, "Quality Textures", &client_config.gfx_texture_quality))
        m->need_restart = true;
    if (menus_checkbox_row(&column, "Texture Compression", &client_config.gfx_texture_compression))
        m->need_restart = true;
    menus_checkbox_row(&column, "High Detail", &game_config.gfx_high_detail);

    // Frame caps: the bar spans what makes sense to pick; a larger value set in the console shows
    // at the end and stays until the bar is moved.
    struct {
        int *variable;
        const char *label;
        int low, high;
    } caps[] = {{&client_config.cl_refresh_rate, "Max FPS", 0, 500},
                {&client_config.cl_refresh_rate_inactive, "Max FPS inactive", 1, 100}};
    for (auto &cap : caps) {
        ui_hsplit_top(&column, 20, &row, &column);
        char value[16];
        // Zero is shown as a word. It can be picked only on the first slider, whose range starts
        // at 0; the second starts at 1.
        if (*cap.variable == 0)
            sys_str_copy(value, "display", sizeof(value));
        else
            sys_str_format(value, sizeof(value), "%d", *cap.variable);
        float old = (float)(*cap.variable - cap.low) / (float)(cap.high - cap.low);
        float v = menus_slider_row(&row, cap.variable, cap.label, 150, old > 1 ? 1 : old, value);
        // Compared with the limited position, not with `old`: a cap of 750 gives 1.5, is drawn at
        // 1, and would be cut to 500 without a touch if the test used `old`.
        if (v != (old > 1 ? 1 : old))
            *cap.variable = cap.low + (int)(v * (float)(cap.high - cap.low) + 0.5f);
    }

    ui_hsplit_top(&column, 20, nullptr, &column);
    ui_hsplit_top(&column, 20, &row, &column);
    ui_do_label_fit(&row, "UI Color", 14, -1);
    const char *names[4] = {"Hue", "Sat.", "Lht.", "Alpha"};
    int *values[4] = {&game_config.ui_color_hue, &game_config.ui_color_sat, &game_config.ui_color_lht,
                      &game_config.ui_color_alpha};
    for (int i = 0; i < 4; i++) {
        ui_hsplit_top(&column, 19, &row, &column);
        ui_vmargin(&row, 15, &row);
        float old = *values[i] / 255.0f;
        char text[16];
        sys_str_format(text, sizeof(text), "%d", *values[i]);
        // These are four separate variables, unlike the packed player colours, so no masking is
        // needed. A bar moved to 0.5 gives 127.5, stored as 127.
        float v = menus_slider_row(&row, values[i], names[i], 50, old, text);
        if (v != old)
            *values[i] = (int)(v * 255);
    }
}

void render_sound(UI_RECT area) {
    MENUS *m = menus();
    UI_RECT column, row;
    ui_vsplit_left(&area, 300, &column, nullptr);
    if (menus_checkbox_row(&column, "Use Sounds", &client_config.snd_enable))
        m->need_restart = true;
    // With sound off the rest of the page is left out, though the settings keep their values.
    if (!client_config.snd_enable)
        return;
    menus_checkbox_row(&column, "Mute when not active", &client_config.snd_nonactive_mute);

    // The rates every sound device offers: a typed number that none takes would be quietly
    // replaced when the device opens.
    ui_hsplit_top(&column, 20, &row, &column);
    UI_RECT choice;
    ui_vsplit_left(&row, 110, &choice, &row);
    ui_do_label_fit(&choice, "Sample Rate", 14, -1);
    static const int rates[] = {22050, 44100, 48000};
    static int rate_ids[3];
    for (int i = 0; i < 3; i++) {
        char text[16];
        sys_str_format(text, sizeof(text), "%d", rates[i]);
        ui_vsplit_left(&row, 60, &choice, &row);
        ui_vmargin(&choice, 2, &choice);
        // A rate that is not in the list highlights none of the buttons and stays until one is
        // clicked. Clicking the current rate changes nothing and asks for no restart.
        if (ui_do_button(&rate_ids[i], text, client_config.snd_rate == rates[i], &choice,
                         ui_draw_choice_button, nullptr) &&
            client_config.snd_rate != rates[i]) {
            client_config.snd_rate = rates[i];
            m->need_restart = true;
        }
    }

    ui_hsplit_top(&column, 5, nullptr, &column);
    ui_hsplit_top(&column, 20, &row, &column);
    UI_RECT label;
    ui_vsplit_left(&row, 110, &label, &row);
    ui_hmargin(&row, 2, &row);
    ui_do_label_fit(&label, "Sound Volume", 14, -1);
    static int volume_id;
    float old = client_config.snd_volume / 100.0f;
    char text[16];
    sys_str_format(text, sizeof(text), "%d%%", client_config.snd_volume);
    float v = menus_value_slider(&row, &volume_id, old, text);
    if (v != old)
        client_config.snd_volume = (int)(v * 100);
}

}   // namespace

void settings_render(const UI_RECT *rect) {
    static const char *const tabs[] = {"Player", "Controls", "Graphics", "Sound"};
    UI_RECT area;
    // A reference into the menu state, so the selected tab is remembered between frames.
    int &tab = menus()->settings_tab;
    tab = menus_render_side_tabs(rect, tabs, 4, tab, &area);
    if (tab == 0)
        render_player(area);
    else if (tab == 1)
        render_controls(area);
    else if (tab == 2)
        render_graphics(area);
    else
        render_sound(area);

    // Drawn after the page so that it lies on top of the bottom 40 units. Nothing on the settings
    // page clears the flag, so the notice stays even if the old value is set again.
    if (menus()->need_restart) {
        UI_RECT notice;
        ui_hsplit_bottom(&area, 40, nullptr, &notice);
        ui_clip_enable(&notice);
        ui_do_label(&notice, "You must restart the game for all settings to take effect.", 15, -1, 220);
        ui_clip_disable();
    }
}
