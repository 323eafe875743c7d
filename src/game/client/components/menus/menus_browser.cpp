// The server browser page: the sortable list, quick search, filters, server details, the
// version notice and the connect box. Everything a server reports is drawn one line per cell and
// cut to its cell; only the rows in view are laid out, so a list of thousands costs no more than
// a screenful.
#include <cstdint>
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/serverbrowser.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "game/client/components/menus/menus.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

// Draws the browser page anew each frame from widgets that report a click as they are drawn.
// menus_render_browser_page splits the page and calls the server list, then the filter or details
// panel, then draws the status row and the connect box. The list lays out its headers first,
// because the cells below read the column positions stored there, then settles the scroll and the
// selection, then draws the rows. The address in game_config.ui_server_address ties the parts
// together: a clicked row writes it, the next frame finds its selection by it, and Connect uses
// it.
#define MENUS_DOWNLOAD_SITE "https://www.pindrel.invalid"

namespace {

const VEC4 highlight(0.4f, 0.4f, 1, 1);

// These values index `columns`, so the order here and the order of the table's rows must stay the
// same. It is also the order in which the left-hand columns are laid out.
enum {
    COL_SPACER,
    COL_LOCK,
    COL_STANDARD,
    COL_FAVORITE,
    COL_NAME,
    COL_GAMETYPE,
    COL_MAP,
    COL_PLAYERS,
    COL_SPACER2,
    COL_PING,
    NUM_COLUMNS
};
enum { PLACE_LEFT, PLACE_RIGHT, PLACE_REST };

// `rect` is no setting but a result: render_list_headers writes it each frame and cell() reads it
// afterwards. The record's own address serves as the id of its header button, so the records must
// not move.
struct COLUMN {
    const char *caption;
    int sort;   // -1: not sortable
    int place;
    float width;
    UI_RECT rect;
};

// The fixed columns take 52 units on the left (2 + 3 * 14, and a gap of 2 after each of the four)
// and 270 on the right (260 of width and five gaps). The name column gets what is left: 278 of a
// 600-unit header.
COLUMN columns[NUM_COLUMNS] = {
    {" ", -1, PLACE_LEFT, 2, {}},
    {" ", -1, PLACE_LEFT, 14, {}},
    {" ", -1, PLACE_LEFT, 14, {}},
    {" ", -1, PLACE_LEFT, 14, {}},
    {"Name", SRVBROWSE_SORT_NAME, PLACE_REST, 300, {}},
    {"Type", SRVBROWSE_SORT_GAMETYPE, PLACE_RIGHT, 50, {}},
    {"Map", SRVBROWSE_SORT_MAP, PLACE_RIGHT, 100, {}},
    {"Players", SRVBROWSE_SORT_NUMPLAYERS, PLACE_RIGHT, 60, {}},
    {" ", -1, PLACE_RIGHT, 10, {}},
    {"Ping", SRVBROWSE_SORT_PING, PLACE_RIGHT, 40, {}},
};

// The comparison is exact and case-sensitive, so a server that reports "ctf" counts as
// non-standard and gets the icon in its row.
bool is_standard_gametype(const char *type) {
    return !strcmp(type, "DM") || !strcmp(type, "TDM") || !strcmp(type, "CTF");
}

// A row's cell: the column's x and width at the row's y and height.
UI_RECT cell(int column, const UI_RECT *row) {
    // Valid once render_list_headers has run in this frame; before that the column still has the
    // position of the last layout, or zeros.
    return UI_RECT{columns[column].rect.x, row->y, columns[column].rect.w, row->h};
}

// Draws `text` cut to `rect` with the first case-insensitive occurrence of `find` (if any, and
// if `find` is not empty) in the highlight colour. Offsets are taken on the drawn text itself.
void label_with_match(const UI_RECT *rect, const char *text, const char *find, float size) {
    // The copy stops at 252 bytes and turns control characters into spaces one for one. Searching
    // this copy rather than `text` is what keeps the offsets below right for the characters that
    // are drawn.
    char shown[256];
    int n = 0;
    for (; text[n] && n < (int)sizeof(shown) - 4; n++)
        shown[n] = (unsigned char)text[n] < 32 ? ' ' : text[n];
    shown[n] = 0;
    // An empty search string must not reach the search as a match, so it takes the same plain path
    // as a string that is not found.
    const char *hit = find[0] ? sys_str_find_nocase(shown, find) : nullptr;
    if (!hit) {
        ui_do_label_fit(rect, shown, size, -1);
        return;
    }
    // The gfx_text calls here take the size with the UI scale applied, while ui_do_label_fit and
    // ui_fit_length are given the plain size. Mixing the two would measure one width and draw
    // another.
    float scaled = size * ui_scale();
    // `keep` is how many bytes are drawn of the text itself. When the text is too wide, the width
    // of the dots is taken off first, so that text and dots together fit the cell.
    int keep = n;
    bool cut = gfx_text_width(scaled, shown, -1) > rect->w;
    if (cut)
        keep = ui_fit_length(shown, size, rect->w - gfx_text_width(scaled, "...", -1));
    // "Big CTF arena" searched for "ctf" gives start 4 and end 7. If only 6 bytes fit, end becomes
    // 6 and the pieces are "Big ", "CT", nothing and the dots. A match wholly behind the cut has
    // start and end both at `keep`, so nothing is highlighted.
    int start = (int)(hit - shown);
    int end = start + (int)strlen(find);
    if (end > n)
        end = n;
    start = start < keep ? start : keep;
    end = end < keep ? end : keep;

    gfx_blend_normal();
    TEXT_CURSOR cursor;
    // One cursor serves all the pieces, so each continues where the last one ended. The text
    // colour is state that outlives the call, which is why it goes back to white before the rest
    // is drawn.
    gfx_text_set_cursor(&cursor, rect->x, rect->y, scaled, TEXTFLAG_RENDER);
    gfx_text_ex(&cursor, shown, start);
    gfx_text_color(highlight.r, highlight.g, highlight.b, highlight.a);
    gfx_text_ex(&cursor, shown + start, end - start);
    gfx_text_color(1, 1, 1, 1);
    gfx_text_ex(&cursor, shown + end, keep - end);
    if (cut)
        gfx_text_ex(&cursor, "...", -1);
}

// The colour is set for the one label and put back to white, since later labels would otherwise
// inherit it.
void label_colored(const UI_RECT *rect, const char *text, float size, int align, VEC4 color) {
    gfx_text_color(color.r, color.g, color.b, color.a);
    ui_do_label_fit(rect, text, size, align);
    gfx_text_color(1, 1, 1, 1);
}

}   // namespace

// The icon is stretched to the given rectangle. An image that is not found gives texture id -1
// instead of a null dereference, and the quad colour is set to white so that an earlier colour
// does not tint the icon.
void menus_draw_browse_icon(const char *sprite, const UI_RECT *rect) {
    const CONTENT_IMAGE *image = content_image_find("browseicons");
    gfx_texture_set(image ? image->id : -1);
    gfx_quads_begin();
    gfx_quads_setcolor(1, 1, 1, 1);
    atlas_pick(content_sprite_find(sprite));
    gfx_quads_draw_topleft(rect->x, rect->y, rect->w, rect->h);
    gfx_quads_end();
}

namespace {

// Columns: those from the left in order, those from the right in reverse, the rest between;
// each header is a sort button.
void render_list_headers(UI_RECT headers) {
    for (int i = 0; i < NUM_COLUMNS; i++) {
        if (columns[i].place != PLACE_LEFT)
            continue;
        // `headers` shrinks with each split, so each column starts where the one before it ended,
        // plus the gap of 2.
        ui_vsplit_left(&headers, columns[i].width, &columns[i].rect, &headers);
        if (i + 1 < NUM_COLUMNS)
            ui_vsplit_left(&headers, 2, nullptr, &headers);
    }
    // Walking backwards puts the last column, the ping, at the right edge and the earlier ones to
    // its left, so the table still reads from left to right in its own order.
    for (int i = NUM_COLUMNS - 1; i >= 0; i--) {
        if (columns[i].place != PLACE_RIGHT)
            continue;
        ui_vsplit_right(&headers, columns[i].width, &headers, &columns[i].rect);
        ui_vsplit_right(&headers, 2, &headers, nullptr);
    }
    // This has to follow both loops: only then is `headers` down to the space between the two
    // groups.
    for (int i = 0; i < NUM_COLUMNS; i++)
        if (columns[i].place == PLACE_REST)
            columns[i].rect = headers;

    for (int i = 0; i < NUM_COLUMNS; i++) {
        COLUMN &c = columns[i];
        // Captions with sort -1 are drawn as buttons too, but a click on them changes nothing. A
        // click on the current sort column flips the order between 0 and 1; a click on another
        // column selects it and starts again at order 0.
        if (ui_do_button(&c, c.caption, c.sort >= 0 && client_config.b_sort == c.sort, &c.rect,
                         ui_draw_grid_header, nullptr) &&
            c.sort >= 0) {
            if (client_config.b_sort == c.sort) {
                client_config.b_sort_order ^= 1;
            } else {
                client_config.b_sort_order = 0;
                client_config.b_sort = c.sort;
            }
        }
    }
}

// The wheel and the scroll bar move the list; returns the scroll range in rows (0: no scrolling).
int update_list_scroll(MENUS *m, const UI_RECT *scroll, int num, int visible) {
    // The ten extra rows let the list scroll past its end. With 100 servers and 20 rows in view
    // the range is 90; with 5 servers it would be -5 and becomes 0, which turns scrolling off.
    int range = num + 10 - visible;
    if (range < 1)
        range = 0;
    if (range > 0 && menus_is_active()) {
        // The scroll position is a fraction from 0 to 1, so a wheel step of 1 / range moves the
        // list by exactly one row whatever its length. The check for range > 0 above also keeps
        // this division valid.
        for (int i = 0; i < menus_num_events(); i++) {
            const INPUT_EVENT &e = menus_events()[i];
            if (!(e.flags & INPFLAG_PRESS))
                continue;
            if (e.key == KEY_MOUSE_WHEEL_UP)
                m->server_list_scroll -= 1.0f / range;
            else if (e.key == KEY_MOUSE_WHEEL_DOWN)
                m->server_list_scroll += 1.0f / range;
        }
    }
    // Written as "not greater than 0" so that a NaN ends up at 0 as well; a plain "less than 0"
    // would let it through.
    if (!(m->server_list_scroll > 0))
        m->server_list_scroll = 0;
    if (m->server_list_scroll > 1)
        m->server_list_scroll = 1;
    m->server_list_scroll = ui_do_scrollbar_v(&m->server_list_scroll, scroll, m->server_list_scroll);
    // The scroll bar is drawn even when there is nothing to scroll, so a value it returned is
    // dropped here and a short list stays at its top.
    if (range == 0)
        m->server_list_scroll = 0;
    return range;
}

// The selection is the entry whose address text is the one in the connect box.
// A search that found nothing is repeated only once the address or the list changed.
void sync_selection(MENUS *m, int num) {
    // These remember the last search. Without them an address that is not in the list, such as one
    // typed by hand, would cost a comparison with each server in each frame.
    static char searched_address[sizeof(game_config.ui_server_address)];
    static int searched_num = -1;
    static bool search_failed = false;
    // The stored index alone proves nothing, since sorting or filtering can put another server at
    // that place. Its address is compared each frame, and a mismatch or a missing entry starts a
    // new search.
    const SERVER_INFO *sel = srvbrowse_sorted_get(m->selected_server);
    bool stale = !sel || strcmp(sel->address_text, game_config.ui_server_address) != 0;
    if (stale && !(search_failed && searched_num == num &&
                   strcmp(searched_address, game_config.ui_server_address) == 0)) {
        searched_num = num;
        sys_str_copy(searched_address, game_config.ui_server_address, sizeof(searched_address));
        m->selected_server = -1;
        for (int i = 0; i < num; i++) {
            const SERVER_INFO *item = srvbrowse_sorted_get(i);
            if (item && !strcmp(item->address_text, game_config.ui_server_address)) {
                m->selected_server = i;
                break;
            }
        }
        search_failed = m->selected_server == -1;
    } else if (stale) {
        m->selected_server = -1;
    }
}

// The cells of one server's row.
void render_server_row(const SERVER_INFO *item, const UI_RECT *row) {
    UI_RECT c;
    if (item->flags & SERVER_FLAG_PASSWORD) {
        c = cell(COL_LOCK, row);
        menus_draw_browse_icon("browse_lock", &c);
    }
    // The icon marks the exception: a standard game type leaves this cell empty.
    if (!is_standard_gametype(item->game_type)) {
        c = cell(COL_STANDARD, row);
        menus_draw_browse_icon("browse_unpure", &c);
    }
    if (item->favorite) {
        c = cell(COL_FAVORITE, row);
        menus_draw_browse_icon("browse_heart", &c);
    }
    c = cell(COL_NAME, row);
    // The hit flags say where the quick search matched. A match in the name is highlighted in
    // place; a match on a player has no text in this row to mark, so the player count below is
    // coloured instead.
    if (client_config.b_filter_string[0] && (item->quicksearch_hit & QUICKSEARCH_NAME))
        label_with_match(&c, item->name, client_config.b_filter_string, 12);
    else
        ui_do_label_fit(&c, item->name, 12, -1);
    c = cell(COL_GAMETYPE, row);
    ui_do_label_fit(&c, item->game_type, 12, 0);
    c = cell(COL_MAP, row);
    ui_do_label_fit(&c, item->map, 12, -1);
    char text[32];
    sys_str_format(text, sizeof(text), "%i/%i", item->num_players, item->max_players);
    c = cell(COL_PLAYERS, row);
    if (client_config.b_filter_string[0] && (item->quicksearch_hit & QUICKSEARCH_PLAYER))
        label_colored(&c, text, 12, 1, highlight);
    else
        ui_do_label_fit(&c, text, 12, 1);
    sys_str_format(text, sizeof(text), "%i", item->latency);
    c = cell(COL_PING, row);
    ui_do_label_fit(&c, text, 12, 1);
}

// Only the rows in view are laid out. Returns the row clicked this frame, or null.
const SERVER_INFO *render_rows(MENUS *m, const UI_RECT &view, int num, float row_h, int range) {
    // With scroll 0.5, range 90 and rows 17 high, shift is 765 and the first row is 45, which
    // lands exactly on the view's top. A shift between two rows gives a first row that begins
    // above the view and is clipped.
    float shift = m->server_list_scroll * range * row_h;
    int first = row_h > 0 ? (int)(shift / row_h) : 0;
    // The range can exceed the number of servers when few rows are in view: 20 servers with 5
    // visible rows give 25.
    if (first > num)
        first = num;
    const SERVER_INFO *clicked = nullptr;
    ui_clip_enable(&view);
    for (int i = first; i < num && row_h > 0; i++) {
        const SERVER_INFO *item = srvbrowse_sorted_get(i);
        if (!item)
            break;
        UI_RECT row = {view.x, view.y + i * row_h - shift, view.w, row_h};
        if (row.y > view.y + view.h)
            break;
        if (i == m->selected_server) {
            UI_RECT r;
            ui_margin(&row, 1.5f, &r);
            rounded_rect_fill(&r, ui_selected_color(), CORNER_ALL, 4);
        }
        // The clickable area is cut to the view by hand, so the hidden part of a row at the edge
        // does not take clicks meant for the headers or the status bar.
        UI_RECT hit = row;
        if (hit.y < view.y) {
            hit.h -= view.y - hit.y;
            hit.y = view.y;
        }
        if (hit.y + hit.h > view.y + view.h)
            hit.h = view.y + view.h - hit.y;
        // The server record is the button's id rather than the row number, so a press stays with
        // its server while the list scrolls. There is no draw function, as the row draws its own
        // cells next.
        if (ui_do_button(item, "", 0, &hit, nullptr, nullptr))
            clicked = item;
        render_server_row(item, &row);
    }
    ui_clip_disable();
    return clicked;
}

// Status bar: quick search and the counts.
void render_list_status(UI_RECT status, int num) {
    // The sum covers the whole filtered list, not just the rows in view. It has 64 bits because
    // the counts are what servers report, and adding them up in an int could overflow.
    int64_t shown_players = 0;
    for (int i = 0; i < num; i++) {
        const SERVER_INFO *item = srvbrowse_sorted_get(i);
        if (item)
            shown_players += item->num_players;
    }
    rounded_rect_fill(&status, VEC4(1, 1, 1, 0.25f), CORNER_B, 5);
    ui_margin(&status, 5, &status);
    UI_RECT search, label, box;
    ui_vsplit_left(&status, 250, &search, &status);
    const char *search_label = "Quick search: ";
    // The text is measured at its scaled size and the width is divided by the scale again, so that
    // it is in the same units as the 250 above.
    ui_vsplit_left(&search, gfx_text_width(14 * ui_scale(), search_label, -1) / ui_scale(), &label, &box);
    ui_do_label(&label, search_label, 14, -1, -1);
    ui_do_edit_box(client_config.b_filter_string, &box, client_config.b_filter_string,
                   sizeof(client_config.b_filter_string), 14, 0);
    char counts[128];
    sys_str_format(counts, sizeof(counts), "%d of %d servers, %lld players", num, srvbrowse_num(),
                   (long long)shown_players);
    ui_vsplit_left(&status, 5, nullptr, &status);
    ui_do_label_fit(&status, counts, 14, 1);
}

}   // namespace

void menus_render_server_list(const UI_RECT *rect) {
    MENUS *m = game_client.menus;
    UI_RECT headers, status, view = *rect;
    ui_hsplit_top(&view, 17, &headers, &view);
    ui_hsplit_bottom(&view, 28, &view, &status);
    rounded_rect_fill(&headers, VEC4(1, 1, 1, 0.25f), CORNER_T, 5);
    ui_vsplit_right(&headers, 20, &headers, nullptr);
    // Must come before render_rows, which places its cells in the column rectangles this call
    // stores.
    render_list_headers(headers);

    rounded_rect_fill(&view, VEC4(0, 0, 0, 0.15f), 0, 0);
    UI_RECT scroll;
    ui_vsplit_right(&view, 15, &view, &scroll);
    ui_hmargin(&scroll, 5, &scroll);

    int num = srvbrowse_sorted_num();
    const char *message = nullptr;
    // The order matters: a refresh of the master servers explains an empty list better than the
    // messages after it, and the filters are blamed only when there are servers to filter.
    if (game_config.ui_page == PAGE_INTERNET && srvbrowse_refreshing_masters())
        message = "Refreshing master servers";
    else if (srvbrowse_num() == 0)
        message = "No servers found";
    else if (num == 0)
        message = "No servers match your filter criteria";
    if (message) {
        UI_RECT r = view;
        r.y += view.h / 3;
        ui_do_label_fit(&r, message, 16, 0);
    }

    // Rows are as high as the header. A height of 0 would make the divisions by it invalid, so
    // `visible` is 0 then and render_rows draws nothing.
    float row_h = headers.h;
    int visible = row_h > 0 ? (int)(view.h / row_h) : 0;
    int range = update_list_scroll(m, &scroll, num, visible);
    sync_selection(m, num);
    const SERVER_INFO *clicked = render_rows(m, view, num, row_h, range);
    // The click only writes the address; the highlight follows in the next frame, when
    // sync_selection finds the server by it. A double click also connects, with the address just
    // copied.
    if (clicked) {
        sys_str_copy(game_config.ui_server_address, clicked->address_text,
                     sizeof(game_config.ui_server_address));
        if (inp_mouse_doubleclick())
            menus_connect(game_config.ui_server_address);
    }
    render_list_status(status, num);
}

void menus_render_browser_filters(const UI_RECT *rect) {
    UI_RECT view;
    ui_margin(rect, 5, &view);
    menus_checkbox_row(&view, "Has people playing", &client_config.b_filter_empty);
    menus_checkbox_row(&view, "Server not full", &client_config.b_filter_full);
    menus_checkbox_row(&view, "No password", &client_config.b_filter_pw);
    menus_checkbox_row(&view, "Compatible Version", &client_config.b_filter_compatversion);
    menus_checkbox_row(&view, "Standard gametype", &client_config.b_filter_pure);
    menus_checkbox_row(&view, "Standard map", &client_config.b_filter_pure_map);

    UI_RECT row, box;
    ui_hsplit_top(&view, 20, &row, &view);
    ui_do_label_fit(&row, "Game types: ", 14, -1);
    ui_vsplit_left(&row, 95, nullptr, &box);
    ui_margin(&box, 1, &box);
    ui_do_edit_box(client_config.b_filter_gametype, &box, client_config.b_filter_gametype,
                   sizeof(client_config.b_filter_gametype), 14, 0);

    ui_hsplit_top(&view, 20, &row, &view);
    ui_vsplit_left(&row, 40, &box, &row);
    // The number is formatted into the text, edited and parsed back in each frame, so the setting
    // is the only lasting copy. The buffer holds at most seven characters, and the box is
    // identified by the setting's address.
    static char ping_text[8];
    sys_str_format(ping_text, sizeof(ping_text), "%d", client_config.b_filter_ping);
    ui_do_edit_box(&client_config.b_filter_ping, &box, ping_text, sizeof(ping_text), 14, 0);
    client_config.b_filter_ping = menus_parse_decimal(ping_text);
    ui_vsplit_left(&row, 5, nullptr, &row);
    ui_do_label_fit(&row, "Maximum ping", 14, -1);

    UI_RECT button;
    ui_hsplit_bottom(&view, 25, &view, &button);
    static int reset_id;
    // This runs after the boxes above, so its values replace anything typed in the same frame. It
    // also empties the quick search, whose box is below the list.
    if (ui_do_button(&reset_id, "Reset Filter", 0, &button, ui_draw_menu_button, nullptr)) {
        client_config.b_filter_full = 0;
        client_config.b_filter_empty = 0;
        client_config.b_filter_pw = 0;
        client_config.b_filter_ping = 999;
        client_config.b_filter_gametype[0] = 0;
        client_config.b_filter_compatversion = 1;
        client_config.b_filter_string[0] = 0;
        client_config.b_filter_pure = 1;
    }
}

namespace {

// A 20-unit header with its title over a body; `body` gets the body.
void details_box(const UI_RECT *rect, const char *title, UI_RECT *body) {
    UI_RECT header;
    ui_hsplit_top(rect, 20, &header, body);
    rounded_rect_fill(&header, VEC4(1, 1, 1, 0.25f), CORNER_T, 4);
    rounded_rect_fill(body, VEC4(0, 0, 0, 0.15f), CORNER_B, 4);
    ui_vsplit_left(&header, 8, nullptr, &header);
    ui_do_label_fit(&header, title, 14, -1);
}

}   // namespace

// With nothing selected both boxes are still drawn, but empty, so the panel keeps its shape.
void menus_render_server_details(const UI_RECT *rect) {
    const SERVER_INFO *info = srvbrowse_sorted_get(game_client.menus->selected_server);
    UI_RECT view = *rect, server, body;
    ui_hsplit_top(&view, 140, &server, &view);
    ui_hsplit_bottom(&server, 10, &server, nullptr);
    details_box(&server, "Server Details: ", &body);

    if (info) {
        ui_vsplit_left(&body, 5, nullptr, &body);
        ui_margin(&body, 3, &body);
        UI_RECT row;
        ui_hsplit_bottom(&body, 20, &body, &row);
        static int favorite_id;
        if (ui_do_button(&favorite_id, "Favorite", info->favorite, &row, ui_draw_checkbox, nullptr)) {
            if (info->favorite)
                srvbrowse_remove_favorite(&info->address);
            else
                srvbrowse_add_favorite(&info->address);
        }
        UI_RECT labels, values;
        ui_vsplit_left(&body, 80, &labels, &values);
        char progression[16], ping[16];
        // A negative progression stands for "not known" and is shown as N/A, not as a negative
        // percentage.
        if (info->progression < 0)
            sys_str_copy(progression, "N/A", sizeof(progression));
        else
            sys_str_format(progression, sizeof(progression), "%d%%", info->progression);
        sys_str_format(ping, sizeof(ping), "%d", info->latency);
        const char *names[] = {"Version:", "Game Type:", "Progression:", "Ping:"};
        const char *texts[] = {info->version, info->game_type, progression, ping};
        for (int i = 0; i < 4; i++) {
            UI_RECT l, v;
            ui_hsplit_top(&labels, 15, &l, &labels);
            ui_hsplit_top(&values, 15, &v, &values);
            ui_do_label_fit(&l, names[i], 12, -1);
            ui_do_label_fit(&v, texts[i], 12, -1);
        }
    }

    UI_RECT players;
    ui_hsplit_bottom(&view, 10, &players, nullptr);
    details_box(&players, "Scoreboard: ", &body);
    if (!info)
        return;
    ui_vmargin(&body, 5, &body);
    // The count comes with the server's record, so the loop is also bounded by the size of the
    // player array.
    for (int i = 0; i < info->num_player_records && i < SERVER_MAX_PLAYERS; i++) {
        UI_RECT row, score, name;
        ui_hsplit_top(&body, 16, &row, &body);
        // A row is drawn only if it fits whole. A body 40 units high goes to 24, then 8, then -8,
        // so two rows appear.
        if (body.h < 0)   // the panel's bottom
            break;
        char text[16];
        sys_str_format(text, sizeof(text), "%d", info->players[i].score);
        ui_vsplit_left(&row, 25, &score, &name);
        ui_do_label_fit(&score, text, 12, -1);
        label_with_match(&name, info->players[i].name, client_config.b_filter_string, 12);
    }
}

void menus_render_browser_page(const UI_RECT *rect) {
    MENUS *m = game_client.menus;
    rounded_rect_fill(rect, menus_active_tab_color(), CORNER_ALL, 10);
    UI_RECT view, toolbox, connect, status;
    ui_margin(rect, 10, &view);
    ui_vsplit_right(&view, 200, &view, &toolbox);
    ui_hsplit_bottom(&toolbox, 80, &toolbox, &connect);
    ui_hsplit_bottom(&view, 30, &view, &status);
    menus_render_server_list(&view);

    // Tool box with its two tabs.
    UI_RECT tabs, filter_tab, info_tab;
    ui_vsplit_left(&toolbox, 5, nullptr, &toolbox);
    ui_hsplit_top(&toolbox, 22, &tabs, &toolbox);
    ui_vsplit_mid(&tabs, &filter_tab, &info_tab);
    ui_vsplit_right(&filter_tab, 5, &filter_tab, nullptr);
    ui_vsplit_left(&info_tab, 5, nullptr, &info_tab);
    static int filter_id, info_id;
    if (ui_do_button(&filter_id, "Filter", m->toolbox_page == 0, &filter_tab, ui_draw_menu_tab_button,
                     nullptr))
        m->toolbox_page = 0;
    if (ui_do_button(&info_id, "Info", m->toolbox_page == 1, &info_tab, ui_draw_menu_tab_button, nullptr))
        m->toolbox_page = 1;
    rounded_rect_fill(&toolbox, VEC4(0, 0, 0, 0.15f), 0, 0);
    ui_hsplit_top(&toolbox, 5, nullptr, &toolbox);
    // Any value but 0 shows the details, although the tabs themselves set just 0 and 1.
    if (m->toolbox_page == 0)
        menus_render_browser_filters(&toolbox);
    else
        menus_render_server_details(&toolbox);

    // Status row: Refresh and the version.
    UI_RECT button;
    ui_hsplit_top(&status, 5, nullptr, &status);
    ui_vsplit_right(&status, 100, &status, &button);
    ui_vmargin(&button, 2, &button);
    static int refresh_id;
    // What is searched depends on the page that is open; on a page other than these three the
    // button does nothing.
    if (ui_do_button(&refresh_id, "Refresh", 0, &button, ui_draw_menu_button, nullptr)) {
        if (game_config.ui_page == PAGE_INTERNET)
            srvbrowse_refresh(SRVBROWSE_INTERNET);
        else if (game_config.ui_page == PAGE_LAN)
            srvbrowse_refresh(SRVBROWSE_LAN);
        else if (game_config.ui_page == PAGE_FAVORITES)
            srvbrowse_refresh(SRVBROWSE_FAVORITES);
    }
    const char *latest = client_latest_version();
    char line[160];
    // An empty version or "0" counts as no news, and the current version then has the row to
    // itself.
    if (latest[0] && strcmp(latest, "0") != 0) {
        // Two lines share the row.
        UI_RECT top, bottom;
        ui_hsplit_top(&status, 10, &top, &bottom);
        // Cleaned in a copy, because sys_str_sanitize changes the text in place and `latest` is
        // not ours to change. It has to happen before the version becomes part of the line.
        char version[sizeof(line)];
        sys_str_copy(version, latest, sizeof(version));
        sys_str_sanitize(version);
        sys_str_format(line, sizeof(line), "Pindrel %s is out! Download it at %s!", version,
                       MENUS_DOWNLOAD_SITE);
        ui_do_label_fit(&top, line, 9, -1);
        sys_str_format(line, sizeof(line), "Current version: %s", CLIENT_VERSION);
        ui_do_label_fit(&bottom, line, 9, -1);
    } else {
        sys_str_format(line, sizeof(line), "Current version: %s", CLIENT_VERSION);
        ui_do_label_fit(&status, line, 14, -1);
    }

    // Connect box.
    UI_RECT row;
    ui_vsplit_left(&connect, 5, nullptr, &connect);
    ui_vsplit_right(&connect, 5, &connect, nullptr);
    ui_hsplit_bottom(&connect, 25, &connect, &row);
    ui_vsplit_right(&row, 120, nullptr, &button);
    ui_vmargin(&button, 2, &button);
    static int connect_id;
    // Enter does the same as the button, and the flag is cleared so that one key press connects
    // once. The list was drawn earlier, so a row clicked in this frame is already in the address.
    if (ui_do_button(&connect_id, "Connect", 0, &button, ui_draw_menu_button, nullptr) || m->enter_pressed) {
        menus_connect(game_config.ui_server_address);
        m->enter_pressed = false;
    }
    UI_RECT box;
    ui_hsplit_bottom(&connect, 5, &connect, nullptr);
    ui_hsplit_bottom(&connect, 20, &connect, &box);
    ui_hsplit_bottom(&connect, 20, &connect, &row);
    ui_do_edit_box(game_config.ui_server_address, &box, game_config.ui_server_address,
                   sizeof(game_config.ui_server_address), 14, 0);
    ui_do_label_fit(&row, "Host address:", 14, -1);
}
