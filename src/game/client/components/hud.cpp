/*
 * Draws the in-game overlay from the current snapshot, on a virtual screen whose height is
 * normally 300 units. HUD::render chooses the parts to show and calls one static helper for each;
 * they position themselves against the width w or the left edge. The helpers rely on the screen
 * mapping that render sets up, and only render_cursor replaces it with the world's, so it runs
 * last. Texture, blend mode and text colour are shared state that each part sets for itself.
 */
#include "game/client/components/hud.h"

#include <algorithm>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "game/client/components/binds.h"
#include "game/client/components/camera.h"
#include "game/client/components/controls.h"
#include "game/client/components/voting.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/client/components/menus/menus.h"
#include "game/client/ui.h"
#include "game/collision.h"
#include "game/client/game_config.h"

void hud_clock_text(char *out, int size, int time_limit, int current_tick, int round_start_tick,
                    bool game_over) {
    // Ticks run at 50 a second; the subtraction is done in 64 bits because two 32-bit ticks can
    // differ by more than an int holds.
    long long played = ((long long)current_tick - (long long)round_start_tick) / 50;
    long long seconds = played;
    if (time_limit) {
        // With a limit of 10 minutes and 1500 ticks played, 600 - 30 leaves 570 seconds, shown as
        // 9:30.
        seconds = (long long)time_limit * 60 - played;
        if (seconds < 0 || game_over)
            seconds = 0;
    }
    // Reached when the round's start tick lies ahead of the current tick; without it the text
    // would show negative parts.
    if (seconds < 0)
        seconds = 0;
    sys_str_format(out, size, "%lld:%02d", seconds / 60, (int)(seconds % 60));
}

static void text_centered(float cx, float y, float size, const char *text) {
    gfx_text(cx - gfx_text_width(size, text, -1) / 2, y, size, text, -1);
}

static void text_right(float right_x, float y, float size, const char *text) {
    gfx_text(right_x - gfx_text_width(size, text, -1), y, size, text, -1);
}

static void render_health_and_ammo(const OBJ_CHARACTER *character) {
    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    // The weapon number comes from the snapshot, so it is folded into the table's range; one pick
    // serves all the ammo icons.
    atlas_pick(content_data.weapons.weapons[hud_weapon_index(character->weapon)].projectile_sprite);
    int ammo = clamp(character->ammocount, 0, 10);
    for (int i = 0; i < ammo; i++)
        gfx_quads_draw_topleft(5.0f + i * 12, 29, 10, 10);
    // Bounded to the ten icons drawn: a health of 13 shows ten full hearts, a negative one ten
    // empty hearts.
    int health = clamp(character->health, 0, 10), armor = clamp(character->armor, 0, 10);
    for (int i = 0; i < 10; i++) {
        atlas_pick_number(i < health ? SPRITE_HEALTH_FULL : SPRITE_HEALTH_EMPTY);
        gfx_quads_draw_topleft(5.0f + i * 12, 5, 10, 10);
        atlas_pick_number(i < armor ? SPRITE_ARMOR_FULL : SPRITE_ARMOR_EMPTY);
        gfx_quads_draw_topleft(5.0f + i * 12, 17, 10, 10);
    }
    gfx_quads_end();
}

static void render_game_info(float w) {
    const OBJ_GAME *game = game_client.snap.game_item;
    char buf[64];
    // The texts clear each other and the boxes, pibs and flags beside them.
    gfx_text_batch_begin();
    if (!game->sudden_death) {
        hud_clock_text(buf, sizeof(buf), game->time_limit, client_current_tick(), game->round_start_tick,
                       game->game_over != 0);
        text_centered(w / 2, 2, 16, buf);
    } else {
        text_centered(w / 2, 2, 16, "Sudden Death");
    }

    if ((game->flags & GAMEFLAG_TEAMS) && !game->game_over) {
        // The boxes end at the screen's right edge, whatever its aspect.
        float box_x = w - 50;
        for (int t = 0; t < 2; t++) {
            // Set again for each team, because the flag drawn in the previous pass leaves the game
            // texture selected.
            gfx_blend_normal();
            gfx_texture_set(-1);
            gfx_quads_begin();
            if (t == 0)
                gfx_quads_setcolor(1, 0, 0, 0.25f);
            else
                gfx_quads_setcolor(0, 0, 1, 0.25f);
            rounded_rect_quads_all(box_x, 245.0f + t * 20, 50, 18, 5);
            gfx_quads_end();

            sys_str_format(buf, sizeof(buf), "%d", t ? game->blue_score : game->red_score);
            bool flags = (game->flags & GAMEFLAG_FLAGS) != 0;
            // With flags in play the score moves 5 units right to make room for the flag or
            // carrier on its left.
            text_centered(flags ? box_x + 30 : box_x + 25, 245.0f + t * 20, 14, buf);
            if (!flags)
                continue;

            const OBJ_FLAG *flag = game_client.snap.flags[t];
            // The snapshot may hold no flag for this team; its score is already drawn by then.
            if (!flag)
                continue;
            // A carrier id outside 0..15 shows the flag as if it were free.
            if (snap_client_id_ok(flag->carried_by)) {
                const CLIENT_SLOT &carrier = game_client.clients[flag->carried_by];
                text_right(box_x - 5, 247.0f + t * 20, 10, carrier.name);
                // Works on a copy, so shrinking the pib to 18 does not alter the carrier's look
                // elsewhere.
                PIB_LOOK look = carrier.look;
                look.size = 18;
                draw_pib(pose_standing(), &look, EMOTE_NORMAL, VEC2(1, 0), VEC2(box_x + 10, 255.0f + t * 20));
            } else if (flag->carried_by == FLAG_AT_BASE || (client_current_tick() / 10) % 2) {
                // A flag at its base shows steadily; one lying in the field blinks, 10 ticks on
                // and 10 off, or 0.2 s each.
                gfx_blend_normal();
                content_texture_set(IMAGE_GAME);
                gfx_quads_begin();
                atlas_pick_number(t == 0 ? SPRITE_FLAG_RED : SPRITE_FLAG_BLUE);
                gfx_quads_draw_topleft(box_x + 5, 246.0f + t * 20, 8, 16);
                gfx_quads_end();
            }
        }
    }

    if (game->warmup) {
        float cx = w / 2;
        text_centered(cx, 50, 24, "Warmup");
        // The last five seconds show tenths: 130 ticks give 2 seconds and 26 % 10 = 6, so "2.6",
        // while 250 ticks still read "5". The tenths are computed in 64 bits so the multiplication
        // cannot overflow.
        int seconds = game->warmup / 50;
        if (seconds <= 4)
            sys_str_format(buf, sizeof(buf), "%d.%d", seconds,
                           (int)(((long long)game->warmup * 10 / 50) % 10));
        else
            sys_str_format(buf, sizeof(buf), "%d", seconds);
        text_centered(cx, 75, 24, buf);
    }
    gfx_blend_normal();
    gfx_text_batch_end();
}

static void render_vote(VOTING *voting) {
    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(0, 0, 0, 0.4f);
    // Starting at x = -10 puts the left rounded corners off the screen, so the banner seems to
    // grow out of the edge.
    rounded_rect_quads_all(-10, 58, 119, 28, 5);
    gfx_quads_end();

    char buf[64];
    sys_str_format(buf, sizeof(buf), "%ds left", voting->seconds_left());
    float time_left_w = gfx_text_width(6, buf, -1);
    text_right(105, 60, 6, buf);
    // The description is server text of any length: it ends before the time left.
    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, 5, 60, 6, TEXTFLAG_RENDER | TEXTFLAG_STOP_AT_END);
    // Leaves a gap of 3: if the time left is 30 wide it starts at 75, and the description,
    // starting at 5, may run to 72.
    cursor.line_width = 100 - time_left_w - 3;
    gfx_text_ex(&cursor, voting->description, -1);

    UI_RECT bars = {5, 70, 100, 4};
    voting->render_bars(&bars, false);

    sys_str_format(buf, sizeof(buf), "%s - Vote Yes",
                   game_client.binds ? binds_get_key(game_client.binds, "vote yes") : "");
    gfx_text(5, 75, 6, buf, -1);
    sys_str_format(buf, sizeof(buf), "Vote No - %s",
                   game_client.binds ? binds_get_key(game_client.binds, "vote no") : "");
    text_right(105, 75, 6, buf);
}

static void render_cursor(const OBJ_CHARACTER *character) {
    const MAPITEM_GROUP *group = layer_index_game_group();
    if (!game_client.camera || !game_client.controls || !group)
        return;   // a map without a game layer has no world to aim in
    // Switches to the game layer's world coordinates, because target_pos is a point in the world
    // and not on the HUD.
    map_screen_for_group(game_client.camera->center, group);
    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    atlas_pick(content_data.weapons.weapons[hud_weapon_index(character->weapon)].cursor_sprite);
    VEC2 target = game_client.controls->target_pos;
    atlas_draw(target.x, target.y, 64);
    gfx_quads_end();
}

void HUD::render() {
    const SNAP_STATE &snap = game_client.snap;
    // The menus over a game hide it: the world may show through, nothing that covers the tabs.
    if (!snap.game_item || menus_is_active())
        return;
    // Narrower than 5:4, "Sudden Death" would reach the hearts: such a window shows the 5:4 layout
    // scaled to its width, with room to spare below.
    float w = std::max(300.0f * gfx_screen_aspect(), 375.0f);
    // Keeps units square: a 4:3 window gets 400 by 300, a square one 375 by 375.
    gfx_map_screen(0, 0, w, w / gfx_screen_aspect());

    // Having no player info counts as spectating, and testing it first keeps the team from being
    // read through a null pointer.
    bool spectator = !snap.my_player_info || snap.my_player_info->team == TEAM_SPECTATORS;
    if (snap.my_character && !spectator && !snap.game_item->game_over)
        render_health_and_ammo(snap.my_character);

    render_game_info(w);
    if (snap.spectating)
        text_centered(w / 2, 20, 10, "Spectating");

    if (game_config.cl_showfps) {
        float frame_time = client_frame_time();
        char buf[16];
        // A frame time of 0 shows 0 instead of dividing by it; the saturating conversion covers
        // tiny frame times whose rate would not fit an int.
        sys_str_format(buf, sizeof(buf), "%d", frame_time > 0.0f ? trunc_saturate(1.0f / frame_time) : 0);
        text_right(w - 10, 5, 12, buf);
    }

    if (client_connection_state() != CLIENT_DEMO && client_connection_problems())
        text_centered(w / 2, 50, 24, "Connection Problems...");

    if ((snap.game_item->flags & GAMEFLAG_TEAMS) && game_config.cl_warning_teambalance) {
        int diff = snap.team_counts[0] - snap.team_counts[1];
        // A difference of one player is accepted, as an odd total cannot be split evenly.
        if (diff >= 2 || diff <= -2) {
            // Alternates between the bright and the dim colour every half second by the system
            // clock.
            bool flash = (sys_time_get() / (sys_time_freq() / 2)) % 2 == 0;
            if (flash)
                gfx_text_color(1, 1, 0.5f, 1);
            else
                gfx_text_color(0.7f, 0.7f, 0.2f, 1);
            gfx_text(5, 50, 6, "Please balance teams!", -1);
            // Back to white, or the text drawn after this would keep the warning's colour.
            gfx_text_color(1, 1, 1, 1);
        }
    }

    if (game_client.voting && game_client.voting->is_active())
        render_vote(game_client.voting);

    // Must stay last: it leaves the world mapping in place, and any HUD part drawn after it would
    // land in world coordinates.
    if (snap.my_character)
        render_cursor(snap.my_character);
}
