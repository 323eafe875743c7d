/*
 * Plays server-side players by producing one input per call for each active slot. bots_map_start
 * builds the shared movement graph, bot_enter prepares a slot, and bot_input then works in a fixed
 * order: spawn and shot bookkeeping, target and weapon, goal and path, movement, and last the aim
 * and the fire button. The steps talk through the slot's BOT record, where wishes such as the
 * wanted aim or weapon outlive the tick that set them. Paths are numbers of edges in the shared
 * graph, so they lose their meaning when it is rebuilt.
 */
#include "game/server/bot.h"

#include <cmath>
#include <cstring>

#include "engine/config.h"
#include "game/collision.h"
#include "game/server/game.h"
#include "game/weapons.h"
#include "game/server/gameserver_config.h"

// Times are in ticks and SIGHT_RANGE is in world units, 32 to a tile. PLAN_MIN_TICKS matters
// because move may ask for a new plan on every tick; without it each of those ticks would run a
// full graph search.
enum {
    PATH_MAX_EDGES = 64,
    GOAL_INTERVAL_TICKS = 25,
    PLAN_MIN_TICKS = 10,
    STUCK_WINDOW_TICKS = SERVER_TICK_SPEED * 3,
    SETTLE_GIVE_UP_TICKS = 40,
    SIGHT_RANGE = 1100,
};

static const float PI = 3.1415927f;
static const float STUCK_DISTANCE = 64.0f;   // two tiles

// Sight is counted in steps of two ticks, so a reaction of 5 is in fact met at 6.
struct SKILL {
    int reaction_ticks;   // a target must be in sight this long before the first shot
    float aim_error;      // radians, at most, new for every shot
    float turn_speed;     // radians per tick
};

// Indexed by skill_level(), so the rows must run from BOT_SKILL_EASY to BOT_SKILL_HARD.
static const SKILL skills[3] = {
    {24, 0.12f, 0.12f},
    {12, 0.05f, 0.25f},
    {5, 0.015f, 0.6f},
};

static const char *const names[] = {
    "Pebble",  "Quillon", "Marrow",   "Tansy", "Brisket", "Wicklow", "Fennick",  "Ombra",
    "Juniper", "Corvo",   "Sprocket", "Lumen", "Bramble", "Tindra",  "Gossamer", "Pilchard",
};
static const char *const skins[] = {"default", "cherry", "ocean", "tiger", "dotty",
                                    "coal",    "mint",   "lemon", "grape"};

enum { GOAL_NONE = 0, GOAL_WANDER, GOAL_ENEMY, GOAL_ITEM, GOAL_FLAG, GOAL_HOME, GOAL_GUARD };

// What one bot remembers between ticks. Assigning BOT() wipes a slot, so the defaults are the
// starting state: a plan is due at once, no program is running and nobody is targeted.
struct BOT {
    bool active = false;
    unsigned rng = 1;
    // Edge numbers into graph.edges in travel order; path_pos moves on only when the end place of
    // its edge is reached.
    int path[PATH_MAX_EDGES];
    int path_len = 0, path_pos = 0;
    int goal = GOAL_NONE;
    int goal_node = -1;
    VEC2 goal_pos;
    int next_goal_tick = 0;
    // Far enough back that the first plan passes the PLAN_MIN_TICKS test even at tick 0.
    int last_plan_tick = -1000;
    bool need_plan = true;
    // The edge being replayed, or -1, and the number of the next program tick to send.
    int program_edge = -1, program_tick = 0;
    int settle_ticks = 0;
    int target = -1;
    int target_seen_ticks = 0;
    float aim = 0.0f;   // radians
    float aim_wanted = 0.0f;
    float aim_error = 0.0f;
    bool fire_wanted = false;
    // Odd while the button is down, even while it is up, counted modulo 64.
    int fire_count = 0;
    int weapon_wanted = -1;
    int attack_tick = 0;
    VEC2 stuck_pos;
    int stuck_since = 0;
    bool was_alive = false;
    BOT_STATS stats;
};

static BOT bots[MAX_CLIENTS];
static NAV_GRAPH graph;
static NAV_PATHS search;   // scratch of the one search running at a time

// Xorshift: a nonzero state never becomes zero, but a zero state would stay zero for good, so rng
// must not be seeded with 0.
static unsigned next_random(BOT *b) {
    b->rng ^= b->rng << 13;
    b->rng ^= b->rng >> 17;
    b->rng ^= b->rng << 5;
    return b->rng;
}

static float random_unit(BOT *b) { return (float)(next_random(b) % 20001) / 10000.0f - 1.0f; }   // -1..1

// The console keeps the setting in 0..2; a value set behind its back is still held in range.
static int skill_level() { return clamp(gameserver_config.sv_bot_skill, BOT_SKILL_EASY, BOT_SKILL_HARD); }

static int sign_of(float v, float dead_zone) { return v > dead_zone ? 1 : v < -dead_zone ? -1 : 0; }

// Makes the difference of two angles the shorter way round: a turn of 6.0 becomes about -0.28.
static float wrap_angle(float a) {
    while (a > PI)
        a -= 2.0f * PI;
    while (a < -PI)
        a += 2.0f * PI;
    return a;
}

// The cast keeps a negative index from giving a negative remainder and reading before the list.
const char *bot_name(int index) { return names[(unsigned)index % (sizeof(names) / sizeof(names[0]))]; }

// The pointer leads into the slot itself, so the counts keep changing under the caller and go back
// to zero when the slot is entered or dropped.
const BOT_STATS *bot_stats(int client_id) {
    return idx_ok(client_id, MAX_CLIENTS) && bots[client_id].active ? &bots[client_id].stats : nullptr;
}

const NAV_GRAPH *bots_graph() { return &graph; }

// The collision map must be in place first, since the graph is simulated against it. The current
// tuning is baked in as well: a program recorded under other physics values would land elsewhere.
void bots_map_start() {
    nav_build(&graph, &game.tuning);
    if (graph.built)
        sys_log("bots", "navigation graph: %d places, %d moves, %lld simulated ticks",
                (int)graph.nodes.size(), (int)graph.edges.size(), graph.sim_ticks);
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (!bots[i].active)
            continue;
        // Path and program numbers refer to the old graph and could point at wrong edges or past
        // the end, so the brain starts over. Only the random state and the statistics carry on.
        BOT fresh;
        fresh.active = true;
        fresh.rng = bots[i].rng;
        fresh.stats = bots[i].stats;
        bots[i] = fresh;
    }
}

void bot_enter(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return;
    BOT *b = &bots[client_id];
    *b = BOT();
    b->active = true;
    // The seed depends on the slot alone, so a slot that is entered again repeats the same random
    // sequence.
    b->rng = 0x9e3779b9u ^ ((unsigned)client_id * 2654435761u) ^ 0x51ed27u;
    // The slot's order among the bots picks the name, so names stay apart.
    int order = 0;
    for (int i = MAX_CLIENTS - 1; i > client_id; i--)
        if (bots[i].active)
            order++;
    server_set_client_name(client_id, bot_name(order + (MAX_CLIENTS - 1 - client_id)));
    PLAYER_LOOK *look = &game.looks[client_id];
    sys_str_copy(look->skin, skins[(unsigned)client_id % (sizeof(skins) / sizeof(skins[0]))],
                 sizeof(look->skin));
    look->use_custom_color = client_id % 2;
    // Multiplying by 37 spreads neighbouring slots over the third byte: slots 1, 2 and 7 get 37,
    // 74 and 3.
    look->color_body = (int)((unsigned)(client_id * 37 % 256) << 16 | 180u << 8 | 140u);
    look->color_feet = (int)((unsigned)(client_id * 37 % 256) << 16 | 120u << 8 | 90u);
}

void bot_drop(int client_id) {
    if (idx_ok(client_id, MAX_CLIENTS))
        bots[client_id] = BOT();
}

// ---- aiming ----

bool bot_lead(VEC2 from, VEC2 target, VEC2 target_vel, int weapon, const TUNE_SET *t, VEC2 *dir) {
    // Solves for the flight time: it steps ahead tick by tick until the shot would have covered
    // the distance to the moving target, then narrows that tick down. After a false result dir
    // must not be used.
    float curvature, speed, lifetime;
    switch (weapon) {
    case WEAPON_GUN:
        curvature = t->gun_curvature(), speed = t->gun_speed(), lifetime = t->gun_lifetime();
        break;
    case WEAPON_SHOTGUN:
        curvature = t->shotgun_curvature(), speed = t->shotgun_speed(), lifetime = t->shotgun_lifetime();
        break;
    case WEAPON_GRENADE:
        curvature = t->grenade_curvature(), speed = t->grenade_speed(), lifetime = t->grenade_lifetime();
        break;
    default:
        *dir = normalize(target - from);
        return true;
    }
    if (speed <= 0.0f)
        return false;
    // The drop grows with the square of the distance flown: with a curvature of 1.25, a shot is
    // 0.000125 * 160000 = 20 units lower after 400 units.
    const float k = curvature / 10000.0f;
    const float muzzle = PIB_PHYS_SIZE * 0.75f;
    // Flight parameter s = seconds × speed; the shot meets the target where the distance from
    // the muzzle along the drop-corrected line equals s.
    auto miss = [&](float seconds, VEC2 *line) {
        float s = seconds * speed;
        // The target is moved one tick further than the flight time. Since y grows downward,
        // taking the drop off y aims higher.
        VEC2 at = target + target_vel * (seconds * SERVER_TICK_SPEED + 1.0f);
        *line = at - from - VEC2(0.0f, k * s * s);
        return length(*line) - (s + muzzle);
    };
    VEC2 line;
    float lo = 0.0f, step = 1.0f / SERVER_TICK_SPEED;
    if (miss(lo, &line) <= 0.0f) {
        *dir = normalize(target - from);
        return true;
    }
    // Going up from zero finds the earliest meeting. A target that stays out of reach for the
    // whole lifetime falls through to false.
    for (float hi = step; hi <= lifetime; hi += step) {
        if (miss(hi, &line) > 0.0f) {
            lo = hi;
            continue;
        }
        // Twelve halvings cut the one-tick interval to 1/4096 of a tick, with the meeting kept
        // between lo and hi.
        for (int i = 0; i < 12; i++) {
            float mid = (lo + hi) * 0.5f;
            if (miss(mid, &line) > 0.0f)
                lo = mid;
            else
                hi = mid;
        }
        // The last probe may have been one that moved lo, so line is worked out again for the
        // final hi.
        miss(hi, &line);
        *dir = normalize(line);
        return dir->x != 0.0f || dir->y != 0.0f;
    }
    return false;
}

// ---- choosing ----

static bool is_enemy(int client_id, int other) {
    if (other == client_id || !game.players[other].character.alive)
        return false;
    return !game.is_team_game() || game.players[other].team != game.players[client_id].team;
}

static VEC2 pos_of(int client_id) { return game.players[client_id].character.core.pos; }

// Takes the nearest visible enemy. Switching or losing the target restarts the sight count, so the
// full reaction time is due again.
static void pick_target(int client_id, BOT *b) {
    VEC2 pos = pos_of(client_id);
    int best = -1;
    float best_distance = (float)SIGHT_RANGE;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (!is_enemy(client_id, i))
            continue;
        float d = distance(pos, pos_of(i));
        if (d < best_distance && nav_ray_clear(pos, pos_of(i))) {
            best = i;
            best_distance = d;
        }
    }
    // The count rises by two because think_fight runs every second tick. With a reaction of 12,
    // the bot may fire on the sixth round after the one that first saw the target.
    if (best != b->target)
        b->target_seen_ticks = 0;
    else if (best >= 0)
        b->target_seen_ticks += 2;
    b->target = best;
}

// Only an exact 0 counts as empty; negative ammo passes.
static bool has_ammo(const CHARACTER *c, int weapon) {
    return c->weapons[weapon].got && c->weapons[weapon].ammo != 0;
}

// The order of the tests is the preference, so a loaded rifle beats a loaded shotgun wherever both
// fit. dy is negative for a higher target, which rules the grenade out beyond 250 units up.
static int pick_weapon(const CHARACTER *c, float d, float dy) {
    if (c->weapon == WEAPON_NINJA)
        return WEAPON_NINJA;
    if (d < PIB_PHYS_SIZE * 2.5f)
        return WEAPON_HAMMER;
    if (d < 700.0f && has_ammo(c, WEAPON_RIFLE))
        return WEAPON_RIFLE;
    if (d < 360.0f && has_ammo(c, WEAPON_SHOTGUN))
        return WEAPON_SHOTGUN;
    if (d > 120.0f && d < 700.0f && dy > -250.0f && has_ammo(c, WEAPON_GRENADE))
        return WEAPON_GRENADE;
    if (has_ammo(c, WEAPON_GUN))
        return WEAPON_GUN;
    return WEAPON_HAMMER;
}

// Limits for firing, not for choosing: the hammer is picked within 2.5 body sizes but swung only
// within 1.6, so it is asked for before the target is in reach.
static float weapon_range(int weapon) {
    switch (weapon) {
    case WEAPON_HAMMER:
        return PIB_PHYS_SIZE * 1.6f;
    case WEAPON_NINJA:
        return 300.0f;
    case WEAPON_SHOTGUN:
        return 450.0f;
    case WEAPON_RIFLE:
        return game.tuning.laser_reach() - 40.0f;
    default:
        return 900.0f;
    }
}

// A teammate nearer than the target on the line of fire holds the shot.
static bool teammate_in_line(int client_id, VEC2 from, VEC2 to) {
    if (!game.is_team_game())
        return false;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (i == client_id || !game.players[i].character.alive ||
            game.players[i].team != game.players[client_id].team)
            continue;
        VEC2 p = pos_of(i);
        // Measured to the nearest point of the segment, so a teammate close beside the bot or just
        // past the target holds the shot too.
        if (distance(p, nearest_point_on_segment(from, to, p)) < PIB_PHYS_SIZE * 1.5f)
            return true;
    }
    return false;
}

static void think_fight(int client_id, BOT *b, const CHARACTER *c) {
    pick_target(client_id, b);
    if (b->target < 0) {
        b->fire_wanted = false;
        b->weapon_wanted = -1;
        VEC2 v = c->core.vel;
        // With nobody to fight the bot looks where it is going. At a speed of 1 or less the old
        // aim stays, as the direction of a tiny velocity means little.
        if (length(v) > 1.0f)
            b->aim_wanted = atan2f(v.y, v.x);
        return;
    }
    VEC2 from = c->core.pos, to = pos_of(b->target);
    float d = distance(from, to);
    int weapon = pick_weapon(c, d, to.y - from.y);
    b->weapon_wanted = weapon;
    VEC2 dir;
    VEC2 target_vel = game.players[b->target].character.core.vel;
    // Lead and range go by the weapon in hand, not the one just wished for, because a shot fired
    // now comes from that one.
    if (!bot_lead(from, to, target_vel, c->weapon, &game.tuning, &dir))
        dir = normalize(to - from);
    b->aim_wanted = atan2f(dir.y, dir.x);
    b->fire_wanted = b->target_seen_ticks >= skills[skill_level()].reaction_ticks &&
                     d < weapon_range(c->weapon) && !teammate_in_line(client_id, from, to);
}

static int pickup_node(const PICKUP *p) { return nav_nearest_node(&graph, p->pos, 3); }

// How much the bot wants what a pickup gives, in ticks of path it would walk for it.
static int pickup_worth(const CHARACTER *c, const PICKUP *p) {
    // Below zero means not wanted. With 4 health a health pickup is worth (10 - 4) * 60 = 360, so
    // at 300 ticks away it scores -60 in choose_goal and beats an enemy 100 ticks away.
    switch (p->type) {
    case PICKUP_HEALTH:
        return c->health < 10 ? (10 - c->health) * 60 : -1;
    case PICKUP_ARMOR:
        return c->armor < 10 ? (10 - c->armor) * 25 : -1;
    case PICKUP_WEAPON: {
        const WEAPON_SLOT &s = c->weapons[p->subtype];
        if (!s.got)
            return 400;
        return s.ammo >= 0 && s.ammo < weapon_stats[p->subtype].max_ammo / 2 ? 150 : -1;
    }
    case PICKUP_NINJA:
        return gameserver_config.sv_powerups ? 300 : -1;
    default:
        return -1;
    }
}

// Counts teammates in lower slots, so players in the game on one team get different numbers and
// can split roles without any coordination.
static int own_index_in_team(int client_id) {
    int index = 0;
    for (int i = 0; i < client_id; i++)
        if (game.players[i].in_game && game.players[i].team == game.players[client_id].team)
            index++;
    return index;
}

// The flag goal of a capture-the-flag bot, or false for none (then it hunts and collects).
static bool flag_goal(int client_id, int *goal, VEC2 *pos) {
    if (!game.is_flag_game() || !game.have_flags)
        return false;
    int team = game.players[client_id].team;
    // The flags are indexed by team, and team ^ 1 is the other side only for 0 and 1.
    if (!idx_ok(team, 2))
        return false;
    const FLAG &own = game.flags[team], &theirs = game.flags[team ^ 1];
    if (theirs.carrier == client_id) {
        *goal = GOAL_HOME;
        *pos = own.stand;
        return true;
    }
    if (!own.at_stand && own.carrier < 0) {
        *goal = GOAL_FLAG;   // bring ours home
        *pos = own.pos;
        return true;
    }
    if (own.carrier >= 0) {
        *goal = GOAL_ENEMY;
        *pos = pos_of(own.carrier);
        return true;
    }
    // Reached only while our flag is on its stand. Indexes 2, 5, 8 and so on stay as guards, so a
    // team of two sends both out.
    if (own_index_in_team(client_id) % 3 == 2) {
        *goal = GOAL_GUARD;
        *pos = own.stand;
        return true;
    }
    if (theirs.carrier >= 0) {
        *goal = GOAL_GUARD;   // our carrier is on the way home: meet it there
        *pos = own.stand;
        return true;
    }
    *goal = GOAL_FLAG;
    *pos = theirs.pos;
    return true;
}

// Relies on the shared search having just run from this bot's place; one left by another bot would
// give a path that starts elsewhere. A longer path is cut to its first PATH_MAX_EDGES edges, and
// move asks for a new plan when they run out.
static void set_path(BOT *b, int to) {
    b->path_len = nav_path(&graph, &search, to, b->path, PATH_MAX_EDGES);
    b->path_pos = 0;
    b->goal_node = to;
}

static void wander(BOT *b, int here) {
    b->goal = GOAL_WANDER;
    // Any place the search reached, chosen at random, a little away.
    int count = (int)graph.nodes.size();
    for (int tries = 0; tries < 16 && count > 0; tries++) {
        int n = (int)(next_random(b) % (unsigned)count);
        // An unreached place has cost -1, so this one test drops both unreachable places and those
        // within 20 ticks.
        if (n != here && search.cost[(size_t)n] > 20) {
            set_path(b, n);
            b->goal_pos = graph.nodes[(size_t)n].pos;
            return;
        }
    }
    b->path_len = b->path_pos = 0;
    b->goal_node = -1;
}

// Takes the candidate with the lowest score, which is path cost minus a bonus, both in ticks.
// Clearing program_edge breaks off a running jump, so bot_input calls this in mid-program only for
// a stuck bot.
static void choose_goal(int client_id, BOT *b, const CHARACTER *c, bool stuck) {
    b->last_plan_tick = server.tick;
    b->need_plan = false;
    b->next_goal_tick = server.tick + GOAL_INTERVAL_TICKS;
    b->program_edge = -1;
    VEC2 pos = c->core.pos;
    int here = nav_nearest_node(&graph, pos, 3);
    b->path_len = b->path_pos = 0;
    // No place nearby, as on a map without a graph: head for a random spot up to 400 units to
    // either side.
    if (here < 0) {
        b->goal = GOAL_WANDER;
        b->goal_pos = pos + VEC2(random_unit(b) * 400.0f, 0.0f);
        return;
    }
    nav_search(&graph, here, &search);
    if (stuck) {
        wander(b, here);
        return;
    }
    int best_node = -1, best_goal = GOAL_NONE;
    float best_score = 1e9f;
    VEC2 best_pos;
    auto consider = [&](int goal, VEC2 at, float bonus, int radius) {
        int n = nav_nearest_node(&graph, at, radius);
        if (n < 0 || search.cost[(size_t)n] < 0)
            return;
        float score = (float)search.cost[(size_t)n] - bonus;
        // A flag 700 ticks away with a bonus of 500 scores 200: it beats an enemy at 250 and loses
        // to one at 150. On a tie the earlier candidate stays.
        if (score < best_score) {
            best_score = score;
            best_node = n;
            best_goal = goal;
            best_pos = at;
        }
    };
    int flag_kind = GOAL_NONE;
    VEC2 flag_pos;
    if (flag_goal(client_id, &flag_kind, &flag_pos)) {
        if (flag_kind == GOAL_GUARD) {
            // Patrol around the stand rather than stand on it.
            VEC2 at = flag_pos + VEC2(random_unit(b) * 160.0f, 0.0f);
            consider(GOAL_GUARD, at, 200.0f, 6);
        } else {
            // The bonus for bringing the flag home outweighs every other bonus and pickup worth.
            consider(flag_kind, flag_pos, flag_kind == GOAL_HOME ? 100000.0f : 500.0f, 6);
        }
    }
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (is_enemy(client_id, i))
            consider(GOAL_ENEMY, pos_of(i), 0.0f, 4);
    for (int i = 0; i < game.num_pickups; i++) {
        const PICKUP *p = &game.pickups[i];
        int worth = p->spawn_tick < 0 ? pickup_worth(c, p) : -1;
        if (worth >= 0) {
            int n = pickup_node(p);
            if (n >= 0 && search.cost[(size_t)n] >= 0 &&
                (float)search.cost[(size_t)n] - (float)worth < best_score) {
                best_score = (float)search.cost[(size_t)n] - (float)worth;
                best_node = n;
                best_goal = GOAL_ITEM;
                best_pos = p->pos;
            }
        }
    }
    if (best_node < 0 || best_node == here) {
        // Nothing to go to (or it is here): look around instead of standing.
        if (best_goal == GOAL_ENEMY || best_goal == GOAL_HOME) {
            // The goal belongs to the place the bot is already at, so no edge leads closer. The
            // path stays empty and steer covers the last stretch.
            b->goal = best_goal;
            b->goal_pos = best_pos;
            return;
        }
        wander(b, here);
        return;
    }
    b->goal = best_goal;
    b->goal_pos = best_pos;
    set_path(b, best_node);
}

// ---- moving ----

// Without a usable edge: walk at the goal, jump at walls and toward what is above, never into
// a death tile just ahead.
static void steer(const CHARACTER *c, VEC2 goal, OBJ_PLAYER_INPUT *in, BOT *b) {
    VEC2 pos = c->core.pos;
    int dir = sign_of(goal.x - pos.x, 8.0f);
    if (dir == 0)
        dir = c->core.direction != 0 ? c->core.direction : 1;
    // Looks one tile ahead at two depths, so a drop with a death tile a little way down turns the
    // bot around too.
    if (nav_touches_death(pos + VEC2(dir * 32.0f, 40.0f)) ||
        nav_touches_death(pos + VEC2(dir * 32.0f, 80.0f)))
        dir = -dir;
    in->direction = dir;
    bool grounded = nav_grounded(pos);
    bool wall = collision_solid_at(pos.x + dir * 24.0f, pos.y);
    // Jump is pressed on one tick in eight, so the key comes up between jumps. Here rng only
    // shifts the phase; nothing is drawn from it.
    if (grounded && (wall || goal.y < pos.y - 48.0f) && (server.tick + b->rng) % 8 == 0)
        in->jump_held = 1;
    else if (!grounded && c->core.vel.y > 0.0f && goal.y < pos.y - 32.0f && !(c->core.jumped & 2))
        in->jump_held = 1;
}

static void finish_edge(BOT *b, const NAV_EDGE &e) {
    const NAV_NODE &from = graph.nodes[(size_t)e.from], &to = graph.nodes[(size_t)e.to];
    // An edge from tile (10, 5) to (13, 3) adds 3 + 2 = 5.
    b->stats.path_tiles += abs(to.tx - from.tx) + abs(to.ty - from.ty);
    b->path_pos++;
}

static void move(int client_id, BOT *b, const CHARACTER *c, OBJ_PLAYER_INPUT *in) {
    (void)client_id;
    if (b->program_edge >= 0) {
        const NAV_EDGE &e = graph.edges[(size_t)b->program_edge];
        // Sends inputs 0 to ticks - 1, as many as the simulation needed to land. path_pos stays
        // put: whether the bot really arrived is judged below by where it stands.
        if (b->program_tick < e.ticks) {
            nav_program_input(&e.program, b->program_tick++, in);
            return;
        }
        b->program_edge = -1;
    }
    if (b->path_pos >= b->path_len) {
        steer(c, b->goal_pos, in, b);
        if (graph.built && nav_grounded(c->core.pos))
            b->need_plan = true;
        return;
    }
    VEC2 pos = c->core.pos;
    bool grounded = nav_grounded(pos);
    int tx = (int)floorf(pos.x / 32.0f), ty = (int)floorf(pos.y / 32.0f);
    // A place counts only while the bot stands on it; flying through its tile gives -1.
    int here = grounded && tx >= 0 && ty >= 0 && tx < graph.width && ty < graph.height
                   ? graph.node_at[(size_t)(ty * graph.width + tx)]
                   : -1;
    const NAV_EDGE *e = &graph.edges[(size_t)b->path[b->path_pos]];
    if (here >= 0 && here == e->to) {
        finish_edge(b, *e);
        if (b->path_pos >= b->path_len) {
            b->need_plan = true;
            in->direction = 0;
            return;
        }
        e = &graph.edges[(size_t)b->path[b->path_pos]];
    }
    const NAV_NODE &to = graph.nodes[(size_t)e->to];
    if (here < 0) {
        in->direction = sign_of(to.pos.x - pos.x, 4.0f);   // in the air: land on the next place
        return;
    }
    // Pushed off or landed elsewhere: the program does not fit this start, so ask for a new path
    // and keep moving meanwhile.
    if (here != e->from) {
        b->need_plan = true;
        in->direction = sign_of(to.pos.x - pos.x, 4.0f);
        return;
    }
    // Walking needs no exact start, so it is steered live and a chain of walk edges runs on
    // without stopping.
    if (e->kind == NAV_WALK) {
        in->direction = sign_of(to.pos.x - pos.x, 0.0f);
        b->settle_ticks = 0;
        return;
    }
    // Come to rest where the program was simulated from, then replay it.
    const NAV_NODE &from = graph.nodes[(size_t)e->from];
    float dx = from.pos.x - pos.x, vx = c->core.vel.x;
    bool resting = fabsf(dx) <= 3.0f && fabsf(vx) < 0.3f && c->core.vel.y == 0.0f && !(c->core.jumped & 1) &&
                   c->core.hook_state == HOOK_IDLE;
    // When time is up the program starts from wherever the bot is, so constant nudging cannot hold
    // it here for good.
    if (!resting && b->settle_ticks++ < SETTLE_GIVE_UP_TICKS) {
        // Ground friction halves the speed every tick: coast once that covers the distance.
        bool coast = fabsf(dx) <= 3.0f || (vx * dx > 0.0f && fabsf(vx) >= fabsf(dx));
        // With 8 units to go, a speed of 10 toward the spot is enough to coast, while a speed of 4
        // still needs a push.
        in->direction = coast ? 0 : sign_of(dx, 0.0f);
        return;
    }
    b->settle_ticks = 0;
    b->program_edge = b->path[b->path_pos];
    b->program_tick = 0;
    nav_program_input(&e->program, b->program_tick++, in);
}

// ---- the input ----

static void press_fire(BOT *b, const CHARACTER *c) {
    bool auto_fire = c->weapon == WEAPON_SHOTGUN || c->weapon == WEAPON_GRENADE || c->weapon == WEAPON_RIFLE;
    if (!b->fire_wanted) {
        if (b->fire_count & 1)
            b->fire_count = (b->fire_count + 1) & 63;
        return;
    }
    // From 4, a gun counts 5, 6, 7 and so presses every other tick, while a shotgun goes to 5 and
    // stays there. 63 is followed by 0, which keeps odd and even in step.
    if (!(b->fire_count & 1) || !auto_fire)
        b->fire_count = (b->fire_count + 1) & 63;
}

void bot_input(int client_id, OBJ_PLAYER_INPUT *in) {
    *in = OBJ_PLAYER_INPUT();
    in->player_state = PLAYERSTATE_PLAYING;
    in->aim_x = 100;
    if (!idx_ok(client_id, MAX_CLIENTS) || !bots[client_id].active)
        return;
    BOT *b = &bots[client_id];
    const PLAYER *p = &game.players[client_id];
    const CHARACTER *c = &p->character;
    if (!c->alive) {
        b->was_alive = false;
        // Clearing the low bit releases the button, so it is not still down at the next spawn.
        b->fire_count &= ~1;
        in->fire_count = b->fire_count;
        return;
    }
    if (!b->was_alive) {
        b->was_alive = true;
        b->need_plan = true;
        b->program_edge = -1;
        b->stuck_pos = c->core.pos;
        b->stuck_since = server.tick;
        // Taken over as it is, so an older value does not count as a shot.
        b->attack_tick = c->attack_tick;
        b->aim = 0.0f;
    }
    if (c->attack_tick != b->attack_tick) {
        b->attack_tick = c->attack_tick;
        b->stats.shots++;
        // Drawn once per attack and kept until the next, so the aim holds steady in between
        // instead of trembling every tick.
        b->aim_error = random_unit(b) * skills[skill_level()].aim_error;
    }
    if (c->core.tick_events & PIB_EVENT_HOOK_LAUNCH)
        b->stats.hooks++;

    bool stuck = false;
    if (server.tick - b->stuck_since >= STUCK_WINDOW_TICKS) {
        // Only the two ends of the window are compared, so running in a circle counts as stuck. A
        // guard stays near its stand on purpose.
        stuck = distance(c->core.pos, b->stuck_pos) < STUCK_DISTANCE && b->goal != GOAL_GUARD;
        if (stuck)
            b->stats.replans_stuck++;
        b->stuck_pos = c->core.pos;
        b->stuck_since = server.tick;
    }
    // Thinking every other tick is enough; the slots take turns.
    if ((server.tick + client_id) % 2 == 0)
        think_fight(client_id, b, c);
    // An ordinary plan waits for the running program to end and for the minimum gap; being stuck
    // overrides both.
    bool replan = stuck || ((b->need_plan || server.tick >= b->next_goal_tick) && b->program_edge < 0 &&
                            server.tick - b->last_plan_tick >= PLAN_MIN_TICKS);
    if (replan)
        choose_goal(client_id, b, c, stuck);

    move(client_id, b, c, in);

    const SKILL &skill = skills[skill_level()];
    float wanted = b->aim_wanted + b->aim_error;
    float turn = wrap_angle(wanted - b->aim);
    // At a turn speed of 0.25 a half turn takes 13 ticks.
    b->aim = wrap_angle(b->aim + clamp(turn, -skill.turn_speed, skill.turn_speed));
    const NAV_PROGRAM *program =
        b->program_edge >= 0 ? &graph.edges[(size_t)b->program_edge].program : nullptr;
    // move has already advanced program_tick, so a hook launched at program tick 16 is seen here
    // as 17. For that tick the program's aim stays in the input and the fire button keeps its
    // state.
    bool hook_aim = program && program->hook_ticks && b->program_tick == program->hook_from + 1;
    if (!hook_aim) {
        in->aim_x = round_half_away(cosf(b->aim) * 1000.0f);
        in->aim_y = round_half_away(sinf(b->aim) * 1000.0f);
        bool on_target = fabsf(turn) < 0.25f;
        bool was_wanted = b->fire_wanted;
        // Being on target concerns this tick alone. The wish is put back afterwards because
        // think_fight renews it only every other tick.
        b->fire_wanted = was_wanted && on_target;
        press_fire(b, c);
        b->fire_wanted = was_wanted;
    }
    in->fire_count = b->fire_count;
    if (b->weapon_wanted >= 0 && b->weapon_wanted != c->weapon)
        in->weapon_request = b->weapon_wanted + 1;
}
