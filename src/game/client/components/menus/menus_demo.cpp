// The demo list page and the player bar drawn over a playing demo.
#include <algorithm>
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/input.h"
#include "engine/client/text.h"
#include "engine/demo.h"
#include "engine/storage.h"
#include "game/client/components/binds.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"

namespace {

// `entries` is owned here: demolist_refresh frees the old array before it allocates the next, so a
// pointer from demolist_entry lasts only until the next refresh. `selected` is an index into it,
// -1 for none.
struct DEMO_LIST {
    DEMOLIST_ENTRY *entries;
    int count;
    int selected;
    bool read;          // listed at least once
    char folder[256];   // below "demos", "" at the top
};
DEMO_LIST demolist = {nullptr, 0, -1, false, ""};

// Travels through sys_dir_list's user pointer. The filling pass advances demolist.count, which
// runs on across both directories, so `limit` is the size of the whole array and not one
// directory's share.
struct LIST_PASS {
    const char *dir;
    int count;   // entries seen (counting) or written (filling)
    int limit;   // filling stops here: the folder may have grown since it was counted
    bool filling;
};

void list_entry(const char *name, int is_dir, void *user) {
    LIST_PASS *pass = (LIST_PASS *)user;
    // Leaves out "." and ".." along with hidden files; the ".." row of the page is added by
    // demolist_refresh, not taken from the disk.
    if (name[0] == '.')
        return;
    // Counts names that the filling pass may still leave out as too long, so the array can end up
    // larger than needed.
    if (!pass->filling) {
        pass->count++;
        return;
    }
    if (demolist.count >= pass->limit)
        return;
    DEMOLIST_ENTRY &e = demolist.entries[demolist.count];
    // A cut path would open another file, a cut name another folder: leave those out.
    if (strlen(pass->dir) + 1 + strlen(name) >= sizeof(e.path) || strlen(name) >= sizeof(e.name)) {
        sys_log("demos", "name too long for the demo list, left out: '%s'", name);
        return;
    }
    // Nothing is cut here: the test above counts the slash, and its >= keeps a byte for the
    // terminating zero.
    sys_str_format(e.path, sizeof(e.path), "%s/%s", pass->dir, name);
    sys_str_copy(e.name, name, sizeof(e.name));
    e.is_dir = is_dir != 0;
    demolist.count++;
}

// "demos" (and the folder opened below it) in the user and in the data directory.
int list_dirs(char dirs[2][STORAGE_MAX_PATH]) {
    char relative[STORAGE_MAX_PATH];
    sys_str_format(relative, sizeof(relative), "demos%s%s", demolist.folder[0] ? "/" : "", demolist.folder);
    int n = 0;
    // The slot counts only on success; otherwise the data directory takes dirs[0]. The user's
    // directory goes first because the stable sort in demolist_refresh keeps that order for equal
    // names.
    if (storage_user_path(relative, dirs[n], STORAGE_MAX_PATH))
        n++;
    const char *data = storage_data_dir();
    // A path that would not fit is skipped, since a cut one would list some other directory.
    if (data[0] && strlen(data) + 1 + strlen(relative) < STORAGE_MAX_PATH)
        sys_str_format(dirs[n++], STORAGE_MAX_PATH, "%s/%s", data, relative);
    return n;
}

// Two entries of the same kind whose names differ only in case compare as equal, neither before
// the other, which leaves their order to the stable sort.
bool entry_before(const DEMOLIST_ENTRY &a, const DEMOLIST_ENTRY &b) {
    if (a.is_dir != b.is_dir)
        return a.is_dir;
    return sys_str_comp_nocase(a.name, b.name) < 0;
}

// Moves demolist.folder one level and lists again. ".." cuts at the last slash: "a/b" becomes "a",
// and "a", having no slash, becomes "" (the top). A name that would make the folder too long
// leaves it as it was.
void open_folder(const DEMOLIST_ENTRY &e) {
    if (strcmp(e.name, "..") == 0) {
        char *slash = strrchr(demolist.folder, '/');
        if (slash)
            *slash = 0;
        else
            demolist.folder[0] = 0;
    } else if (strlen(demolist.folder) + 1 + strlen(e.name) < sizeof(demolist.folder)) {
        // Built in a second buffer because demolist.folder is itself an argument of the format and
        // must not be overwritten while it is read.
        char folder[sizeof(demolist.folder)];
        sys_str_format(folder, sizeof(folder), "%s%s%s", demolist.folder, demolist.folder[0] ? "/" : "",
                       e.name);
        sys_str_copy(demolist.folder, folder, sizeof(demolist.folder));
    }
    demolist_refresh();
}

// ---- player bar ----

void format_time(char *out, int size, int64_t played, int64_t total) {
    // 50 ticks make a second and 3000 a minute: 4600 ticks give 4600 / 3000 = 1 and 92 % 60 = 32,
    // shown as "1:32". Minutes run on past 59, there is no hour field.
    sys_str_format(out, size, "%d:%02d / %d:%02d", (int)(played / 3000), (int)(played / 50 % 60),
                   (int)(total / 3000), (int)(total / 50 % 60));
}

// A menu button that shows its selected state and keeps "<<" whole in 20 units.
void draw_bar_button(const void *id, const char *text, int state, const UI_RECT *rect, const void *extra) {
    int look = ui_widget_look(id, state);
    rounded_rect_fill(rect, ui_look_fill(look, VEC4(1, 1, 1, 0.4f)), CORNER_ALL, 5);
    UI_RECT label = *rect;
    label.y += rect->h * 0.2f;
    VEC4 c = ui_look_text(look);
    gfx_text_color(c.r, c.g, c.b, c.a);
    ui_do_label(&label, text, 20 * 0.6f, 0, -1);
    // The text colour is global state; without this, labels drawn later would take on the button's
    // colour.
    gfx_text_color(1, 1, 1, 1);
}

// Cuts 20 units for the button and a 5 unit gap off the left of `row`, so successive calls on the
// same row line up from left to right in call order.
bool bar_button(const void *id, const char *text, int selected, UI_RECT *row) {
    UI_RECT button;
    ui_vsplit_left(row, 20, &button, row);
    ui_vsplit_left(row, 5, nullptr, row);
    return ui_do_button(id, text, selected, &button, draw_bar_button, nullptr) != 0;
}

// Says how to make one: with the key bound to recording, else with the console command.
void empty_demos_text(char *out, int size) {
    const BINDS *binds = game_client.binds;
    for (int key = 1; binds && key < BINDS_NUM_KEYS; key++) {
        const char *command = binds_get(binds, key);
        // The character after the six must end the word: "record" and "record abc" match,
        // "recorder" does not. The first matching key wins, and without binds the loop never runs.
        if (strncmp(command, "record", 6) == 0 && (command[6] == ' ' || command[6] == 0)) {
            sys_str_format(out, size, "No demos yet: record one with %s", inp_key_name(key));
            return;
        }
    }
    sys_str_copy(out, "No demos yet: record one with `record NAME` in the console", size);
}

}   // namespace

// ---- demo list ----

void demolist_refresh() {
    // Reads the folder twice, first to count and then to fill one array of that size. The list is
    // emptied up front, so each early return below leaves a valid list with no entries.
    sys_free(demolist.entries);
    demolist.entries = nullptr;
    demolist.count = 0;
    demolist.read = true;

    char dirs[2][STORAGE_MAX_PATH];
    int num_dirs = list_dirs(dirs);
    // Because of this row an opened folder never counts as 0, so even an empty one still offers
    // the way out.
    int counted = demolist.folder[0] ? 1 : 0;   // ".." leads back up
    for (int i = 0; i < num_dirs; i++) {
        LIST_PASS pass = {dirs[i], 0, 0, false};
        sys_dir_list(dirs[i], list_entry, &pass);
        counted += pass.count;
    }
    if (counted == 0)
        return;
    demolist.entries = (DEMOLIST_ENTRY *)sys_alloc_here(sizeof(DEMOLIST_ENTRY) * (size_t)counted);
    if (!demolist.entries)
        return;
    if (demolist.folder[0]) {
        // Written before `first` is taken, which keeps it out of the sort and on the top row. Its
        // path stays empty because open_folder goes by the name.
        DEMOLIST_ENTRY &up = demolist.entries[demolist.count++];
        up.path[0] = 0;
        sys_str_copy(up.name, "..", sizeof(up.name));
        up.is_dir = true;
    }
    int first = demolist.count;
    for (int i = 0; i < num_dirs; i++) {
        // The limit can be compared with demolist.count directly, as both include the ".." row.
        LIST_PASS pass = {dirs[i], 0, counted, true};
        sys_dir_list(dirs[i], list_entry, &pass);
    }
    // Folders first, then by name; a demo present in both places shows twice, the user's first.
    std::stable_sort(demolist.entries + first, demolist.entries + demolist.count, entry_before);
    // The selection is kept by index, not by name; one past the end of a shorter list is dropped.
    if (demolist.selected >= demolist.count)
        demolist.selected = -1;
}

int demolist_count() { return demolist.count; }

// Null for -1 or an index outside the list, which lets callers pass demolist.selected without
// checking it first.
const DEMOLIST_ENTRY *demolist_entry(int index) {
    return index >= 0 && index < demolist.count ? &demolist.entries[index] : nullptr;
}

const char *demolist_folder() { return demolist.folder; }

// Stores the index unchecked; demolist_entry does the range check when the selection is used.
void demolist_select(int index) { demolist.selected = index; }

void demolist_activate() {
    const DEMOLIST_ENTRY *e = demolist_entry(demolist.selected);
    if (!e)
        return;
    if (e->is_dir) {
        // open_folder ends in a refresh that frees the array `e` points into, so it is given a
        // copy that outlives it.
        DEMOLIST_ENTRY copy = *e;
        // The index belonged to the folder being left and would pick an unrelated row in the new
        // one.
        demolist.selected = -1;
        open_folder(copy);
    } else if (client_play_demo(e->path) != 0) {
        game_client.menus->popup = POPUP_DISCONNECTED;   // shows why, from client_error_string
    }
}

void menus_render_demos(const UI_RECT *rect) {
    if (!demolist.read)
        demolist_refresh();
    UI_RECT box, list, buttons, refresh, play;
    rounded_rect_fill(rect, menus_active_tab_color(), CORNER_ALL, 10);
    ui_margin(rect, 10, &box);
    ui_hsplit_bottom(&box, 30, &list, &buttons);
    ui_hsplit_top(&buttons, 5, nullptr, &buttons);
    // The 250 units hold two buttons of 120 with 10 between them.
    ui_vsplit_right(&buttons, 250, nullptr, &buttons);
    ui_vsplit_left(&buttons, 120, &refresh, &buttons);
    ui_vsplit_right(&buttons, 120, nullptr, &play);

    char title[300] = "Demos";
    if (demolist.folder[0])
        sys_str_format(title, sizeof(title), "Demos: %s", demolist.folder);
    list_box_start(&demolist, &list, 17, title, demolist.count, demolist.selected);
    for (int i = 0; i < demolist.count; i++) {
        // Called for hidden rows too, since each call moves the list box on by one row; only the
        // label is skipped for them.
        LIST_ITEM item = list_box_next_item(&demolist.entries[i]);
        if (!item.visible)
            continue;
        char text[260];
        sys_str_format(text, sizeof(text), "%s%s", demolist.entries[i].name,
                       demolist.entries[i].is_dir ? "/" : "");
        ui_do_label_fit(&item.rect, text, 17 * 0.8f, -1);
    }
    char empty[128];
    empty_demos_text(empty, sizeof(empty));
    demolist.selected = list_box_finish(empty);

    static int refresh_id, play_id;
    if (ui_do_button(&refresh_id, "Refresh", 0, &refresh, ui_draw_menu_button, nullptr))
        demolist_refresh();
    // Looked up after the Refresh button, which may have freed the entries and built new ones.
    const DEMOLIST_ENTRY *selected = demolist_entry(demolist.selected);
    if (ui_do_button(&play_id, selected && selected->is_dir ? "Open" : "Play", 0, &play, ui_draw_menu_button,
                     nullptr))
        demolist_activate();
}

// ---- player bar ----

float demo_speed_slower(float speed) {
    // Goes to the next lower step of 8, 4, 2, 1, 0.5, 0.05: a speed of 3 becomes 2, and 0.05
    // stays.
    return speed > 4 ? 4 : speed > 2 ? 2 : speed > 1 ? 1 : speed > 0.5f ? 0.5f : 0.05f;
}

float demo_speed_faster(float speed) {
    // The same steps upwards: 0.05 becomes 0.5, 3 becomes 4, and 8 stays.
    return speed < 0.5f ? 0.5f : speed < 1 ? 1 : speed < 2 ? 2 : speed < 4 ? 4 : 8;
}

void menus_render_demo_player(const UI_RECT *rect) {
    const DEMO_PLAYBACK_INFO *info = client_demoplayer_info();
    bool menu = menus_is_active();
    UI_RECT strip, seek, buttons;
    // With the menu open, 50 units less the margins leave 40: 15 for the seek bar, a gap of 5 and
    // 20 for the buttons. Without it the seek bar fills the 15 left of 25.
    ui_hsplit_bottom(rect, menu ? 50 : 25, nullptr, &strip);
    ui_vmargin(&strip, 250, &strip);
    rounded_rect_fill(&strip, menus_active_tab_color(), CORNER_T, 10);
    ui_margin(&strip, 5, &strip);
    seek = strip;
    if (menu) {
        ui_hsplit_top(&strip, 15, &seek, &buttons);
        ui_hsplit_top(&buttons, 5, nullptr, &buttons);
    }

    // Ticks come from the file: a range that is empty or runs backwards shows nothing played.
    int64_t total = (int64_t)info->last_tick - info->first_tick;
    int64_t played = (int64_t)info->current_tick - info->first_tick;
    double fraction = total > 0 ? (double)played / (double)total : 0;
    // The current tick may lie outside the range given by the file, so the bar is held between
    // empty and full.
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    rounded_rect_fill(&seek, VEC4(0, 0, 0, 0.5f), CORNER_ALL, 5);
    UI_RECT filled = seek;
    // Never narrower than 10, and exactly full at the end: for a bar 210 wide, half played gives
    // 200 * 0.5 + 10 = 110.
    filled.w = (float)((seek.w - 10) * fraction) + 10;
    rounded_rect_fill(&filled, VEC4(1, 1, 1, 0.5f), CORNER_ALL, 5);
    char text[64];
    format_time(text, sizeof(text), total > 0 ? (played < 0 ? 0 : played) : 0, total > 0 ? total : 0);
    ui_do_label(&seek, text, seek.h / ui_scale() * 0.7f, 0, -1);

    static int seek_id;
    if (total > 0) {
        // The result is ignored; the call is there to let the bar become the active item. Seeking
        // below tests for that, so it follows the mouse while the bar stays active.
        ui_do_button(&seek_id, "", 0, &seek, nullptr, nullptr);
        float to = seek.w > 0 ? (ui_mouse_x() - seek.x) / seek.w : 0;
        if (ui_active_item() == &seek_id && ui_mouse_inside(&seek) && to > 0 && to < 1) {
            // Effects and sounds of the skipped ticks must not play.
            game_client.full_reset();
            // Set only around the jump, so events are heard again as playback goes on from the new
            // position.
            game_client.mute_events = true;
            client_demoplayer_set_position(to);
            game_client.mute_events = false;
        }
    }
    if (!menu)
        return;

    UI_RECT exit;
    // Exit is cut from the right end before the other buttons eat into the row from the left.
    ui_vsplit_right(&buttons, 60, &buttons, &exit);
    static int pause_id, play_id, slower_id, faster_id, exit_id;
    if (bar_button(&pause_id, "| |", info->paused, &buttons))
        client_demoplayer_set_pause(!info->paused);
    if (bar_button(&play_id, ">", !info->paused, &buttons)) {
        // Play also returns to normal speed, while the pause button leaves the speed alone.
        client_demoplayer_set_pause(0);
        client_demoplayer_set_speed(1);
    }
    if (bar_button(&slower_id, "<<", 0, &buttons))
        client_demoplayer_set_speed(demo_speed_slower(info->speed));
    if (bar_button(&faster_id, ">>", 0, &buttons))
        client_demoplayer_set_speed(demo_speed_faster(info->speed));
    ui_vsplit_left(&buttons, 10, nullptr, &buttons);   // with the 5 after the last button: 15
    // Whole numbers from 1 up, one decimal below: 2 shows as "x2", 0.5 as "x0.5".
    sys_str_format(text, sizeof(text), info->speed >= 1 ? "x%.0f" : "x%.1f", (double)info->speed);
    ui_do_label(&buttons, text, 20 * 0.7f, -1, -1);
    if (ui_do_button(&exit_id, "Exit", 0, &exit, ui_draw_menu_button, nullptr))
        client_disconnect();
}
