// The pages shown while connected (game, server info, call vote) and the list box widget that
// the vote options and the demo list share.
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/motd.h"
#include "game/client/components/voting.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/client/game_config.h"

namespace {

// ---- list box state: one list box at a time ----

enum { LIST_MAX_ROW_IDS = 8192 };
// Only the addresses matter, the bytes are not read. They stay the same from frame to frame, which
// a widget id needs; a row past the last one is still drawn but cannot be clicked.
char row_ids[LIST_MAX_ROW_IDS];   // one address per row index, as the rows' widget ids

// Filled by list_box_start, advanced by each list_box_next_item and read by list_box_finish. As
// there is one instance, a second list may start only after the first has finished. Sizes here are
// already multiplied by ui_scale.
struct LIST_BOX {
    UI_RECT body;   // clipped area
    UI_RECT rows;   // body narrowed by 5 on each side
    float row_height;
    float offset;   // how far the rows are scrolled up
    // The highlight goes by this value and clicks change `selected`, so a click in mid-list cannot
    // highlight two rows in one frame.
    int selected_start;
    int selected;
    int index;
};
LIST_BOX list_box;

// An index into the server's option list, -1 for none.
int vote_option = -1;
// A client id rather than a row number, so the choice stays on the same slot when other players
// come or go; -1 for none.
int vote_player = -1;
unsigned vote_options_hash;

// Detects a changed option list (cleared and resent, maybe shorter) so a stale choice is dropped.
unsigned options_hash(const VOTING *voting) {
    // FNV-1a over the bytes of the option texts, with the number of options mixed into the start
    // value so that the count affects the result as well.
    unsigned h = 2166136261u ^ (unsigned)voting->num_options();
    for (int i = 0; i < voting->num_options(); i++)
        for (const char *c = voting->option(i); *c; c++)
            h = (h ^ (unsigned char)*c) * 16777619u;
    return h;
}

// Takes 120 units and a gap of 10 off the left of `row`, so the buttons that are shown close up
// without holes.
void team_button(UI_RECT *row, const char *text, int team) {
    UI_RECT button;
    ui_vsplit_left(row, 120, &button, row);
    ui_vsplit_left(row, 10, nullptr, row);
    // The text's address doubles as the widget id, so `text` must be a string that stays in place
    // between frames, such as the literals passed by menus_render_game.
    if (ui_do_button(text, text, 0, &button, ui_draw_menu_button, nullptr)) {
        char line[32];
        sys_str_format(line, sizeof(line), "team %d", team);
        // Joins through the console command, as if typed: "team -1" spectates, "team 0" and "team
        // 1" join a side.
        console_run_line(line);
        menus_set_active(false);
    }
}

// A title at size 32 and a clipped text at size `size` below it, inside a (1, 1, 1, 0.25) box.
void info_part(const UI_RECT *part, const char *title, float title_wrap, const char *text, float size,
               float text_wrap) {
    rounded_rect_fill(part, VEC4(1, 1, 1, 0.25f), CORNER_ALL, 10);
    UI_RECT inner, title_row, body;
    ui_margin(part, 5, &inner);
    ui_vsplit_left(&inner, 5, nullptr, &title_row);
    // Long server texts are cut off at the box instead of running over its neighbours; the clip
    // has to be lifted again before returning.
    ui_clip_enable(&inner);
    ui_do_label(&title_row, title, 32, -1, title_wrap);
    ui_hsplit_top(&title_row, 37, nullptr, &body);
    ui_do_label(&body, text, size, -1, text_wrap);
    ui_clip_disable();
}

}   // namespace

// ---- list box ----

void list_box_start(const void *id, const UI_RECT *rect, float row_height, const char *title, int item_count,
                    int selected) {
    // One scroll position serves whichever list box is shown, and its address is the scrollbar's
    // widget id.
    static float scroll;
    UI_RECT header, footer, body, bar;
    ui_hsplit_top(rect, 17, &header, &body);
    ui_hsplit_bottom(&body, 17, &body, &footer);
    rounded_rect_fill(&header, VEC4(1, 1, 1, 0.25f), CORNER_T, 5);
    rounded_rect_fill(&footer, VEC4(1, 1, 1, 0.25f), CORNER_B, 5);
    rounded_rect_fill(&body, VEC4(0, 0, 0, 0.15f), 0, 0);
    ui_do_label_fit(&header, title, 17 * 0.8f, 0);
    ui_vsplit_right(&body, 15, &body, &bar);
    ui_hmargin(&bar, 5, &bar);
    scroll = ui_do_scrollbar_v(&scroll, &bar, scroll);

    list_box.body = body;
    ui_vmargin(&body, 5, &list_box.rows);
    list_box.row_height = row_height * ui_scale();
    // Whole rows only, and 0 for a row height of 0, which avoids the division.
    int fitting = list_box.row_height > 0 ? (int)(body.h / list_box.row_height) : 0;
    // Scrolls by the rows that do not fit: with 10 rows of height 24 in a body of 100, 4 fit, so a
    // scroll of 1 moves the list up by 6 * 24 = 144. A list that fits stays at 0 wherever the bar
    // stands.
    list_box.offset = item_count > fitting ? scroll * (item_count - fitting) * list_box.row_height : 0;
    list_box.selected_start = selected;
    list_box.selected = selected;
    list_box.index = 0;
    // The clip stays on while the caller draws its rows and is lifted in list_box_finish, so each
    // start needs its finish.
    ui_clip_enable(&list_box.body);
}

// Places the next row from a running index, so the caller must ask for each row in order, hidden
// ones included, and should draw only when `visible` is set.
LIST_ITEM list_box_next_item(const void *id) {
    LIST_ITEM item;
    int index = list_box.index++;
    UI_RECT row = {list_box.rows.x, list_box.rows.y + index * list_box.row_height - list_box.offset,
                   list_box.rows.w, list_box.row_height};
    // Two units less than the row height leave a gap between rows. The height is divided by the
    // scale because the split takes unscaled units.
    ui_hsplit_top(&row, list_box.row_height / ui_scale() - 2, &item.rect, nullptr);
    const UI_RECT &b = list_box.body;
    // A row that is only partly inside the body still counts as visible; the clip cuts off the
    // rest.
    item.visible = item.rect.y + item.rect.h > b.y && item.rect.y < b.y + b.h;
    item.selected = index == list_box.selected_start;
    if (item.selected) {
        UI_RECT r;
        ui_margin(&item.rect, 1.5f, &r);
        rounded_rect_fill(&r, ui_selected_color(), CORNER_ALL, 4);
    }
    // Hidden rows get no button, so a click outside the body cannot select a row scrolled out of
    // it.
    if (item.visible && index < LIST_MAX_ROW_IDS &&
        ui_do_button(&row_ids[index], "", 0, &item.rect, nullptr, nullptr))
        list_box.selected = index;
    return item;
}

int list_box_finish(const char *empty_text) {
    // An index of 0 means no row was requested since list_box_start, so the list is empty. A null
    // text shows nothing.
    if (list_box.index == 0 && empty_text) {
        UI_RECT r = list_box.rows;
        r.y += list_box.body.h / 3;
        ui_do_label(&r, empty_text, 16, 0, r.w);
    }
    ui_clip_disable();
    return list_box.selected;
}

// ---- pages ----

void menus_render_game(const UI_RECT *rect) {
    UI_RECT box, row, button;
    ui_hsplit_top(rect, 45, &box, nullptr);
    rounded_rect_fill(&box, menus_active_tab_color(), CORNER_ALL, 10);
    ui_hsplit_top(&box, 10, nullptr, &row);
    ui_hsplit_top(&row, 25, &row, nullptr);
    ui_vmargin(&row, 10, &row);

    ui_vsplit_right(&row, 120, &row, &button);
    static int disconnect_id;
    // Handled before the snapshot is checked, so leaving works even when no player info or game
    // item has arrived.
    if (ui_do_button(&disconnect_id, "Disconnect", 0, &button, ui_draw_menu_button, nullptr))
        client_disconnect();

    const SNAP_STATE &snap = game_client.snap;
    if (!snap.my_player_info || !snap.game_item)
        return;
    int team = snap.my_player_info->team;
    // Only teams other than the player's own are offered. In a team game a red player (0) sees
    // Spectate and Join Blue; without teams a playing one sees just Spectate, and a spectator (-1)
    // just Join Game.
    if (team != -1)
        team_button(&row, "Spectate", -1);
    if (snap.game_item->flags & GAMEFLAG_TEAMS) {
        if (team != 0)
            team_button(&row, "Join Red", 0);
        if (team != 1)
            team_button(&row, "Join Blue", 1);
    } else if (team != 0) {
        team_button(&row, "Join Game", 0);
    }
}

void menus_render_server_info(const UI_RECT *rect) {
    const SNAP_STATE &snap = game_client.snap;
    // The player's own latency is printed below, so nothing is drawn until that item is there.
    if (!snap.my_player_info)
        return;
    SERVER_INFO info;
    client_server_info(&info);
    // Server texts are only arguments of a bounded format, and are shown as clean single lines.
    sys_str_sanitize_strong(info.name);
    sys_str_sanitize_strong(info.version);
    sys_str_sanitize_strong(info.game_type);
    sys_str_sanitize_strong(info.map);

    rounded_rect_fill(rect, menus_active_tab_color(), CORNER_ALL, 10);
    UI_RECT view, top, bottom, left, right;
    ui_margin(rect, 10, &view);
    float s = ui_scale();
    // Half the height less 5, followed by a gap of 10, makes both halves equal: 400 pixels at
    // scale 2 are 200 units, split into 95, 10 and 95. The width is split the same way.
    ui_hsplit_top(&view, view.h / s / 2 - 5, &top, &bottom);
    ui_hsplit_top(&bottom, 10, nullptr, &bottom);
    ui_vsplit_left(&top, top.w / s / 2 - 5, &left, &right);
    ui_vsplit_left(&right, 10, nullptr, &right);

    char text[1024];
    sys_str_format(text, sizeof(text), "%s\n\nAddress: %s\nPing: %d\nVersion: %s\nPassword: %s\n", info.name,
                   game_config.ui_server_address, snap.my_player_info->latency, info.version,
                   (info.flags & SERVER_FLAG_PASSWORD) ? "Yes" : "No");
    info_part(&left, "Server info", 250, text, 20, 250);
    UI_RECT favorite;
    ui_margin(&left, 5, &favorite);
    ui_hsplit_bottom(&favorite, 20, nullptr, &favorite);
    const NET_ADDRESS *address = client_server_address();
    // Without a server address the box shows unticked, and the test below ignores clicks on it.
    int is_favorite = address && srvbrowse_is_favorite(address);
    static int favorite_id;
    if (ui_do_button(&favorite_id, "Favorite", is_favorite, &favorite, ui_draw_checkbox, nullptr) &&
        address) {
        if (is_favorite)
            srvbrowse_remove_favorite(address);
        else
            srvbrowse_add_favorite(address);
    }

    const OBJ_GAME *game = snap.game_item;
    // The game item may be missing from the snapshot; both limits then read 0.
    sys_str_format(text, sizeof(text),
                   "\n\nGametype: %s\nMap: %s\nScore limit: %d\nTime limit: %d\n\nPlayers: %d/%d\n",
                   info.game_type, info.map, game ? game->score_limit : 0, game ? game->time_limit : 0,
                   snap.client_count, info.max_players);
    info_part(&right, "Game info", 250, text, 20, 250);

    const char *motd = game_client.motd ? game_client.motd->text : "";
    info_part(&bottom, "MOTD", -1, motd, 16, bottom.w - 20 * s);
}

void menus_render_callvote(const UI_RECT *rect) {
    static const char *const tabs[] = {"Options", "Kick"};
    VOTING *voting = game_client.voting;
    UI_RECT area;
    // A reference into the menus object: assigning to it below changes the tab stored there.
    int &vote_subpage = game_client.menus->callvote_tab;
    int page = menus_render_side_tabs(rect, tabs, 2, vote_subpage, &area);
    if (page != vote_subpage) {
        vote_subpage = page;
        // Both choices go when the tab changes, so "Call vote" cannot act on something picked
        // before the switch.
        vote_option = -1;
        vote_player = -1;
    }
    UI_RECT row, button;
    ui_hsplit_bottom(&area, 35, &area, &row);
    ui_hmargin(&row, 5, &row);
    ui_vsplit_right(&row, 120, nullptr, &button);

    if (vote_subpage == 0) {
        int count = voting ? voting->num_options() : 0;
        unsigned hash = voting ? options_hash(voting) : 0;
        // Checked before the list is drawn, so an old index is neither highlighted nor voted on. A
        // list resent with the same texts hashes the same and keeps the choice.
        if (hash != vote_options_hash) {
            vote_options_hash = hash;
            vote_option = -1;
        }
        static int list_id;
        list_box_start(&list_id, &area, 24, "Options", count, vote_option);
        for (int i = 0; i < count; i++) {
            // Passing one id for all rows works because the list box takes its widget ids from
            // row_ids by index.
            LIST_ITEM item = list_box_next_item(&list_id);
            if (item.visible)
                ui_do_label_fit(&item.rect, voting->option(i), 16, -1);
        }
        vote_option = list_box_finish("This server offers no votes");
    } else {
        UI_RECT header, footer, body;
        ui_hsplit_top(&area, 20, &header, &body);
        ui_hsplit_bottom(&body, 20, &body, &footer);
        rounded_rect_fill(&header, VEC4(1, 1, 1, 0.25f), CORNER_T, 5);
        rounded_rect_fill(&footer, VEC4(1, 1, 1, 0.25f), CORNER_B, 5);
        rounded_rect_fill(&body, VEC4(0, 0, 0, 0.15f), 0, 0);
        ui_do_label_fit(&header, "Players", 18, 0);
        ui_clip_enable(&body);
        for (int i = 0; i < MAX_CLIENTS; i++) {
            // Slots without a player take no space: a row is cut from the top of `body` only after
            // this test.
            if (!game_client.snap.player_items[i])
                continue;
            UI_RECT item, square, name;
            ui_hsplit_top(&body, 25, &item, &body);
            if (ui_do_button(&game_client.clients[i], "", vote_player == i, &item, ui_draw_list_row, nullptr))
                vote_player = i;
            square = {item.x, item.y, item.h, item.h};
            // The name starts right of the square that holds the figure. item.h is in scaled
            // pixels, so it is turned back into units for the split.
            ui_vsplit_left(&item, item.h / ui_scale(), nullptr, &name);
            PIB_LOOK look = game_client.clients[i].own_look;
            // `look` is a local copy, so fitting the figure to the row does not change the
            // player's size elsewhere.
            look.size = item.h;
            draw_pib(pose_standing(), &look, 0, VEC2(1, 0),
                     VEC2(square.x + square.w / 2, square.y + square.h / 2));
            ui_do_label_fit(&name, game_client.clients[i].name, 18, -1);
        }
        ui_clip_disable();
    }

    static int call_id;
    if (ui_do_button(&call_id, "Call vote", 0, &button, ui_draw_menu_button, nullptr) && voting) {
        if (vote_subpage == 0) {
            // Rejects -1, when nothing is chosen, and an index beyond the current options.
            if (vote_option >= 0 && vote_option < voting->num_options())
                voting->call_option(vote_option);
        } else if (snap_client_id_ok(vote_player) && game_client.snap.player_items[vote_player]) {
            // Reached only if the chosen slot still has a player, who may have left since the
            // click; the id is checked before it is used as an index. Unlike an option vote, this
            // closes the menu.
            voting->call_kick(vote_player);
            menus_set_active(false);
        }
    }
}
