// Weapons, damage, projectiles, laser beams and pickups of the server's game.
#include <cmath>
#include <cstring>

#include "engine/packer.h"
#include "game/collision.h"
#include "game/weapons.h"
#include "game/server/game.h"
#include "game/server/gameserver_config.h"

// Turns each player's input into attacks and moves everything those attacks leave in the world.
// character_tick works through one character's tick: timers, weapon switch, ammo, firing, then the
// ninja dash. Shots that fly or bounce go into fixed pools in the game object, which
// tick_projectiles and tick_lasers advance until they hit or run out; hammer and ninja find their
// victims directly. All hits meet in take_damage, which settles push, armor, health and death.
// tick_pickups hands out items and times their return, and snap_world_items copies what a client
// can see into its snapshot.
enum {
    HAMMER_HIT_RELOAD_TICKS = SERVER_TICK_SPEED / 3,
    NO_AMMO_RELOAD_TICKS = SERVER_TICK_SPEED / 8,
    PAIN_EMOTE_TICKS = SERVER_TICK_SPEED / 2,
    DAMAGE_FAN_TICKS = SERVER_TICK_SPEED / 2,
    SHOTGUN_PELLETS = 5,
};

// Damage is full up to the inner radius and falls evenly to nothing at the outer one.
static const float EXPLOSION_RADIUS = 135.0f;
static const float EXPLOSION_INNER_RADIUS = 48.0f;
static const float EXPLOSION_MAX_DAMAGE = 6.0f;
// Like the projectile radius, this is added to PIB_PHYS_SIZE and compared with the distance to the
// pib's centre.
static const float PICKUP_RADIUS = 20.0f;
static const float PROJECTILE_RADIUS = 6.0f;
static const float PI = 3.14159265f;

// These weapons keep firing while the button is held; the others need a new press for each shot.
static bool full_auto(int weapon) {
    return weapon == WEAPON_SHOTGUN || weapon == WEAPON_GRENADE || weapon == WEAPON_RIFLE;
}

// Presses between two values of a press counter (+1 on every press and every release).
static int count_presses(int old_count, int new_count) {
    // The counter wraps at 64, and an odd value means the button is down. From 62 to 1 there are 3
    // steps (63 press, 0 release, 1 press), which gives (3 + 1 - 0) / 2 = 2 presses. From 3 to 4
    // there is only a release: (1 + 1 - 1) / 2 = 0.
    int d = (new_count - old_count) & 63;
    return (d + 1 - (old_count & 1)) / 2;
}

// atanf covers only the right half of the circle, so directions to the left get half a turn added:
// (-1, 0) gives PI. The zero vector has no angle and gets 0, which avoids dividing 0 by 0.
static float angle_of(VEC2 dir) {
    if (dir.x == 0.0f && dir.y == 0.0f)
        return 0.0f;
    float a = atanf(dir.y / dir.x);
    return dir.x < 0.0f ? a + PI : a;
}

// Null for an id out of range as well as for a dead character, so callers can pass any id. The
// range is checked before the array is touched.
static CHARACTER *character_of(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS) || !game.players[client_id].character.alive)
        return nullptr;
    return &game.players[client_id].character;
}

// ---- finding characters ----

int GAME_SERVER::closest_character(VEC2 pos, float radius, int not_this) const {
    // Measures from centre to centre among living characters. -1 means nobody is close enough;
    // passing -1 as `not_this` leaves nobody out.
    int best = -1;
    float best_distance = 0.0f;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (i == not_this || !players[i].character.alive)
            continue;
        float d = distance(pos, players[i].character.core.pos);
        if (d < PIB_PHYS_SIZE + radius && (best < 0 || d < best_distance)) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

int GAME_SERVER::intersect_character(VEC2 pos0, VEC2 pos1, float radius, VEC2 *at, int not_this) const {
    int best = -1;
    // Only a starting bound, far beyond any point on the line, so that the first character touched
    // is accepted.
    float best_distance = distance(pos0, pos1) * 100.0f;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (i == not_this || !players[i].character.alive)
            continue;
        VEC2 pos = players[i].character.core.pos;
        VEC2 on_line = nearest_point_on_segment(pos0, pos1, pos);
        if (distance(pos, on_line) < PIB_PHYS_SIZE + radius) {
            // The winner is the one met first on the way from pos0, not the one nearest to the
            // line. `at` gets the point on the line beside that character and stays unchanged when
            // nobody is hit.
            float d = distance(pos0, on_line);
            if (d < best_distance) {
                best_distance = d;
                best = i;
                if (at)
                    *at = on_line;
            }
        }
    }
    return best;
}

// ---- damage ----

static void damage_stars(VEC2 pos, VEC2 dir, int amount, int fan) {
    // Stars fly out in an arc around the hit; later hits in a burst turn the arc further.
    float a = 3.0f * PI / 2.0f - angle_of(dir) + (float)fan * 0.25f;
    // The arc spans a third of a turn each way counted together, 120 degrees in all.
    float s = a - PI / 3.0f, e = a + PI / 3.0f;
    for (int i = 0; i < amount; i++) {
        // Spaces the stars inside the arc: a single one sits at 1/3 of it, four sit at 1/6 to 4/6.
        // The angle is sent as a whole number in steps of 1/256 radian.
        float f = mix(s, e, (float)(i + 1) / (float)(amount + 2));
        int data[3] = {round_half_away(pos.x), round_half_away(pos.y), (int)(f * 256.0f)};
        game.event(OBJTYPE_DAMAGEIND, data, 3, ALL_CLIENTS);
    }
}

// True only when the character took the hit and lives on; false when there is none, when a
// teammate is spared, or when the hit kills.
bool GAME_SERVER::take_damage(int client_id, VEC2 force, int damage, int from, int weapon) {
    CHARACTER *c = character_of(client_id);
    if (!c)
        return false;
    // The push comes before the team check, so teammates can shove each other even when they
    // cannot hurt each other.
    c->core.vel += force;
    bool self = from == client_id;
    if (!self && idx_ok(from, MAX_CLIENTS) && is_team_game() && !gameserver_config.sv_teamdamage &&
        players[from].team == players[client_id].team)
        return false;
    // Own hits do half damage but at least 1: 6 becomes 3, and 1 stays 1.
    if (self)
        damage = damage / 2 > 1 ? damage / 2 : 1;

    // Hits that follow each other within DAMAGE_FAN_TICKS raise the count that turns the arc of
    // stars; a longer pause starts again at 0.
    if (server.tick < c->damage_tick + DAMAGE_FAN_TICKS)
        c->damage_count++;
    else
        c->damage_count = 0;
    c->damage_tick = server.tick;
    damage_stars(c->core.pos, force, damage, c->damage_count);

    if (damage) {
        // Armor takes the damage, except that a hit above 1 always costs one health first. A hit
        // of 6 on 3 armor takes 1 health, leaves 5, uses up the 3 armor and takes the last 2 from
        // health. A hit of 5 on 10 armor costs 1 health and 4 armor.
        if (c->armor) {
            if (damage > 1) {
                c->health--;
                damage--;
            }
            if (damage > c->armor) {
                damage -= c->armor;
                c->armor = 0;
            } else {
                c->armor -= damage;
                damage = 0;
            }
        }
        c->health -= damage;
    }
    // The attacker hears the hit wherever it is.
    if (idx_ok(from, MAX_CLIENTS) && !self)
        sound(players[from].character.alive ? players[from].character.core.pos : c->core.pos, SOUND_HIT,
              1u << from);
    // Health is set to 0 before kill, so it is not left negative.
    if (c->health <= 0) {
        c->health = 0;
        kill(client_id, from, weapon, SERVER_TICK_SPEED / 2);
        return false;
    }
    // `damage` is by now what got past the armor, so the long cry tells of a real loss of health.
    sound(c->core.pos, damage > 2 ? SOUND_PLAYER_PAIN_LONG : SOUND_PLAYER_PAIN_SHORT, ALL_CLIENTS);
    c->emote = EMOTE_PAIN;
    c->emote_stop_tick = server.tick + PAIN_EMOTE_TICKS;
    return true;
}

void GAME_SERVER::explosion(VEC2 pos, int owner, int weapon, bool no_damage) {
    int data[2] = {round_half_away(pos.x), round_half_away(pos.y)};
    event(OBJTYPE_EXPLOSION, data, 2, ALL_CLIENTS);
    if (no_damage)
        return;
    // The owner is not left out: its own blast pushes it in full, while take_damage halves the
    // harm.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (!players[i].character.alive)
            continue;
        VEC2 diff = players[i].character.core.pos - pos;
        float l = length(diff);
        // Skips those too far away early. Between EXPLOSION_RADIUS and this limit the strength is
        // 0 anyway.
        if (l >= EXPLOSION_RADIUS + PIB_PHYS_SIZE)
            continue;
        // A character exactly at the centre has no direction away from it, so a fixed one is used.
        VEC2 force_dir = l > 0.0f ? normalize(diff) : VEC2(0.0f, 1.0f);
        float strength =
            1.0f -
            clamp((l - EXPLOSION_INNER_RADIUS) / (EXPLOSION_RADIUS - EXPLOSION_INNER_RADIUS), 0.0f, 1.0f);
        // Cut to a whole number. At distance 91.5 the strength is 1 - 43.5 / 87 = 0.5, which gives
        // 3 damage and a push of 6. Where less than 1 is left, there is neither damage nor push.
        int damage = (int)(EXPLOSION_MAX_DAMAGE * strength);
        if (damage)
            take_damage(i, force_dir * (float)damage * 2.0f, damage, owner, weapon);
    }
}

// ---- projectiles ----

static float projectile_curvature(int type) {
    // Every type other than grenade and shotgun flies with the gun's values, here and in
    // projectile_speed.
    const TUNE_SET &t = game.tuning;
    return type == WEAPON_GRENADE   ? t.grenade_curvature()
           : type == WEAPON_SHOTGUN ? t.shotgun_curvature()
                                    : t.gun_curvature();
}

static float projectile_speed(int type) {
    const TUNE_SET &t = game.tuning;
    return type == WEAPON_GRENADE   ? t.grenade_speed()
           : type == WEAPON_SHOTGUN ? t.shotgun_speed()
                                    : t.gun_speed();
}

// The position is worked out from the start and the age, not moved on step by step, so no rounding
// error builds up. The tuning is read on each call, so a change also bends shots already in
// flight.
static VEC2 projectile_at(const PROJECTILE *p, int ticks) {
    float time = (float)ticks / (float)SERVER_TICK_SPEED;
    return projectile_pos(p->start, p->dir, projectile_curvature(p->type), projectile_speed(p->type), time);
}

void GAME_SERVER::fire_projectile(int owner, int type, VEC2 pos, VEC2 dir, int lifetime_ticks, int damage,
                                  bool explosive) {
    // Takes the first free slot; when the pool is full the shot is dropped without a sign.
    for (PROJECTILE &p : projectiles) {
        if (p.active)
            continue;
        p = PROJECTILE();
        p.active = true;
        // The id stays within 16 bits and comes from the counter that laser segments use too.
        p.id = next_item_id++ & 0xffff;
        p.owner = owner;
        p.type = type;
        // The client computes the path from the rounded start; so does the server.
        p.start = VEC2((float)round_half_away(pos.x), (float)round_half_away(pos.y));
        // Directions travel as whole hundredths, so the server flies the same cut value: 0.7071
        // becomes 0.70.
        p.dir = VEC2((float)(int)(dir.x * 100.0f) / 100.0f, (float)(int)(dir.y * 100.0f) / 100.0f);
        p.start_tick = server.tick;
        p.lifetime_ticks = lifetime_ticks;
        p.damage = damage;
        p.explosive = explosive;
        return;
    }
}

void GAME_SERVER::tick_projectiles() {
    for (PROJECTILE &p : projectiles) {
        if (!p.active)
            continue;
        int age = server.tick - p.start_tick;
        // The whole stretch covered since the last tick is tested, so a fast shot cannot jump over
        // a thin wall or a pib.
        VEC2 prev = projectile_at(&p, age - 1);
        VEC2 cur = projectile_at(&p, age);
        VEC2 hit_pos;
        // The wall comes first and shortens the stretch, so nobody behind it can be hit.
        bool collide = collision_line_hit(prev, cur, &hit_pos, nullptr) != 0;
        if (collide)
            cur = hit_pos;
        VEC2 at;
        // The owner is left out for the whole flight. A grenade can still hurt its owner through
        // the explosion.
        int target = intersect_character(prev, cur, PROJECTILE_RADIUS, &at, p.owner);
        if (target >= 0)
            cur = at;
        bool expired = age > p.lifetime_ticks;
        if (target < 0 && !collide && !expired)
            continue;
        // An explosive goes off however it ends: on a wall, on a pib or when its time is up.
        // Others do harm only by hitting someone and otherwise just vanish.
        if (p.explosive) {
            sound(cur, SOUND_GRENADE_EXPLODE, ALL_CLIENTS);
            explosion(cur, p.owner, p.type, false);
        } else if (target >= 0) {
            // The force is too small to push anyone noticeably, but it gives take_damage the
            // direction for the stars.
            take_damage(target, p.dir * 0.001f, p.damage, p.owner, p.type);
        }
        p.active = false;
    }
}

// ---- laser ----

static void add_segment(VEC2 from, VEC2 to) {
    // The beam goes on even when no segment slot is free; that stretch is just not shown.
    for (LASER_SEGMENT &s : game.segments) {
        if (s.active)
            continue;
        s.active = true;
        s.id = game.next_item_id++ & 0xffff;
        s.from = from;
        s.to = to;
        s.start_tick = server.tick;
        return;
    }
}

// One segment of a beam: to the next wall (bouncing off it) or the first character in the way.
static void laser_bounce(LASER *l) {
    // Restarts the wait in tick_lasers, so each further segment comes one bounce delay later.
    l->eval_tick = server.tick;
    // Negative energy marks a beam that is done. It keeps its slot until this next visit frees it.
    if (l->energy < 0.0f) {
        l->active = false;
        return;
    }
    // Energy is the distance the beam can still travel.
    VEC2 to = l->pos + l->dir * l->energy;
    VEC2 before;
    bool wall = collision_line_hit(l->pos, to, &to, &before) != 0;
    VEC2 at;
    // The shooter is safe from its own beam, which starts inside it.
    int hit = game.intersect_character(l->pos, wall ? before : to, 0.0f, &at, l->owner);
    if (hit >= 0) {
        add_segment(l->pos, at);
        l->pos = at;
        l->energy = -1.0f;
        // The beam passes no force, so it hurts without pushing.
        game.take_damage(hit, VEC2(), (int)game.tuning.laser_damage(), l->owner, WEAPON_RIFLE);
        return;
    }
    if (!wall) {
        add_segment(l->pos, to);
        l->pos = to;
        l->energy = -1.0f;
        return;
    }
    add_segment(l->pos, before);
    VEC2 from = l->pos;
    // Reflect from a step back, so the next segment starts clear of the wall it left.
    VEC2 pos = before - l->dir, dir = l->dir * 4.0f;
    // The probe is long enough to reach the wall from one step back, which is what turns `dir`
    // around; normalize then takes the factor 4 out again.
    collision_move_point(&pos, &dir, 1.0f, nullptr);
    l->pos = pos;
    l->dir = normalize(dir);
    // The stretch flown and a fixed cost per bounce are taken off. With 800 left, a wall about 300
    // away and a cost of 50, some 450 remain.
    l->energy -= distance(from, l->pos) + game.tuning.laser_bounce_cost();
    l->bounces++;
    // With a limit of 1 the beam turns at the first wall and ends at the second, so it shows two
    // segments.
    if (l->bounces > (int)game.tuning.laser_bounce_num())
        l->energy = -1.0f;
    game.sound(l->pos, SOUND_RIFLE_BOUNCE, ALL_CLIENTS);
}

// The first segment is settled here, so a close target is hit in the very tick of the shot. With
// no free slot there is no beam.
void GAME_SERVER::fire_laser(int owner, VEC2 pos, VEC2 dir) {
    for (LASER &l : lasers) {
        if (l.active)
            continue;
        l = LASER();
        l.active = true;
        l.owner = owner;
        l.pos = pos;
        l.dir = dir;
        l.energy = tuning.laser_reach();
        laser_bounce(&l);
        return;
    }
}

void GAME_SERVER::tick_lasers() {
    // The tuning gives milliseconds, while the comparisons below count ticks.
    int delay = ms_to_ticks((int)tuning.laser_bounce_delay());
    for (LASER &l : lasers)
        if (l.active && server.tick > l.eval_tick + delay)
            laser_bounce(&l);
    // Segments stay while the clients fade them out.
    for (LASER_SEGMENT &s : segments)
        if (s.active && server.tick > s.start_tick + delay + 1)
            s.active = false;
}

// ---- the character's weapons ----

void GAME_SERVER::give_spawn_weapons(CHARACTER *c) {
    // Ammo of -1 means endless: firing does not use it up, and neither regeneration nor a pickup
    // changes it.
    c->weapons[WEAPON_HAMMER].got = true;
    c->weapons[WEAPON_HAMMER].ammo = -1;
    c->weapons[WEAPON_GUN].got = true;
    c->weapons[WEAPON_GUN].ammo = weapon_stats[WEAPON_GUN].max_ammo;
    c->weapon = WEAPON_GUN;
    c->last_weapon = WEAPON_HAMMER;
}

// Also drops a queued switch, so an old wish cannot take effect after this one.
static void set_weapon(CHARACTER *c, int weapon) {
    if (weapon == c->weapon)
        return;
    c->last_weapon = c->weapon;
    c->queued_weapon = -1;
    c->weapon = weapon;
    game.sound(c->core.pos, SOUND_WEAPON_SWITCH, ALL_CLIENTS);
}

static void handle_weapon_switch(CHARACTER *c, const OBJ_PLAYER_INPUT *in) {
    // The ninja cannot be put away by hand; handle_ninja ends it when its time is up.
    if (c->weapon == WEAPON_NINJA)
        return;
    int wanted = c->weapon;
    // Each press moves on to the next weapon the character owns, wrapping at the end. The inner
    // loop is bounded, so it stops after one full round at the latest.
    for (int n = count_presses(c->last_input.next_weapon_count, in->next_weapon_count); n > 0; n--)
        for (int i = 0; i < NUM_WEAPONS; i++) {
            wanted = (wanted + 1) % NUM_WEAPONS;
            if (c->weapons[wanted].got)
                break;
        }
    for (int n = count_presses(c->last_input.prev_weapon_count, in->prev_weapon_count); n > 0; n--)
        for (int i = 0; i < NUM_WEAPONS; i++) {
            wanted = (wanted + NUM_WEAPONS - 1) % NUM_WEAPONS;
            if (c->weapons[wanted].got)
                break;
        }
    // Requests count from 1, as 0 means none. A direct request overrides the result of the next
    // and previous presses.
    if (in->weapon_request)
        wanted = in->weapon_request - 1;
    if (idx_ok(wanted, NUM_WEAPONS) && wanted != c->weapon && c->weapons[wanted].got)
        c->queued_weapon = wanted;
    // During a reload the wish stays queued and is carried out on the first tick that is free, so
    // switching cannot cut a reload short.
    if (c->reload_ticks == 0 && c->queued_weapon >= 0)
        set_weapon(c, c->queued_weapon);
}

static void ninja_hits(int client_id, CHARACTER *c, VEC2 old_pos) {
    // A circle around the whole dash step sorts out distant characters cheaply; the distance to
    // the path itself then decides. This way those passed in the middle of a step are hit as well.
    VEC2 centre = old_pos + (c->core.pos - old_pos) * 0.5f;
    float radius = PIB_PHYS_SIZE * 2.0f + distance(old_pos, c->core.pos) * 0.5f;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        CHARACTER *other = character_of(i);
        if (!other || i == client_id || (c->ninja_hits & (1u << i)))
            continue;
        if (distance(other->core.pos, centre) > radius ||
            distance(other->core.pos, nearest_point_on_segment(old_pos, c->core.pos, other->core.pos)) >
                PIB_PHYS_SIZE * 2.0f)
            continue;
        // Each victim is hit once per dash, though the dash lasts several ticks and may touch it
        // in each. fire_weapon clears the mask for the next dash.
        c->ninja_hits |= 1u << i;
        game.sound(other->core.pos, SOUND_NINJA_HIT, ALL_CLIENTS);
        game.take_damage(i, VEC2(0.0f, -10.0f), weapon_stats[WEAPON_NINJA].damage, client_id, WEAPON_NINJA);
    }
}

// The power-up's clock and its dash, which moves the pib outside the shared physics.
static void handle_ninja(int client_id, CHARACTER *c) {
    if (c->weapon != WEAPON_NINJA)
        return;
    if (server.tick - c->ninja_start_tick > ms_to_ticks(ninja_stats.duration)) {
        c->weapons[WEAPON_NINJA].got = false;
        // The hammer stands in when the weapon held before is the ninja itself or no longer owned.
        int back =
            c->last_weapon != WEAPON_NINJA && c->weapons[c->last_weapon].got ? c->last_weapon : WEAPON_HAMMER;
        c->weapon = WEAPON_NINJA;
        c->last_weapon = back;
        set_weapon(c, back);
        return;
    }
    if (c->ninja_move_ticks <= 0)
        return;
    c->ninja_move_ticks--;
    // The last tick of the count does not move the pib but gives back the speed it had before, now
    // along the dash. A count of 10 therefore makes 9 moving steps.
    if (c->ninja_move_ticks == 0) {
        c->core.vel = c->ninja_dir * c->ninja_old_speed;
        return;
    }
    VEC2 old_pos = c->core.pos;
    VEC2 vel = c->ninja_dir * (float)ninja_stats.velocity;
    // Moves the pib as a box against the map, so the dash stops at walls. Only the local velocity
    // is changed by the collision.
    collision_move_box(&c->core.pos, &vel, VEC2((float)PIB_PHYS_SIZE, (float)PIB_PHYS_SIZE), 0.0f);
    // The step has been made already; any speed left in the core would be moved a second time by
    // the shared physics.
    c->core.vel = VEC2();
    ninja_hits(client_id, c, old_pos);
}

static void fire_hammer(int client_id, CHARACTER *c, VEC2 start, VEC2 dir) {
    game.sound(c->core.pos, SOUND_HAMMER_FIRE, ALL_CLIENTS);
    int hits = 0;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        CHARACTER *target = character_of(i);
        // `start` lies a little ahead of the pib, so the reach is a circle in front of it rather
        // than around it.
        if (!target || i == client_id ||
            distance(target->core.pos, start) >= PIB_PHYS_SIZE + PIB_PHYS_SIZE * 0.5f)
            continue;
        // No hits through walls.
        if (collision_line_hit(start, target->core.pos, nullptr, nullptr))
            continue;
        VEC2 away = target->core.pos - c->core.pos;
        // The effect is shown on the near side of the target, half a body size from its centre.
        // Two pibs at the same spot have no direction between them, so `start` serves instead.
        VEC2 at = length(away) > 0.0f ? target->core.pos - normalize(away) * (PIB_PHYS_SIZE * 0.5f) : start;
        int data[2] = {round_half_away(at.x), round_half_away(at.y)};
        game.event(OBJTYPE_HAMMERHIT, data, 2, ALL_CLIENTS);
        VEC2 push = length(away) > 0.0f ? normalize(away) : VEC2(0.0f, -1.0f);
        // Throws the target away and up, y growing downwards. For one straight to the right, (1,
        // -1.1) is normalized to about (0.67, -0.74), so the force is about (6.7, -8.4).
        game.take_damage(i, VEC2(0.0f, -1.0f) + normalize(push + VEC2(0.0f, -1.1f)) * 10.0f,
                         weapon_stats[WEAPON_HAMMER].damage, client_id, WEAPON_HAMMER);
        hits++;
    }
    if (hits)
        c->reload_ticks = HAMMER_HIT_RELOAD_TICKS;
}

static void fire_weapon(int client_id, CHARACTER *c, const OBJ_PLAYER_INPUT *in) {
    // A press made while reloading is lost, as last_input moves on every tick; holding the button
    // works for the full-auto weapons.
    if (c->reload_ticks > 0)
        return;
    int presses = count_presses(c->last_input.fire_count, in->fire_count);
    bool fire = presses > 0 || (full_auto(c->weapon) && (in->fire_count & 1));
    if (!fire)
        return;
    WEAPON_SLOT *slot = &c->weapons[c->weapon];
    // Only exactly 0 is empty, since -1 stands for endless ammo. The short reload spaces out the
    // clicks while the button is held.
    if (!slot->ammo) {
        c->reload_ticks = NO_AMMO_RELOAD_TICKS;
        game.sound(c->core.pos, SOUND_WEAPON_NOAMMO, ALL_CLIENTS);
        return;
    }
    VEC2 dir = normalize(VEC2((float)in->aim_x, (float)in->aim_y));
    // An aim of (0, 0) gives no direction, so the shot goes straight up.
    if (dir.x == 0.0f && dir.y == 0.0f)
        dir = VEC2(0.0f, -1.0f);
    // Shots begin near the edge of the pib on the side it aims to. The rifle ignores this and
    // starts at the centre.
    VEC2 start = c->core.pos + dir * (PIB_PHYS_SIZE * 0.75f);
    const TUNE_SET &t = game.tuning;
    switch (c->weapon) {
    case WEAPON_HAMMER:
        fire_hammer(client_id, c, start, dir);
        break;
    case WEAPON_GUN:
        game.fire_projectile(client_id, WEAPON_GUN, start, dir, (int)(SERVER_TICK_SPEED * t.gun_lifetime()),
                             weapon_stats[WEAPON_GUN].damage, false);
        game.sound(c->core.pos, SOUND_GUN_FIRE, ALL_CLIENTS);
        break;
    case WEAPON_SHOTGUN: {
        static const float spread[SHOTGUN_PELLETS] = {-0.185f, -0.070f, 0.0f, 0.070f, 0.185f};
        float a = angle_of(dir);
        for (int i = 0; i < SHOTGUN_PELLETS; i++) {
            // Pellet speeds can only differ through the length of the sent direction.
            float v = 1.0f - fabsf((float)(i - SHOTGUN_PELLETS / 2)) / (float)(SHOTGUN_PELLETS / 2);
            // The middle pellet flies at full speed and the outer ones slowest. With a speed
            // difference of 0.8 the five lengths are 0.8, 0.9, 1, 0.9 and 0.8.
            float speed = mix(t.shotgun_speeddiff(), 1.0f, v);
            VEC2 pellet = VEC2(cosf(a + spread[i]), sinf(a + spread[i])) * speed;
            game.fire_projectile(client_id, WEAPON_SHOTGUN, start, pellet,
                                 (int)(SERVER_TICK_SPEED * t.shotgun_lifetime()),
                                 weapon_stats[WEAPON_SHOTGUN].damage, false);
        }
        game.sound(c->core.pos, SOUND_SHOTGUN_FIRE, ALL_CLIENTS);
        break;
    }
    case WEAPON_GRENADE:
        game.fire_projectile(client_id, WEAPON_GRENADE, start, dir,
                             (int)(SERVER_TICK_SPEED * t.grenade_lifetime()),
                             weapon_stats[WEAPON_GRENADE].damage, true);
        game.sound(c->core.pos, SOUND_GRENADE_FIRE, ALL_CLIENTS);
        break;
    case WEAPON_RIFLE:
        game.fire_laser(client_id, c->core.pos, dir);
        game.sound(c->core.pos, SOUND_RIFLE_FIRE, ALL_CLIENTS);
        break;
    case WEAPON_NINJA:
        // Firing only sets up the dash; handle_ninja carries it out, beginning later in this same
        // tick. The speed is kept now because the dash overwrites it.
        c->ninja_hits = 0;
        c->ninja_dir = dir;
        c->ninja_move_ticks = ms_to_ticks(ninja_stats.movetime);
        c->ninja_old_speed = length(c->core.vel);
        game.sound(c->core.pos, SOUND_NINJA_FIRE, ALL_CLIENTS);
        break;
    default:
        break;
    }
    c->attack_tick = server.tick;
    // Endless ammo is negative and stays as it is.
    if (slot->ammo > 0)
        slot->ammo--;
    c->reload_ticks = ms_to_ticks(weapon_stats[c->weapon].fire_delay);
}

static void regenerate_ammo(CHARACTER *c) {
    // Only the weapon in hand regains ammo. The clock is cleared when the slot is full or endless
    // or the weapon does not regenerate, so a later gap waits the whole time again.
    const WEAPON_STATS &stats = weapon_stats[c->weapon];
    WEAPON_SLOT *slot = &c->weapons[c->weapon];
    if (!stats.ammo_regen_time || slot->ammo < 0 || slot->ammo >= stats.max_ammo) {
        slot->regen_start = -1;
        return;
    }
    if (slot->regen_start < 0)
        slot->regen_start = server.tick;
    // One round per interval; clearing the start makes the next round wait a full interval of its
    // own.
    if (server.tick - slot->regen_start >= ms_to_ticks(stats.ammo_regen_time)) {
        slot->ammo++;
        slot->regen_start = -1;
    }
}

void GAME_SERVER::character_tick(int client_id) {
    CHARACTER *c = character_of(client_id);
    if (!c)
        return;
    const OBJ_PLAYER_INPUT *in = &players[client_id].input;
    if (c->emote_stop_tick >= 0 && server.tick >= c->emote_stop_tick) {
        c->emote = EMOTE_NORMAL;
        c->emote_stop_tick = -1;
    }
    // Counted down before switching and firing, so both can happen in the tick in which the reload
    // reaches 0. The switch comes first, so a shot in that tick uses the new weapon.
    if (c->reload_ticks > 0)
        c->reload_ticks--;
    handle_weapon_switch(c, in);
    regenerate_ammo(c);
    fire_weapon(client_id, c, in);
    // Kept until the press counters have been compared above; copied earlier, no press would ever
    // be seen.
    c->last_input = *in;
    // Firing can deal damage at once, so the character is checked again before the dash moves it.
    if (c->alive)
        handle_ninja(client_id, c);
}

// ---- pickups ----

static void give_weapon(CHARACTER *c, int weapon, int ammo) {
    WEAPON_SLOT *slot = &c->weapons[weapon];
    slot->got = true;
    // Adds up to the maximum: with a maximum of 10, 3 + 10 stops at 10. Endless ammo is not
    // touched.
    if (slot->ammo >= 0)
        slot->ammo = slot->ammo + ammo < weapon_stats[weapon].max_ammo ? slot->ammo + ammo
                                                                       : weapon_stats[weapon].max_ammo;
}

static int weapon_pickup_sound(int weapon) {
    return weapon == WEAPON_GRENADE ? SOUND_PICKUP_GRENADE : SOUND_PICKUP_SHOTGUN;
}

// What touching a pickup does; the respawn time in seconds, or -1 when it stays.
static int apply_pickup(int client_id, CHARACTER *c, const PICKUP *p) {
    switch (p->type) {
    case PICKUP_HEALTH:
        if (c->health >= 10)
            return -1;
        c->health++;
        game.sound(p->pos, SOUND_PICKUP_HEALTH, ALL_CLIENTS);
        return pickup_stats[PICKUP_HEALTH].respawn_seconds;
    case PICKUP_ARMOR:
        if (c->armor >= 10)
            return -1;
        c->armor++;
        game.sound(p->pos, SOUND_PICKUP_ARMOR, ALL_CLIENTS);
        return pickup_stats[PICKUP_ARMOR].respawn_seconds;
    case PICKUP_WEAPON: {
        const WEAPON_SLOT *slot = &c->weapons[p->subtype];
        // A weapon is left lying only if it is owned and already full or endless, so an owned one
        // still serves as ammo.
        if (slot->got && (slot->ammo < 0 || slot->ammo >= weapon_stats[p->subtype].max_ammo))
            return -1;
        give_weapon(c, p->subtype, 10);
        game.sound(p->pos, weapon_pickup_sound(p->subtype), ALL_CLIENTS);
        // Only the player who took the weapon gets this message.
        GAMEMSG_SV_WEAPONPICKUP msg = {p->subtype};
        MSG_PACKER packer;
        if (protocol_pack_message(&packer, MSGTYPE_SV_WEAPONPICKUP, &msg) == 0)
            server_send_msg(client_id, &packer, MSG_VITAL);
        return pickup_stats[PICKUP_WEAPON].respawn_seconds;
    }
    case PICKUP_NINJA: {
        c->weapons[WEAPON_NINJA].got = true;
        c->weapons[WEAPON_NINJA].ammo = -1;
        // Taking a second one while the first is active renews the time but keeps the weapon to
        // return to; otherwise the ninja would be remembered as its own predecessor.
        if (c->weapon != WEAPON_NINJA)
            c->last_weapon = c->weapon;
        c->weapon = WEAPON_NINJA;
        c->ninja_start_tick = server.tick;
        c->queued_weapon = -1;
        game.sound(p->pos, SOUND_PICKUP_NINJA, ALL_CLIENTS);
        return pickup_stats[PICKUP_NINJA].respawn_seconds;
    }
    default:
        return -1;
    }
}

void GAME_SERVER::tick_pickups() {
    for (int i = 0; i < num_pickups; i++) {
        PICKUP *p = &pickups[i];
        if (p->type == PICKUP_NINJA && !gameserver_config.sv_powerups)
            continue;
        // A spawn_tick of 0 or more means the item is away until that tick; -1 means it is there
        // to be taken.
        if (p->spawn_tick >= 0) {
            if (server.tick < p->spawn_tick)
                continue;
            p->spawn_tick = -1;
            if (p->type == PICKUP_WEAPON)
                sound(p->pos, SOUND_WEAPON_SPAWN, ALL_CLIENTS);
        }
        // Only the closest character is considered. If it has no use for the item, the item stays,
        // even if another pib is in reach.
        int who = closest_character(p->pos, PICKUP_RADIUS, -1);
        if (who < 0)
            continue;
        int respawn = apply_pickup(who, &players[who].character, p);
        // A result of -1 leaves the item in place; otherwise the seconds become the tick of its
        // return.
        if (respawn >= 0)
            p->spawn_tick = server.tick + respawn * SERVER_TICK_SPEED;
    }
}

void GAME_SERVER::clear_world_items() {
    for (PROJECTILE &p : projectiles)
        p.active = false;
    for (LASER &l : lasers)
        l.active = false;
    for (LASER_SEGMENT &s : segments)
        s.active = false;
    for (int i = 0; i < num_pickups; i++) {
        // Items with a first spawn time start out absent and appear that many seconds from now;
        // the others are there at once.
        int first = pickup_stats[pickups[i].type].first_spawn_seconds;
        pickups[i].spawn_tick = first > 0 ? server.tick + first * SERVER_TICK_SPEED : -1;
    }
}

void GAME_SERVER::snap_world_items(int client_id) {
    for (const PROJECTILE &p : projectiles) {
        // Visibility goes by where the shot is now, although the item sent below describes its
        // start.
        if (!p.active || !in_view(client_id, projectile_at(&p, server.tick - p.start_tick)))
            continue;
        OBJ_PROJECTILE *o =
            (OBJ_PROJECTILE *)server_snap_new_item(OBJTYPE_PROJECTILE, p.id, sizeof(OBJ_PROJECTILE));
        if (!o)
            continue;
        // The start was rounded when the shot was fired, so the cast loses nothing.
        o->x = (int)p.start.x;
        o->y = (int)p.start.y;
        // The direction is already whole hundredths, but the product may land just below the whole
        // number, so it is rounded rather than cut.
        o->vel_x = round_half_away(p.dir.x * 100.0f);
        o->vel_y = round_half_away(p.dir.y * 100.0f);
        o->type = p.type;
        o->start_tick = p.start_tick;
    }
    for (const LASER_SEGMENT &s : segments) {
        // A segment is sent if either end is in view, so a beam coming in from outside is not
        // missing.
        if (!s.active || (!in_view(client_id, s.from) && !in_view(client_id, s.to)))
            continue;
        OBJ_LASER *o = (OBJ_LASER *)server_snap_new_item(OBJTYPE_LASER, s.id, sizeof(OBJ_LASER));
        if (!o)
            continue;
        o->x = round_half_away(s.to.x);
        o->y = round_half_away(s.to.y);
        o->start_x = round_half_away(s.from.x);
        o->start_y = round_half_away(s.from.y);
        o->start_tick = s.start_tick;
    }
    for (int i = 0; i < num_pickups; i++) {
        const PICKUP *p = &pickups[i];
        // Leaves out what tick_pickups would not hand out either: items waiting to return and,
        // with powerups off, the ninja.
        if (p->spawn_tick >= 0 || (p->type == PICKUP_NINJA && !gameserver_config.sv_powerups) ||
            !in_view(client_id, p->pos))
            continue;
        // Pickups keep their place in the array for the whole map, so the index serves as a steady
        // id.
        OBJ_PICKUP *o = (OBJ_PICKUP *)server_snap_new_item(OBJTYPE_PICKUP, i, sizeof(OBJ_PICKUP));
        if (!o)
            continue;
        o->x = round_half_away(p->pos.x);
        o->y = round_half_away(p->pos.y);
        o->type = p->type;
        o->subtype = p->subtype;
    }
}
