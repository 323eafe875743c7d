/*
 * Keeps recent kills in a ring and draws each as a line of names, pibs and a weapon. A kill
 * message moves newest on one slot and overwrites what was there, so the oldest entry drops out
 * without any shifting. Drawing starts one past newest, so it runs from oldest to newest and skips
 * entries that are too old. Entries hold ids, so a line shows the name, look and team its client
 * slot has when drawn.
 */
#include "game/client/components/killmessages.h"

#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "game/client/components/menus/menus.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"

void KILLMESSAGES::reset() {
    newest = 0;
    // Victim and killer 0 would pass the id check in render, so the tick of -100000 is what keeps
    // an unused slot off the screen.
    for (ENTRY &e : entries)
        e = ENTRY{-1, 0, 0, 0, -100000};
}

void KILLMESSAGES::handle_message(int msg_type, const void *msg) {
    if (msg_type != MSGTYPE_SV_KILLMSG)
        return;
    const GAMEMSG_SV_KILLMSG *m = (const GAMEMSG_SV_KILLMSG *)msg;
    // The reader already refuses ids outside 0..15 and weapons outside -3..5; drawing trusts
    // nothing more than that.
    newest = (newest + 1) % KILLMSG_MAX;
    entries[newest] = ENTRY{m->weapon, m->victim, m->killer, m->special_flags, client_current_tick()};
}

static void draw_carried_flag(int team, float x, float y, bool mirrored) {
    gfx_blend_normal();
    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    // A carrier holds the other team's flag, so a red player is drawn with the blue one.
    atlas_pick_number(team == TEAM_RED ? SPRITE_FLAG_BLUE : SPRITE_FLAG_RED,
                      mirrored ? SPRITE_FLAG_FLIP_X : 0);
    gfx_quads_draw_topleft(x, y, 28, 56);
    gfx_quads_end();
}

// A name cut with "..." so that one long name cannot push the line across the screen.
static void fitted_name(char *out, int out_size, const char *name, float size, float max_width) {
    sys_str_copy(out, name, out_size);
    if (gfx_text_width(size, out, -1) <= max_width)
        return;
    float room = max_width - gfx_text_width(size, "...", -1);
    int keep = (int)strlen(out);
    // Shortens the name until it fits beside the dots; if no part of it fits, keep reaches 0 and
    // the dots stand alone.
    while (keep > 0 && gfx_text_width(size, out, keep) > room)
        keep--;
    sys_str_copy(out + keep, "...", out_size - keep);
}

void KILLMESSAGES::render() {
    if (menus_is_active())
        return;
    float width = 1.5f * 1200.0f * gfx_screen_aspect();
    gfx_map_screen(0, 0, width, 1800);
    // Inside the HUD's margin and below the frame counter in the corner.
    float start_x = width - MARGIN;
    float y = TOP;
    const OBJ_GAME *game = game_client.snap.game_item;
    bool flags_game = game && (game->flags & GAMEFLAG_FLAGS);
    int now = client_current_tick();
    gfx_text_batch_begin();

    for (int i = 1; i <= KILLMSG_MAX; i++) {
        const ENTRY &e = entries[(newest + i) % KILLMSG_MAX];
        // Widened so that adding 500 to a tick near the top of int cannot overflow. A skipped
        // entry leaves y alone, so the lines close up.
        if ((long long)now > (long long)e.tick + 500)
            continue;
        if (!snap_client_id_ok(e.victim) || !snap_client_id_ok(e.killer))
            continue;
        const CLIENT_SLOT &victim = game_client.clients[e.victim];
        const CLIENT_SLOT &killer = game_client.clients[e.killer];
        // Four bytes more than the stored name, so the dots and the terminator fit even behind a
        // full-length one.
        char name[sizeof(victim.name) + 4];

        // From the right: victim's name, victim, weapon, killer, killer's name, with gaps between.
        fitted_name(name, sizeof(name), victim.name, FONT, NAME_MAX_WIDTH);
        float x = start_x - gfx_text_width(FONT, name, -1);
        gfx_text(x, y, FONT, name, -1);
        x -= GAP + PIB / 2;
        if (flags_game && (e.special_flags & KILLFLAG_VICTIM_CARRIED))
            draw_carried_flag(victim.team, x, y - 16.0f, false);
        draw_pib(pose_standing(), &victim.look, EMOTE_PAIN, VEC2(-1, 0), VEC2(x, y + 28.0f));
        // From the victim's centre to the weapon's: 32 + 12 + 48 = 92 units left.
        x -= PIB / 2 + GAP + ICON / 2;

        if (idx_ok(e.weapon, NUM_WEAPONS)) {
            content_texture_set(IMAGE_GAME);
            gfx_quads_begin();
            atlas_pick(content_data.weapons.weapons[e.weapon].body_sprite);
            atlas_draw(x, y + 28.0f, ICON);
            gfx_quads_end();
        }
        // Taken even when no icon was drawn, so the killer keeps the same distance from the
        // victim.
        x -= ICON / 2 + GAP;

        if (e.killer != e.victim) {
            x -= PIB / 2;
            if (flags_game && (e.special_flags & KILLFLAG_KILLER_CARRIED))
                draw_carried_flag(killer.team, x - PIB / 2, y - 16.0f, true);
            draw_pib(pose_standing(), &killer.look, EMOTE_ANGRY, VEC2(1, 0), VEC2(x, y + 28.0f));
            fitted_name(name, sizeof(name), killer.name, FONT, NAME_MAX_WIDTH);
            x -= PIB / 2 + GAP + gfx_text_width(FONT, name, -1);
            gfx_text(x, y, FONT, name, -1);
        }
        y += 64.0f;
    }
    gfx_blend_normal();
    gfx_text_batch_end();
}
