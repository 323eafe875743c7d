/*
 * Draws the projectiles, pickups, flags and laser beams of the current snapshot. ITEMS::render
 * walks the snapshot and passes each item to the function for its type. Projectiles and lasers are
 * computed from their start tick and the current time, so one snapshot is enough; pickups and
 * flags are blended between the previous and current snapshots and are skipped until they exist in
 * both. Some also ask the effects component for trails or shine as they are drawn.
 */
#include "game/client/components/items.h"

#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "game/client/components/effects.h"
#include "game/client/content.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"

float items_projectile_time(int previous_tick, int start_tick, float tick_time) {
    // The subtraction is done in double, where any two 32-bit ticks subtract exactly. Previous
    // tick 1000, start tick 990 and 0.01 s into the tick give 0.21 s.
    return (float)(((double)previous_tick - (double)start_tick) / 50.0 + tick_time);
}

float items_laser_fade(float ms, float bounce_delay) {
    // Written as a negated comparison so that NaN is caught along with zero and negative delays;
    // the division below then has a positive divisor.
    if (!(bounce_delay > 0.0f))
        return ms > 0.0f ? 1.0f : 0.0f;
    // A delay of 150 ms gives 0.5 at 75 ms and 1 from 150 ms on.
    return clamp(ms / bounce_delay, 0.0f, 1.0f);
}

void ITEMS::render_projectile(const OBJ_PROJECTILE *p, int id) {
    const TUNE_SET &tuning = game_client.tuning;
    // A type other than the three below keeps both at 0.
    float curvature = 0, speed = 0;
    if (p->type == WEAPON_GRENADE) {
        curvature = tuning.grenade_curvature();
        speed = tuning.grenade_speed();
    } else if (p->type == WEAPON_SHOTGUN) {
        curvature = tuning.shotgun_curvature();
        speed = tuning.shotgun_speed();
    } else if (p->type == WEAPON_GUN) {
        curvature = tuning.gun_curvature();
        speed = tuning.gun_speed();
    }

    float t = items_projectile_time(client_previous_tick(), p->start_tick, client_tick_time());
    // The displayed time has not reached the shot yet, so there is nothing to draw.
    if (t < 0.0f)
        return;

    VEC2 start((float)p->x, (float)p->y);
    // The snapshot carries the velocity as integers in hundredths: 100 means 1.0.
    VEC2 start_vel = VEC2((float)p->vel_x, (float)p->vel_y) * 0.01f;
    VEC2 pos = projectile_pos(start, start_vel, curvature, speed, t);
    // A second point 1 ms earlier on the same curve gives the direction of flight, including the
    // bend from curvature.
    VEC2 prev = projectile_pos(start, start_vel, curvature, speed, t - 0.001f);

    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    // The type is not validated here, so it is clamped before indexing the weapon table.
    atlas_pick(content_data.weapons.weapons[clamp(p->type, 0, NUM_WEAPONS - 1)].projectile_sprite);
    VEC2 vel = pos - prev;
    if (p->type == WEAPON_GRENADE) {
        if (game_client.effects)
            game_client.effects->smoke_trail(pos, -vel);
        // Two full turns a second; adding the id keeps grenades from spinning in step.
        gfx_quads_setrotation(client_local_time() * 3.1415926f * 4.0f + (float)id);
    } else {
        if (game_client.effects)
            game_client.effects->bullet_trail(pos);
        // A projectile that has barely moved has no usable direction, so it is drawn unrotated.
        gfx_quads_setrotation(length(vel) > 0.00001f ? direction_to_angle(vel) : 0.0f);
    }
    gfx_quads_draw(pos.x, pos.y, 32, 32);
    gfx_quads_setrotation(0);
    gfx_quads_end();
}

void ITEMS::render_pickup(const OBJ_PICKUP *prev, const OBJ_PICKUP *cur) {
    // The table has four kinds; anything else the server sends has nothing to show.
    if (!idx_ok(cur->type, NUM_PICKUPS))
        return;
    static const int sprites[NUM_PICKUPS] = {SPRITE_PICKUP_HEALTH, SPRITE_PICKUP_ARMOR, SPRITE_PICKUP_WEAPON,
                                             SPRITE_PICKUP_NINJA};
    VEC2 pos =
        mix(VEC2((float)prev->x, (float)prev->y), VEC2((float)cur->x, (float)cur->y), client_intra_tick());
    float size = 64.0f;

    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    gfx_quads_setrotation(0);
    if (cur->type == PICKUP_WEAPON) {
        const CONTENT_WEAPON &w = content_data.weapons.weapons[clamp(cur->subtype, 0, NUM_WEAPONS - 1)];
        atlas_pick(w.body_sprite);
        size = (float)w.draw_size;
    } else {
        atlas_pick_number(sprites[cur->type]);
        if (cur->type == PICKUP_NINJA) {
            if (game_client.effects)
                game_client.effects->power_shine(pos, VEC2(96, 18));
            size *= 2.0f;
            pos.x += 10.0f;
        }
    }
    // Phase taken from the position, so neighbouring pickups bob out of step: one 32 units further
    // right is a radian ahead. It is computed before the bobbing moves pos, or the motion would
    // feed into its own phase.
    float offset = pos.y / 32.0f + pos.x / 32.0f;
    float time = client_local_time();
    pos.x += cosf(time * 2.0f + offset) * 2.5f;
    pos.y += sinf(time * 2.0f + offset) * 2.5f;
    atlas_draw(pos.x, pos.y, size);
    gfx_quads_end();
}

void ITEMS::render_flag(const OBJ_FLAG *prev, const OBJ_FLAG *cur) {
    if (cur->team != TEAM_RED && cur->team != TEAM_BLUE)
        return;
    gfx_blend_normal();
    content_texture_set(IMAGE_GAME);
    gfx_quads_begin();
    gfx_quads_setrotation(0);
    atlas_pick_number(cur->team == TEAM_RED ? SPRITE_FLAG_RED : SPRITE_FLAG_BLUE);

    VEC2 pos =
        mix(VEC2((float)prev->x, (float)prev->y), VEC2((float)cur->x, (float)cur->y), client_intra_tick());
    // When the flag changes hands between snapshots it jumps to its new place; blending would
    // slide it across the map.
    if (prev->carried_by != cur->carried_by)
        pos = VEC2((float)cur->x, (float)cur->y);
    const OBJ_PLAYER_INFO *me = game_client.snap.my_player_info;
    // A flag carried by the local player follows local_pos instead of the blended snapshot
    // position, so it stays with the pib.
    if (me && snap_client_id_ok(cur->carried_by) && cur->carried_by == me->cid)
        pos = game_client.local_pos;

    // The quad is centred 31.5 above pos, so its 84 units reach from 73.5 above to 10.5 below.
    gfx_quads_draw(pos.x, pos.y - 31.5f, 42, 84);
    gfx_quads_end();
}

void ITEMS::render_laser(const OBJ_LASER *l) {
    VEC2 to((float)l->x, (float)l->y);
    VEC2 from((float)l->start_x, (float)l->start_y);
    VEC2 dir = normalize(to - from);

    double ticks = (double)client_current_tick() + client_intra_tick() - (double)l->start_tick;
    // Each tick is 20 ms, and the intra-tick fraction makes the beam shrink smoothly between
    // ticks.
    float ms = (float)(ticks / 50.0 * 1000.0);
    // The beam's remaining width: 1 when fired, 0 once the bounce delay has passed. A start tick
    // still ahead also gives 1.
    float k = 1.0f - items_laser_fade(ms, game_client.tuning.laser_bounce_delay());

    gfx_blend_normal();
    gfx_texture_set(-1);
    gfx_quads_begin();
    VEC4 outer(0.075f, 0.075f, 0.25f, 1.0f);
    VEC4 inner(0.5f, 0.5f, 1.0f, 1.0f);
    const VEC4 *colors[2] = {&outer, &inner};
    const float widths[2] = {7.0f, 5.0f};
    for (int i = 0; i < 2; i++) {
        // The offset goes to both sides of the line, so at k = 0.5 the outer beam is 7 units
        // across. The outer colour is drawn first and the inner one over it.
        VEC2 side = VEC2(dir.y, -dir.x) * (widths[i] * k);
        gfx_quads_setcolor(colors[i]->r, colors[i]->g, colors[i]->b, colors[i]->a);
        gfx_quads_draw_freeform(from.x - side.x, from.y - side.y, from.x + side.x, from.y + side.y,
                                to.x - side.x, to.y - side.y, to.x + side.x, to.y + side.y);
    }
    gfx_quads_end();

    content_texture_set(IMAGE_PARTICLES);
    gfx_quads_begin();
    int tick = client_current_tick();
    // Keeps the frame in 0..2 even for a negative tick: -1 gives 2.
    int frame = ((tick % 3) + 3) % 3;
    atlas_pick_number(SPRITE_PART_SPLAT01 + frame);
    gfx_quads_setrotation((float)tick);
    gfx_quads_setcolor(outer.r, outer.g, outer.b, outer.a);
    gfx_quads_draw(to.x, to.y, 24, 24);
    gfx_quads_setcolor(inner.r, inner.g, inner.b, inner.a);
    gfx_quads_draw(to.x, to.y, 20, 20);
    gfx_quads_end();
}

void ITEMS::render() {
    int num = client_snap_num_items(SNAP_CURRENT);
    for (int i = 0; i < num; i++) {
        SNAP_ITEM_INFO item;
        const void *data = client_snap_get_item(SNAP_CURRENT, i, &item);
        if (!data)
            continue;
        if (item.type == OBJTYPE_PROJECTILE) {
            render_projectile((const OBJ_PROJECTILE *)data, item.id);
        } else if (item.type == OBJTYPE_PICKUP) {
            // Type and id together identify the same item in the older snapshot, whose position is
            // the starting point of the blend.
            const void *prev = client_snap_find_item(SNAP_PREV, item.type, item.id);
            if (prev)
                render_pickup((const OBJ_PICKUP *)prev, (const OBJ_PICKUP *)data);
        } else if (item.type == OBJTYPE_LASER) {
            render_laser((const OBJ_LASER *)data);
        } else if (item.type == OBJTYPE_FLAG) {
            const void *prev = client_snap_find_item(SNAP_PREV, item.type, item.id);
            if (prev)
                render_flag((const OBJ_FLAG *)prev, (const OBJ_FLAG *)data);
        }
    }
}
