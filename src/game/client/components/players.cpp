/*
 * Draws the pibs in the world from pairs of snapshot records. The render step picks the clients to
 * draw and hands each pair to render_player, which gathers everything about one pib in a
 * PLAYER_FRAME. player_motion fills in aim, position and velocity first, player_feet then derives
 * the pose from them, and the drawing steps after that only read the frame. Hook, weapon and body
 * are drawn in that order, so the body covers the near ends of the first two. State that lasts
 * between frames is the skid sound's time and the random generator, both shared by all pibs.
 */
#include "game/client/components/players.h"

#include <cmath>

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "game/client/components/controls.h"
#include "game/client/components/effects.h"
#include "game/client/components/skins.h"
#include "game/client/components/sounds.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "game/gamecore.h"
#include "game/client/game_config.h"

static const float PI = 3.1415926535f;
enum { HOOK_MAX_LINKS = 1024, EMOTICON_TICKS = 100 };

// A linear congruential step on unsigned state, where overflow simply wraps. The mask keeps 15
// bits, so the result lies in 0..32767 and is never negative, which lets callers use it with % as
// an array index. From the initial state 1 the first result is 16838.
int PLAYERS::random_int() {
    random_state = random_state * 1103515245u + 12345u;
    return (int)((random_state >> 16) & 0x7fff);
}

// The hand starts at centre + dir and is then pushed along dir by offset.x and along side by
// offset.y. It opens and closes its own quad batch, so callers must have ended theirs.
void draw_hand(const PIB_LOOK *look, VEC2 centre, VEC2 dir, float angle_offset, VEC2 offset) {
    VEC2 hand_pos = centre + dir;
    float angle = direction_to_angle(dir);
    angle = dir.x < 0 ? angle - angle_offset : angle + angle_offset;
    VEC2 side = VEC2(-dir.y, dir.x);
    // Turning side over for a left-facing pib keeps offset.y on the same vertical side: dir (1, 0)
    // and dir (-1, 0) both end with side (0, 1).
    if (dir.x < 0)
        side = side * -1.0f;
    hand_pos = hand_pos + dir * offset.x + side * offset.y;

    gfx_texture_set(look->texture);
    gfx_quads_begin();
    gfx_quads_setcolor(look->color_body.r, look->color_body.g, look->color_body.b, look->color_body.a);
    gfx_quads_setrotation(angle);
    // The outline goes first and the hand over it at the same size and place; the other order
    // would hide the hand's edge.
    atlas_pick_number(SPRITE_PIB_HAND_OUTLINE);
    gfx_quads_draw(hand_pos.x, hand_pos.y, 20, 20);
    atlas_pick_number(SPRITE_PIB_HAND);
    gfx_quads_draw(hand_pos.x, hand_pos.y, 20, 20);
    gfx_quads_end();
}

// Ticks of the server are any int: the gap between two is taken in 64 bits.
static long long ticks_since(int tick, int since) { return (long long)tick - since; }

static VEC2 core_pos(const OBJ_CHARACTER_CORE &c) { return VEC2((float)c.x, (float)c.y); }
static VEC2 hook_pos(const OBJ_CHARACTER_CORE &c) { return VEC2((float)c.hook_x, (float)c.hook_y); }

// What the parts of one pib's drawing share: where it is, where it looks, how it stands.
struct PLAYER_FRAME {
    OBJ_CHARACTER prev, cur;                     // cores replaced by the prediction for the local pib
    const OBJ_CHARACTER *prev_char, *cur_char;   // as the snapshots have them
    PIB_LOOK look;
    bool local;
    // Fraction of the way from prev to cur. It belongs to whichever pair of cores is in use, so it
    // must change together with them.
    float intra;
    // Gates the air jump effect in player_motion, so that redrawing the same pair of records does
    // not start it again.
    bool fresh;
    float angle;
    VEC2 direction, position, vel;
    ANIM_POSE pose;
};

// Works on a copy, so the slot's own look survives when the ninja ends. Team games take the tinted
// texture and keep the slot's colours, so sides stay recognisable; otherwise the plain texture is
// drawn with white, which leaves its colours unchanged. If the ninja skin is not loaded the
// player's own skin stays.
static PIB_LOOK player_look(const CLIENT_SLOT &slot, const OBJ_CHARACTER &cur, bool team_game) {
    PIB_LOOK look = slot.look;
    if (cur.weapon == WEAPON_NINJA) {
        int ninja = skin_table_lookup("x_ninja");
        if (ninja >= 0) {
            const LOADED_SKIN *skin = skin_table_entry(ninja);
            if (team_game) {
                look.texture = skin->tint_texture;
            } else {
                look.texture = skin->plain_texture;
                look.color_body = look.color_feet = VEC4(1, 1, 1, 1);
            }
        }
    }
    look.size = 64;
    return look;
}

// Position, velocity and aim, from the prediction for the local pib when it runs.
void PLAYERS::player_motion(PLAYER_FRAME &f) {
    const SNAP_STATE &snap = game_client.snap;
    const OBJ_GAME *game = snap.game_item;
    // Network angles are in 1/256 radian: 402 becomes about 1.57, a quarter turn.
    f.angle = mix((float)f.prev.core.angle, (float)f.cur.core.angle, f.intra) / 256.0f;
    // The local pib aims straight from the mouse instead of waiting for the server to return the
    // angle. In a demo the recorded angle has to stand.
    if (f.local && client_connection_state() != CLIENT_DEMO) {
        if (game_client.controls)
            f.angle = direction_to_angle(game_client.controls->mouse_pos);
        // Without a living character, or once the game is over, the snapshot cores stay in use.
        // Only the cores are swapped below; weapon, health, emote and attack tick still come from
        // the snapshot.
        if (game_config.cl_predict && snap.my_character && snap.my_character->health >= 0 &&
            !(game && game->game_over)) {
            pib_to_net(&game_client.predicted_before, &f.prev.core);
            pib_to_net(&game_client.predicted_now, &f.cur.core);
            // Predicted cores need the prediction's own fraction; the snapshot's fraction would
            // place the pib at the wrong point between them.
            f.intra = client_intra_pred_tick();
            f.fresh = game_client.fresh_prediction;
        }
    }

    f.direction = angle_to_direction(trunc_saturate(f.angle * 256.0f));
    f.position = mix(core_pos(f.prev.core), core_pos(f.cur.core), f.intra);
    f.vel = mix(VEC2((float)f.prev.core.vel_x, (float)f.prev.core.vel_y) / 256.0f,
                VEC2((float)f.cur.core.vel_x, (float)f.cur.core.vel_y) / 256.0f, f.intra);

    // Bit 2 of jumped marks the air jump as spent. The effect below wants the change from clear to
    // set, so holding the bit through later ticks does not repeat it.
    f.look.air_jump_ready = (f.cur.core.jumped & 2) ? 0 : 1;
    if (f.fresh && (f.cur.core.jumped & 2) && !(f.prev.core.jumped & 2) && game_client.effects)
        game_client.effects->air_jump(f.position);

    // The previous record was dead and the current one is alive, so mixing the two would slide the
    // pib across the map from where it died to where it now stands.
    if (f.prev.health < 0)
        f.position = core_pos(f.cur.core);
}

// The pose of the feet and the held weapon, and the skid of feet turning against the motion.
void PLAYERS::player_feet(PLAYER_FRAME &f) {
    const OBJ_CHARACTER &cur = f.cur;
    bool stationary = cur.core.vel_x == 0;
    // Ground is probed at one point, 16 units below the centre of the current core, not of the
    // interpolated position.
    bool in_air = !collision_solid_at((float)cur.core.x, (float)cur.core.y + 16);
    bool want_other_dir =
        (cur.core.direction == -1 && f.vel.x > 0) || (cur.core.direction == 1 && f.vel.x < 0);

    // The base pose is sampled first and the others are blended onto it. A pib on the ground
    // pushing against its motion gets no feet animation, just the base pose. The walk phase
    // follows the x position rather than time, one cycle per 100 units, so x = 250 gives phase 0.5
    // and the steps match the ground covered.
    f.pose = ANIM_POSE{};
    pose_sample(&content_data.animations[ANIM_BASE], 0, &f.pose);
    if (in_air)
        pose_blend(&f.pose, &content_data.animations[ANIM_INAIR], 0, 1);
    else if (stationary)
        pose_blend(&f.pose, &content_data.animations[ANIM_IDLE], 0, 1);
    else if (!want_other_dir)
        pose_blend(&f.pose, &content_data.animations[ANIM_WALK], fmodf(f.position.x, 100.0f) / 100.0f, 1);
    // Seconds since the attack, at 50 ticks per second. The hammer swing ends after 0.2 s and the
    // ninja swing after 0.5 s, where the clamps hold the last pose. Five ticks after the attack
    // the whole ticks give 0.1 s, which is hammer phase 0.5.
    float attack_time =
        (float)ticks_since(client_previous_tick(), cur.attacktick) / 50.0f + client_tick_time();
    if (cur.weapon == WEAPON_HAMMER)
        pose_blend(&f.pose, &content_data.animations[ANIM_HAMMER_SWING], clamp(attack_time * 5, 0.0f, 1.0f),
                   1);
    if (cur.weapon == WEAPON_NINJA)
        pose_blend(&f.pose, &content_data.animations[ANIM_NINJA_SWING], clamp(attack_time * 2, 0.0f, 1.0f),
                   1);

    // Velocity is in units per tick, so the factor 50 makes it units per second; the skid needs
    // more than 10 units per tick.
    if (!in_air && want_other_dir && length(f.vel * 50) > 500.0f) {
        float now = client_local_time();
        // At most one skid sound per 0.1 s. The second test covers a clock that has gone back,
        // which would otherwise silence the sound until it caught up.
        if (now - last_skid_time > 0.1f || now < last_skid_time) {
            last_skid_time = now;
            if (game_client.sounds)
                game_client.sounds->play(CHN_WORLD, SOUND_PLAYER_SKID, f.position);
        }
        // The trail is not held to the sound's pace. It starts 6 units behind the direction being
        // pushed and flies the way the pib is still sliding: direction -1 gives a positive x
        // velocity.
        if (game_client.effects) {
            float d = (float)cur.core.direction;
            game_client.effects->skid_trail(f.position + VEC2(-d * 6, 12),
                                            VEC2(-d * 100 * length(f.vel), -50));
        }
    }
}

// The hook chain, head first, and the hand holding it.
void PLAYERS::render_hook(const PLAYER_FRAME &f) {
    // Both ends of the interpolation need an active hook, or one of the two hook positions would
    // be meaningless.
    if (!(f.prev.core.hook_state > 0 && f.cur.core.hook_state > 0))
        return;
    // The chain's end must come from the same source as what it is attached to. A free hook mixes
    // the frame's own cores. A hook on the local pib uses the predicted position, and one on
    // another pib uses the snapshot records and their fraction, even when the hook's owner is
    // predicted.
    VEC2 hook;
    if (f.cur.core.hooked_player == -1)
        hook = mix(hook_pos(f.prev.core), hook_pos(f.cur.core), f.intra);
    else if (f.cur_char->core.hooked_player == game_client.snap.my_client_id)
        hook = mix(game_client.predicted_before.pos, game_client.predicted_now.pos, client_intra_pred_tick());
    else
        hook = mix(hook_pos(f.prev_char->core), hook_pos(f.cur_char->core), client_intra_tick());

    float d = distance(f.position, hook);
    // dir runs from the hook towards the pib, so the links are laid outward from the head, and the
    // added PI turns the sprites to face away from the pib.
    VEC2 dir = normalize(f.position - hook);
    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    gfx_quads_setrotation(direction_to_angle(dir) + PI);
    atlas_pick_number(SPRITE_HOOK_HEAD);
    gfx_quads_draw(hook.x, hook.y, 24, 16);
    atlas_pick_number(SPRITE_HOOK_CHAIN);
    int links = 0;
    // The first link starts one sprite length behind the head. At distance 100 there are four, at
    // 24, 48, 72 and 96. The cap ends the chain after 1024 links, about 24576 units.
    for (float l = 24; l < d && links < HOOK_MAX_LINKS; l += 24, links++) {
        VEC2 p = hook + dir * l;
        gfx_quads_draw(p.x, p.y, 24, 16);
    }
    gfx_quads_setrotation(0);
    gfx_quads_end();
    draw_hand(&f.look, f.position, normalize(hook - f.position), -PI / 2, VEC2(20, 0));
}

// The weapon in hand with its muzzle flash, then the hand on it.
void PLAYERS::render_weapon(const PLAYER_FRAME &f) {
    const ANIM_POSE &pose = f.pose;
    VEC2 direction = f.direction, position = f.position;
    // The clamped index selects both the content entry and the branch below, so the two cannot
    // disagree.
    int w = clamp(f.cur.weapon, 0, NUM_WEAPONS - 1);
    const CONTENT_WEAPON &weapon = content_data.weapons.weapons[w];
    // Turning a sprite to aim left would leave it upside down, so it is flipped as well.
    int flip = direction.x < 0 ? SPRITE_FLAG_FLIP_Y : 0;
    long long since_attack = ticks_since(client_current_tick(), f.cur.attacktick);
    VEC2 p;
    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    gfx_quads_setrotation(pose.held.angle * PI * 2 + f.angle);
    atlas_pick(weapon.body_sprite, flip);
    if (w == WEAPON_HAMMER) {
        p = position + VEC2(pose.held.x, pose.held.y);
        p.y += weapon.hold_offset_y;
        if (direction.x < 0) {
            // The held angle is in whole turns, hence PI * 2. Hammer and ninja replace the aim
            // rotation set above: they hang at a fixed quarter turn, and the swing is mirrored by
            // its sign.
            gfx_quads_setrotation(-PI / 2 - pose.held.angle * PI * 2);
            p.x -= weapon.hold_offset_x;
        } else {
            gfx_quads_setrotation(-PI / 2 + pose.held.angle * PI * 2);
        }
        atlas_draw(p.x, p.y, (float)weapon.draw_size);
    } else if (w == WEAPON_NINJA) {
        p = position;
        p.y += weapon.hold_offset_y;
        if (direction.x < 0) {
            gfx_quads_setrotation(-PI / 2 - pose.held.angle * PI * 2);
            p.x -= weapon.hold_offset_x;
            if (game_client.effects)
                game_client.effects->power_shine(p + VEC2(32, 0), VEC2(32, 12));
        } else {
            gfx_quads_setrotation(-PI / 2 + pose.held.angle * PI * 2);
            if (game_client.effects)
                game_client.effects->power_shine(p - VEC2(32, 0), VEC2(32, 12));
        }
        atlas_draw(p.x, p.y, (float)weapon.draw_size);
        if (since_attack <= 8 && weapon.num_muzzles > 0) {
            const CONTENT_SPRITE *flash = weapon.muzzles[random_int() % weapon.num_muzzles];
            if (flash) {
                // The ninja flash follows the movement between the snapshot records, not the aim,
                // and is placed behind the pib.
                VEC2 dir2 = normalize(core_pos(f.cur_char->core) - core_pos(f.prev_char->core));
                gfx_quads_setrotation(direction_to_angle(dir2));
                VEC2 fp = position - dir2 * weapon.flash_offset_x;
                atlas_pick(flash);
                atlas_draw(fp.x, fp.y, 160);
            }
        }
    } else {
        // Recoil is half a sine wave over 5 ticks. With 2 ticks gone and a fraction of 0.5, a is
        // 0.5 and the weapon sits the full 10 units back; from 5 ticks on it is at rest.
        float a = ((float)since_attack + f.intra) / 5.0f;
        float recoil = a < 1 ? sinf(a * PI) : 0.0f;
        p = position + direction * weapon.hold_offset_x - direction * recoil * 10;
        p.y += weapon.hold_offset_y;
        atlas_draw(p.x, p.y, (float)weapon.draw_size);
    }
    // The count is tested before the % below, which would otherwise divide by zero.
    if ((w == WEAPON_GUN || w == WEAPON_SHOTGUN) && weapon.num_muzzles > 0) {
        float phase = (float)since_attack;
        bool shown = phase < weapon.flash_duration + 3 && (phase + f.intra) / weapon.flash_duration < 1;
        const CONTENT_SPRITE *flash = weapon.muzzles[random_int() % weapon.num_muzzles];
        if (shown && flash) {
            // The perpendicular of direction turns over when the pib faces left, so the offset
            // changes sign with it. With flash_offset_y 6, both (1, 0) and (-1, 0) put the flash 6
            // units up.
            float off_y = -weapon.flash_offset_y;
            if (direction.x < 0)
                off_y = -off_y;
            atlas_pick(flash, flip);
            VEC2 fp = p + direction * weapon.flash_offset_x + VEC2(-direction.y, direction.x) * off_y;
            atlas_draw(fp.x, fp.y, (float)weapon.draw_size);
        }
    }
    // The batch must end here, since draw_hand sets its own texture and begins another. Hammer and
    // ninja get no hand.
    gfx_quads_end();
    if (w == WEAPON_GUN)
        draw_hand(&f.look, p, direction, -3 * PI / 4, VEC2(-15, 4));
    else if (w == WEAPON_SHOTGUN)
        draw_hand(&f.look, p, direction, -PI / 2, VEC2(-5, 4));
    else if (w == WEAPON_GRENADE)
        draw_hand(&f.look, p, direction, -PI / 2, VEC2(-4, 7));
}

// Body, feet and eyes; under them, with `debug`, where the server has the local pib.
static void render_body(const PLAYER_FRAME &f) {
    if (f.local && config.debug) {
        PIB_LOOK ghost = f.look;
        ghost.color_body.a = ghost.color_feet.a = 0.5f;
        // The ghost mixes snapshot records, so it takes the snapshot's fraction instead of
        // f.intra, which may be the prediction's.
        VEC2 ghost_pos = mix(core_pos(f.prev_char->core), core_pos(f.cur_char->core), client_intra_tick());
        draw_pib(&f.pose, &ghost, f.cur.emote, f.direction, ghost_pos);
    }
    PIB_LOOK look = f.look;
    look.color_body.a = look.color_feet.a = 1;
    draw_pib(&f.pose, &look, f.cur.emote, f.direction, f.position);
}

// In a game without teams every pib may look alike: a small arrow above the local one says which
// is yours, out of the way of the name plates others get.
static void render_own_marker(const PLAYER_FRAME &f) {
    const OBJ_GAME *game = game_client.snap.game_item;
    if (!f.local || !game || (game->flags & GAMEFLAG_TEAMS))
        return;
    // The tip ends up 46 units above the pib's centre and the flat edge 58 above, so the arrow
    // points down.
    float x = f.position.x, y = f.position.y - 50;
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(1, 1, 1, 0.6f);
    // A triangle is a quad with two corners at its tip.
    gfx_quads_draw_freeform(x - 9, y - 8, x + 9, y - 8, x, y + 4, x, y + 4);
    gfx_quads_end();
}

// The chat bubble and the emoticon above the head.
static void render_emote(const PLAYER_FRAME &f, const CLIENT_SLOT &slot) {
    VEC2 position = f.position;
    if (f.cur.player_state == PLAYERSTATE_CHATTING) {
        content_texture_set(IMAGE_EMOTICONS);
        gfx_quads_begin();
        atlas_pick_number(SPRITE_DOTDOT);
        gfx_quads_draw(position.x + 24, position.y - 40, 64, 64);
        gfx_quads_end();
    }

    // The emoticon was checked by the message reader; anything else shows nothing. Its tick is
    // the server's, which may lie anywhere in the int range.
    long long emoticon_since = ticks_since(client_current_tick(), slot.emoticon_tick);
    // A tick of -1 means no emoticon. The index is checked here because it is added to a sprite
    // number below.
    if (slot.emoticon_tick != -1 && emoticon_since < EMOTICON_TICKS && idx_ok(slot.emoticon, NUM_EMOTICONS)) {
        float since = (float)emoticon_since;
        float to_end = (float)(EMOTICON_TICKS - emoticon_since);
        // Fades over the last 10 ticks: 95 ticks in, 5 remain and alpha is 0.5.
        float alpha = to_end < 10 ? to_end / 10.0f : 1.0f;
        // Grows to full height in 5 ticks. The centre rises by half the height, so the lower edge
        // stays 23 units above the pib's centre while it grows.
        float h = since < 5 ? since / 5.0f : 1.0f;
        // Drives a swing of up to 30 degrees during the first 10 ticks, then drops to 0 so that
        // the emoticon stands upright.
        float wiggle = since < 10 ? since / 10.0f : 0.0f;
        content_texture_set(IMAGE_EMOTICONS);
        gfx_quads_begin();
        gfx_quads_setrotation(PI / 6 * sinf(5 * wiggle));
        gfx_quads_setcolor(1, 1, 1, alpha);
        atlas_pick_number(SPRITE_OOP + slot.emoticon);
        gfx_quads_draw(position.x, position.y - 23 - 32 * h, 64, 64 * h);
        gfx_quads_end();
    }
}

void PLAYERS::render_player(const OBJ_CHARACTER *prev_char, const OBJ_CHARACTER *cur_char, int cid) {
    const CLIENT_SLOT &slot = game_client.clients[cid];
    const OBJ_GAME *game = game_client.snap.game_item;
    PLAYER_FRAME f;
    // The frame holds copies because player_motion may overwrite their cores; the pointers keep
    // the server's version within reach for the hook, the ninja flash and the debug ghost.
    f.prev = *prev_char;
    f.cur = *cur_char;
    f.prev_char = prev_char;
    f.cur_char = cur_char;
    f.look = player_look(slot, f.cur, game && (game->flags & GAMEFLAG_TEAMS));
    f.intra = client_intra_tick();
    f.fresh = game_client.fresh_snapshot;
    // A pib dead in the current record is not drawn at all. One dead only in the previous record
    // is, and player_motion handles it.
    if (f.cur.health < 0)
        return;
    f.local = cid == game_client.snap.my_client_id;

    player_motion(f);
    player_feet(f);
    render_hook(f);
    render_weapon(f);
    render_body(f);
    render_own_marker(f);
    render_emote(f, slot);
}

void PLAYERS::render() {
    const SNAP_STATE &snap = game_client.snap;
    // Pass 0 draws everyone else and pass 1 the local pib.
    for (int pass = 0; pass < 2; pass++) {
        for (int cid = 0; cid < MAX_CLIENTS; cid++) {
            const CHARACTER_STATE &state = snap.character_states[cid];
            if (!state.active)
                continue;
            // Player info is required in both snapshots, so a client present in just one of them
            // is skipped.
            if (!client_snap_find_item(SNAP_PREV, OBJTYPE_PLAYER_INFO, cid) ||
                !client_snap_find_item(SNAP_CURRENT, OBJTYPE_PLAYER_INFO, cid))
                continue;
            bool local = cid == snap.my_client_id;
            if (local != (pass == 1))
                continue;
            render_player(&state.prev, &state.cur, cid);
        }
    }
}
