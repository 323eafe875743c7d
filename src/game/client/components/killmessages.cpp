#include "game/client/components/killmessages.h"

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"

void KILLMESSAGES::reset() {
    newest = 0;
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
    atlas_pick_number(team == TEAM_RED ? SPRITE_FLAG_BLUE : SPRITE_FLAG_RED,
                      mirrored ? SPRITE_FLAG_FLIP_X : 0);
    gfx_quads_draw_topleft(x, y, 28, 56);
    gfx_quads_end();
}

void KILLMESSAGES::render() {
    float width = 1.5f * 1200.0f * gfx_screen_aspect();
    gfx_map_screen(0, 0, width, 1800);
    float start_x = width - 10.0f;
    float y = 20.0f;
    const OBJ_GAME *game = game_client.snap.game_item;
    bool flags_game = game && (game->flags & GAMEFLAG_FLAGS);
    int now = client_current_tick();

    for (int i = 1; i <= KILLMSG_MAX; i++) {
        const ENTRY &e = entries[(newest + i) % KILLMSG_MAX];
        if ((long long)now > (long long)e.tick + 500)
            continue;
        if (!snap_client_id_ok(e.victim) || !snap_client_id_ok(e.killer))
            continue;
        const CLIENT_SLOT &victim = game_client.clients[e.victim];
        const CLIENT_SLOT &killer = game_client.clients[e.killer];

        float x = start_x - gfx_text_width(36, victim.name, -1);
        gfx_text(x, y, 36, victim.name, -1);
        x -= 24.0f;
        if (flags_game && (e.special_flags & KILLFLAG_VICTIM_CARRIED))
            draw_carried_flag(victim.team, x, y - 16.0f, false);
        draw_pib(pose_standing(), &victim.look, EMOTE_PAIN, VEC2(-1, 0), VEC2(x, y + 28.0f));
        x -= 32.0f + 44.0f;

        if (idx_ok(e.weapon, NUM_WEAPONS)) {
            content_texture_set(IMAGE_GAME);
            gfx_quads_begin();
            atlas_pick(content_data.weapons.weapons[e.weapon].body_sprite);
            atlas_draw(x, y + 28.0f, 96.0f);
            gfx_quads_end();
        }
        x -= 52.0f;

        if (e.killer != e.victim) {
            if (flags_game && (e.special_flags & KILLFLAG_KILLER_CARRIED))
                draw_carried_flag(killer.team, x - 56.0f, y - 16.0f, true);
            x -= 24.0f;
            draw_pib(pose_standing(), &killer.look, EMOTE_ANGRY, VEC2(1, 0), VEC2(x, y + 28.0f));
            x -= 32.0f + gfx_text_width(36, killer.name, -1);
            gfx_text(x, y, 36, killer.name, -1);
        }
        y += 44.0f;
    }
}
