/*
 * Collects the players of the current snapshot and draws them as tables, with a panel of goals and
 * a list of spectators below. The render step decides whether to show anything, has
 * scoreboard_players build one array of checked, unique entries, and passes it to scoreboard_draw.
 * Each table then picks and sorts its own team from that array, and the spectator line filters the
 * same array. The array is rebuilt at every render. Client ids are checked while it is built,
 * which is why the tables can index the client slots directly.
 */
#include "game/client/components/scoreboard.h"

#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "engine/console.h"
#include "game/client/components/motd.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"

// The user pointer is the SCOREBOARD that register_commands stored. A nonzero argument shows the
// board and zero hides it.
static void con_key_scoreboard(const CONSOLE_RESULT *result, void *user) {
    ((SCOREBOARD *)user)->active = console_arg_int(result, 0) != 0;
}

void SCOREBOARD::register_commands() {
    // Static because the console is given its address and the record must outlive this call. The
    // initialiser runs once, so user is set separately; a second SCOREBOARD registering would take
    // the key over.
    static CONSOLE_COMMAND key = {"+scoreboard",     "",     CMD_CLIENT, con_key_scoreboard, nullptr,
                                  "Show scoreboard", nullptr};
    key.user = this;
    console_add_command(&key);
}

// The caller's array needs room for MAX_CLIENTS entries. Items of other types and null data are
// passed over.
int scoreboard_players(const OBJ_PLAYER_INFO **out) {
    bool seen[MAX_CLIENTS] = {};
    int count = 0;
    int num = client_snap_num_items(SNAP_CURRENT);
    for (int i = 0; i < num && count < MAX_CLIENTS; i++) {
        SNAP_ITEM_INFO item;
        const void *data = client_snap_get_item(SNAP_CURRENT, i, &item);
        if (!data || item.type != OBJTYPE_PLAYER_INFO)
            continue;
        const OBJ_PLAYER_INFO *info = (const OBJ_PLAYER_INFO *)data;
        // The id check has to come first, since the id then indexes seen.
        if (!snap_client_id_ok(info->cid) || seen[info->cid])
            continue;
        seen[info->cid] = true;
        out[count++] = info;
    }
    return count;
}

// Filters into out, which needs room for MAX_CLIENTS entries, then bubble sorts it in place. Each
// pass moves the lowest remaining score to the end: 3, 7, 5 becomes 7, 5, 3 in the first pass, and
// the next finds nothing to swap. The input array is left in its order, so it can serve the other
// team too.
int scoreboard_team(const OBJ_PLAYER_INFO *const *players, int count, int team, const OBJ_PLAYER_INFO **out) {
    int n = 0;
    for (int i = 0; i < count && n < MAX_CLIENTS; i++)
        if (players[i]->team == team)
            out[n++] = players[i];
    // Adjacent swaps only when strictly less: equal scores keep snapshot order.
    for (int k = 0; k < n; k++)
        for (int i = 0; i < n - k - 1; i++)
            if (out[i]->score < out[i + 1]->score) {
                const OBJ_PLAYER_INFO *t = out[i];
                out[i] = out[i + 1];
                out[i + 1] = t;
            }
    return n;
}

void scoreboard_spectators_text(const OBJ_PLAYER_INFO *const *players, int count, char *out, int size) {
    static const char ellipsis[] = "...";   // the fonts lay out bytes, not UTF-8
    sys_str_copy(out, "Spectators: ", size);
    int len = (int)strlen(out);
    bool first = true;
    for (int k = 0; k < count; k++) {
        if (players[k]->team != TEAM_SPECTATORS || !snap_client_id_ok(players[k]->cid))
            continue;
        const char *name = game_client.clients[players[k]->cid].name;
        // What this name would add, including the two characters of ", " for every name but the
        // first.
        int need = (first ? 0 : 2) + (int)strlen(name);
        // Names go in whole or not at all. The reserve covers the dots and the terminator: with
        // size 1024 the text may reach 1019 characters, and "..." still fits after it.
        if (len + need >= size - (int)sizeof(ellipsis)) {
            sys_str_copy(out + len, ellipsis, size - len);
            return;
        }
        sys_str_format(out + len, size - len, "%s%s", first ? "" : ", ", name);
        // Adding need keeps len equal to the real length, because the check above has ruled out a
        // shortened write.
        len += need;
        first = false;
    }
}

static void text_right(float right_x, float y, float size, const char *text) {
    gfx_text(right_x - gfx_text_width(size, text, -1), y, size, text, -1);
}

static void render_goals(float x, float y, float w) {
    const OBJ_GAME *game = game_client.snap.game_item;
    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(0, 0, 0, 0.5f);
    rounded_rect_quads_all(x - 10, y - 10, w, 50, 10);
    gfx_quads_end();
    // The panel is already drawn at this point, so without a game item it appears empty.
    if (!game)
        return;
    char buf[64];
    // A limit of zero means there is none and its text is left out. Each text has a fixed x, so a
    // missing one does not move the others.
    if (game->score_limit) {
        sys_str_format(buf, sizeof(buf), "Score Limit: %d", game->score_limit);
        gfx_text(x + 20, y, 22, buf, -1);
    }
    if (game->time_limit) {
        sys_str_format(buf, sizeof(buf), "Time Limit: %d min", game->time_limit);
        gfx_text(x + 220, y, 22, buf, -1);
    }
    if (game->round_num && game->round_current) {
        sys_str_format(buf, sizeof(buf), "Round %d/%d", game->round_current, game->round_num);
        gfx_text(x + 450, y, 22, buf, -1);
    }
}

static void render_spectators(const OBJ_PLAYER_INFO *const *all, int num_all, float x, float y, float w) {
    char text[SCOREBOARD_SPECTATORS_TEXT];
    scoreboard_spectators_text(all, num_all, text, sizeof(text));
    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(0, 0, 0, 0.5f);
    rounded_rect_quads_all(x - 10, y - 10, w, 120, 10);
    gfx_quads_end();
    gfx_text(x + 10, y, 32, text, w - 20);
}

static bool carries_flag(int cid) {
    for (const OBJ_FLAG *flag : game_client.snap.flags)
        if (flag && snap_client_id_ok(flag->carried_by) && flag->carried_by == cid)
            return true;
    return false;
}

// Draws one panel with its title, column heads and sorted rows. In a game without teams
// scoreboard_draw passes TEAM_RED for the single table, so the red tint also depends on the teams
// flag; blue is requested for team tables only.
static void render_table(const OBJ_PLAYER_INFO *const *all, int num_all, float x, float y, float w, int team,
                         const char *title) {
    const OBJ_GAME *game = game_client.snap.game_item;
    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    // A team's panel wears its colour, dark enough that white text keeps reading on it.
    if (team == TEAM_RED && game && (game->flags & GAMEFLAG_TEAMS))
        gfx_quads_setcolor(0.3f, 0.02f, 0.02f, 0.7f);
    else if (team == TEAM_BLUE)
        gfx_quads_setcolor(0.02f, 0.05f, 0.3f, 0.7f);
    else
        gfx_quads_setcolor(0, 0, 0, 0.5f);
    rounded_rect_quads_all(x - 10, y - 10, w, 750, 17);
    gfx_quads_end();
    // The texts stand clear of each other and of the pibs, flags and highlight between them.
    gfx_text_batch_begin();

    // The single table of a game without teams passes no title and gets one according to the state
    // of the game.
    if (!title)
        title = game && game->game_over ? "Game Over" : "Score Board";
    if (team == -1) {
        gfx_text(x + w / 2 - gfx_text_width(48, title, -1) / 2, y, 48, title, -1);
    } else {
        gfx_text(x + 10, y, 48, title, -1);
        if (game) {
            char score[16];
            sys_str_format(score, sizeof(score), "%d", team == TEAM_RED ? game->red_score : game->blue_score);
            text_right(x + w - 30, y, 48, score);
        }
    }

    gfx_text(x + 10, y + 54, 24, "Score", -1);
    gfx_text(x + 135, y + 54, 24, "Name", -1);
    gfx_text(x + w - 70, y + 54, 24, "Ping", -1);

    const OBJ_PLAYER_INFO *players[MAX_CLIENTS];
    int count = scoreboard_team(all, num_all, team, players);
    float font = 35, row_h = 50, pib_scale = 1.0f, pib_shift = 0;
    // Rows start 83 below y and the panel ends at y + 740. Thirteen rows of 50 end at y + 733, but
    // fourteen would reach y + 783. At height 40 even sixteen rows end at y + 723.
    if (count > 13) {
        font = 30;
        row_h = 40;
        pib_scale = 0.8f;
        pib_shift = -5;
    }

    // The pib (64 wide) sits between the score and the name with room on both sides.
    float row_y = y + 83;
    for (int i = 0; i < count; i++, row_y += row_h) {
        const OBJ_PLAYER_INFO *info = players[i];
        const CLIENT_SLOT &slot = game_client.clients[info->cid];
        if (info->local) {
            gfx_texture_set(-1);
            gfx_quads_begin();
            gfx_quads_setcolor(1, 1, 1, 0.25f);
            rounded_rect_quads_all(x, row_y, w - 20, row_h * 0.95f, 17);
            gfx_quads_end();
        }
        char buf[32];
        sys_str_format(buf, sizeof(buf), "%d", info->score);
        text_right(x + 50, row_y, font, buf);
        gfx_text(x + 138, row_y, font, slot.name, -1);
        sys_str_format(buf, sizeof(buf), "%4d", info->latency);
        text_right(x + w - 35, row_y, font, buf);

        if (carries_flag(info->cid)) {
            gfx_blend_normal();
            content_texture_set(IMAGE_GAME);
            gfx_quads_begin();
            // The carrier holds the other side's flag, so a red player is shown with the blue one.
            atlas_pick_number(info->team == TEAM_RED ? SPRITE_FLAG_BLUE : SPRITE_FLAG_RED,
                              SPRITE_FLAG_FLIP_X);
            gfx_quads_draw_topleft(x + 65, row_y - 15, 32, 64);
            gfx_quads_end();
        }
        // Scaling a copy matters: the slot's look is shared, and scaling it directly would shrink
        // the pib further with each frame.
        PIB_LOOK look = slot.look;
        look.size *= pib_scale;
        // Centred at x + 95, a 64 wide pib covers x + 63 to x + 127, between the score's right
        // edge at x + 50 and the name at x + 138.
        draw_pib(pose_standing(), &look, EMOTE_NORMAL, VEC2(1, 0), VEC2(x + 95, row_y + 28 + pib_shift));
    }
    gfx_blend_normal();
    gfx_text_batch_end();
}

void SCOREBOARD::render() {
    const SNAP_STATE &snap = game_client.snap;
    bool show = active;
    // A player on a team also sees the board while without a living character. For a spectator
    // that is the normal state, so the key or the end of the game decides.
    if (snap.my_player_info && snap.my_player_info->team != TEAM_SPECTATORS)
        show = active || !snap.my_character || snap.my_character->health < 0;
    if (snap.game_item)
        show = show || snap.game_item->game_over;
    if (!show)
        return;
    // Only the held key dismisses the message of the day; a board that appears by itself leaves it
    // alone.
    if (active && game_client.motd)
        game_client.motd->clear();

    const OBJ_PLAYER_INFO *players[MAX_CLIENTS];
    int count = scoreboard_players(players);
    scoreboard_draw(players, count);
}

void scoreboard_draw(const OBJ_PLAYER_INFO *const *players, int count) {
    // The screen is mapped to a fixed height of 1200, and the width follows the aspect. At 4:3 it
    // is 1600, which puts the red table at x = 130 and the blue one at 820.
    float w = 1200.0f * gfx_screen_aspect();
    gfx_map_screen(0, 0, w, 1200);
    const OBJ_GAME *game = game_client.snap.game_item;
    // Without a game item the two team tables are the default layout.
    if (!game || (game->flags & GAMEFLAG_TEAMS)) {
        if (game && game->game_over) {
            const char *text = game->red_score > game->blue_score   ? "Red Team Wins!"
                               : game->red_score < game->blue_score ? "Blue Team Wins!"
                                                                    : "DRAW!";
            gfx_text(w / 2 - gfx_text_width(92, text, -1) / 2, 45, 92, text, -1);
        }
        render_table(players, count, w / 2 - 670, 150, 650, TEAM_RED, "Red Team");
        render_table(players, count, w / 2 + 20, 150, 650, TEAM_BLUE, "Blue Team");
    } else {
        render_table(players, count, w / 2 - 325, 150, 650, TEAM_RED, nullptr);
    }
    // Table panels end at 890, the goals panel runs from 915 to 965 and the spectators from 990 to
    // 1110, so a change to one height has to respect its neighbours.
    render_goals(w / 2 - 325, 925, 650);
    render_spectators(players, count, w / 2 - 325, 1000, 650);
}
