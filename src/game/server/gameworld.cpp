/*
 * Runs the rules of a match on the one global game record: spawns, deaths, teams, flags, rounds,
 * map rotation and client messages. gameserver_map_start() resets the record, clients enter and
 * leave through their hooks, and messages and inputs are stored or applied between ticks.
 * gameserver_tick() then advances everything in a fixed order, queuing sounds and effects as
 * events. gameserver_snap() writes the state one client may see, and gameserver_snap_done()
 * empties the event queue, so it must come after the last client's snapshot.
 */
#include "game/server/gameworld.h"

#include "engine/config.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "game/collision.h"
#include "game/entities.h"
#include "game/mapitems.h"
#include "game/server/bot.h"
#include "game/server/game.h"
#include "game/weapons.h"
#include "game/server/gameserver_config.h"
#include "engine/server/server_config.h"

#include <cmath>
#include <cstring>

enum {
    // Waits are written as multiples of SERVER_TICK_SPEED, so they keep their length in seconds if
    // the tick rate changes: half a second after a death by the world, three seconds after a
    // self-kill.
    RESPAWN_TICKS = SERVER_TICK_SPEED / 2,
    SELF_KILL_RESPAWN_TICKS = SERVER_TICK_SPEED * 3,
    CHAT_INTERVAL_TICKS = SERVER_TICK_SPEED,
    EMOTICON_INTERVAL_TICKS = SERVER_TICK_SPEED,
    NAME_CHANGE_INTERVAL_TICKS = SERVER_TICK_SPEED,
    TEAM_CHANGE_INTERVAL_TICKS = SERVER_TICK_SPEED,
    MAX_CHAT_LENGTH = 255,
    MAX_BROADCAST_LENGTH = 1000,
    GAME_OVER_TICKS = SERVER_TICK_SPEED * 10,
    // Beyond this many tiles outside the map a pib can only be falling for ever.
    OUTSIDE_MAP_TILES = 10,
    FLAG_RETURN_TICKS = SERVER_TICK_SPEED * 30,
    CAPTURE_TEAM_SCORE = 100,
    CAPTURE_PLAYER_SCORE = 5,
};

// Used both as the flag's collision box and, added to PIB_PHYS_SIZE, as the reach for taking,
// returning and capturing.
static const float FLAG_PHYS_SIZE = 14.0f;
// Half the area a client's camera shows at most, and one screen beyond its edge: anything
// farther from the view centre cannot be seen before the next snapshots bring it in.
static const float VIEW_CLIP_X = 800.0f * 3.0f;
static const float VIEW_CLIP_Y = 600.0f * 3.0f;

GAME_SERVER game;

// ---- events and messages ----

void GAME_SERVER::event(int type, const int *data, int size, unsigned mask) {
    // A full queue drops the newcomer, and an empty mask would only waste a slot. The data array
    // holds three ints, so size must be at most 3.
    if (num_events >= MAX_EVENTS || !mask)
        return;
    GAME_EVENT *e = &events[num_events++];
    e->type = type;
    e->size = size;
    memcpy(e->data, data, sizeof(int) * (size_t)size);
    e->mask = mask;
}

void GAME_SERVER::sound(VEC2 pos, int sound_id, unsigned mask) {
    // Position goes first: gameserver_snap() reads the first two ints of each event as x and y to
    // decide whether a client is near enough to receive it.
    int data[3] = {round_half_away(pos.x), round_half_away(pos.y), sound_id};
    event(OBJTYPE_SOUNDWORLD, data, 3, mask);
}

void GAME_SERVER::sound_global(int sound_id, int to) {
    GAMEMSG_SV_SOUNDGLOBAL msg = {sound_id};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_SOUNDGLOBAL, &msg) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
}

// A `to` of -1 addresses everyone and a `from` of -1 marks a line from the server itself, as
// server_chat() uses them. `team` is 1 for team chat and 0 for public chat.
void GAME_SERVER::chat(int to, int team, int from, const char *text) {
    GAMEMSG_SV_CHAT msg = {team, from, text};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_CHAT, &msg) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
}

void GAME_SERVER::chat_to_team(int team, int from, const char *text) {
    // Sent one by one because the receivers are picked by their team at this moment; the sender is
    // among them and gets its own line back.
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (players[i].in_game && players[i].team == team)
            chat(i, 1, from, text);
}

void GAME_SERVER::broadcast(int to, const char *text) {
    GAMEMSG_SV_BROADCAST msg = {text};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_BROADCAST, &msg) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
}

void GAME_SERVER::send_tuning(int to) {
    MSG_PACKER packer;
    if (tune_pack_message(&packer, &tuning) == 0)
        server_send_msg(to, &packer, MSG_VITAL);
}

// The format takes one or two %s; with one, the second argument stays at its empty default.
static void server_chat(const char *format, const char *a, const char *b = "") {
    char line[256];
    sys_str_format(line, sizeof(line), format, a, b);
    game.chat(-1, 0, -1, line);
}

// ---- spawns and deaths ----

bool GAME_SERVER::is_team_game() const {
    return strcmp(gameserver_config.sv_gametype, "tdm") == 0 ||
           strcmp(gameserver_config.sv_gametype, "ctf") == 0;
}

bool GAME_SERVER::is_flag_game() const { return strcmp(gameserver_config.sv_gametype, "ctf") == 0; }

// Spawn points, pickups and flag stands from the game layer, in row order, so a pickup keeps
// its snapshot id for as long as the map is loaded.
void GAME_SERVER::find_entities() {
    // The counts start from zero at each map, and only the entries below them are read afterwards,
    // so old points and pickups need no clearing. The collision tiles must already belong to the
    // new map; without tiles the loop is skipped and the counts stay zero.
    for (int &n : num_spawns)
        n = 0;
    num_pickups = 0;
    bool stands[2] = {};
    const TILE *tiles = collision_tiles();
    int width = collision_width(), height = collision_height();
    for (int y = 0; tiles && y < height; y++) {
        for (int x = 0; x < width; x++) {
            int index = tiles[y * width + x].index;
            // The centre of the 32-unit tile: column 3 gives 3 * 32 + 16 = 112.
            VEC2 pos(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
            int kind = index == ENTITY_SPAWN        ? 0
                       : index == ENTITY_SPAWN_RED  ? 1
                       : index == ENTITY_SPAWN_BLUE ? 2
                                                    : -1;
            // The index matches the spawns array: 0 any team, 1 red, 2 blue. Points beyond
            // MAX_SPAWNS of one kind are ignored.
            if (kind >= 0 && num_spawns[kind] < MAX_SPAWNS)
                spawns[kind][num_spawns[kind]++] = pos;
            if (index == ENTITY_FLAGSTAND_RED || index == ENTITY_FLAGSTAND_BLUE) {
                int team = index == ENTITY_FLAGSTAND_RED ? TEAM_RED : TEAM_BLUE;
                // A fresh record also clears a carrier left from the previous map. If a map has
                // several stands of one colour, the last in row order wins.
                flags[team] = FLAG();
                flags[team].stand = flags[team].pos = pos;
                stands[team] = true;
            }
            int type = -1, subtype = 0;
            switch (index) {
            case ENTITY_HEALTH_1:
                type = PICKUP_HEALTH;
                break;
            case ENTITY_ARMOR_1:
                type = PICKUP_ARMOR;
                break;
            case ENTITY_WEAPON_SHOTGUN:
                type = PICKUP_WEAPON;
                subtype = WEAPON_SHOTGUN;
                break;
            case ENTITY_WEAPON_GRENADE:
                type = PICKUP_WEAPON;
                subtype = WEAPON_GRENADE;
                break;
            case ENTITY_WEAPON_RIFLE:
                type = PICKUP_WEAPON;
                subtype = WEAPON_RIFLE;
                break;
            case ENTITY_POWERUP_NINJA:
                type = PICKUP_NINJA;
                break;
            default:
                break;
            }
            if (type >= 0 && num_pickups < MAX_PICKUPS) {
                PICKUP *p = &pickups[num_pickups++];
                *p = PICKUP();
                p->type = type;
                p->subtype = subtype;
                p->pos = pos;
            }
        }
    }
    // One stand alone is useless, since a capture needs the other flag at home. With this false,
    // flags[] may still hold an earlier map's data, so code that reads it tests have_flags first.
    have_flags = stands[TEAM_RED] && stands[TEAM_BLUE];
    if (is_flag_game() && !have_flags)
        sys_log("game", "the map lacks a flag stand; no flags in this game");
    if (!num_spawns[0] && !num_spawns[1] && !num_spawns[2])
        sys_log("game", "the map has no spawn points; pibs start in its middle");
}

// The spawn point farthest from every living pib, so nobody spawns inside another.
// In team games a team's own spawn points come first; any-team points serve everyone.
VEC2 GAME_SERVER::pick_spawn(int client_id) const {
    // Chooses the list in steps: the team's own points if it has some, else the any-team points,
    // else red or blue points even outside team games. Only a map without a single point reaches
    // the fallback to its middle.
    int kind = 0;
    int team = players[client_id].team;
    if (is_team_game() && (team == TEAM_RED || team == TEAM_BLUE) && num_spawns[1 + team])
        kind = 1 + team;
    else if (!num_spawns[0])
        kind = num_spawns[1] ? 1 : 2;
    int count = num_spawns[kind];
    const VEC2 *points = spawns[kind];
    if (!count)
        return VEC2(collision_width() * 16.0f, collision_height() * 16.0f);
    int best = 0;
    float best_distance = -1.0f;
    // The scan starts at a shifting point, because the strict comparison below keeps the first of
    // equals. Client 3 at tick 100 with 8 points starts at (21 + 100) % 8 = 1, and takes that
    // point if nobody is alive.
    int offset = (client_id * 7 + server.tick) % count;
    for (int n = 0; n < count; n++) {
        int s = (n + offset) % count;
        // Each point is rated by its closest living pib, and the point with the largest such
        // distance wins. With nobody alive every point keeps 1e9, a tie that the starting offset
        // decides.
        float nearest = 1e9f;
        for (int i = 0; i < MAX_CLIENTS; i++) {
            if (i == client_id || !players[i].character.alive)
                continue;
            float d = distance(points[s], players[i].character.core.pos);
            if (d < nearest)
                nearest = d;
        }
        if (nearest > best_distance) {
            best_distance = nearest;
            best = s;
        }
    }
    return points[best];
}

// Starts from a fresh CHARACTER, so health, weapons and timers of the last life are gone. The core
// needs its world pointer set again, since the reset cleared it. gameserver_tick() enters the core
// into world.cores right after its spawn loop.
void GAME_SERVER::spawn(int client_id) {
    CHARACTER *c = &players[client_id].character;
    *c = CHARACTER();
    c->alive = true;
    c->core.world = &world;
    c->core.pos = pick_spawn(client_id);
    pib_quantize(&c->core);
    c->health = 10;
    game.give_spawn_weapons(c);
    // Presses are found by comparing counters with the tick before. Starting from the current
    // input keeps shots counted while the player was dead from firing at once.
    c->last_input = players[client_id].input;
    int data[2] = {round_half_away(c->core.pos.x), round_half_away(c->core.pos.y)};
    event(OBJTYPE_SPAWN, data, 2, ALL_CLIENTS);
}

// Returns the index of the flag the client carries, or -1. One answer is enough, because
// tick_flags() refuses a second flag to anyone who already carries one.
static int carried_flag(int client_id) {
    for (int f = 0; game.have_flags && f < 2; f++)
        if (game.flags[f].carrier == client_id)
            return f;
    return -1;
}

// Leaves the flag lying at pos with no speed. From here tick_flags() lets it fall, lets players
// touch it, and sends it home once FLAG_RETURN_TICKS have passed since drop_tick.
static void drop_flag(int flag, VEC2 pos) {
    FLAG *f = &game.flags[flag];
    f->carrier = -1;
    f->at_stand = false;
    f->pos = pos;
    f->vel = VEC2();
    f->drop_tick = server.tick;
    game.sound_global(SOUND_CTF_DROP, -1);
}

// `killer` is a client id, or client_id itself for the world and self-kills.
void GAME_SERVER::kill(int client_id, int killer, int weapon, int respawn_ticks) {
    PLAYER *p = &players[client_id];
    // Killing the dead does nothing, so a second hit in the same tick cannot score twice and a
    // repeated kill message cannot restart the respawn wait.
    if (!p->character.alive)
        return;
    VEC2 pos = p->character.core.pos;
    // Both flags are looked up before drop_flag() clears the carrier; the scoring and the kill
    // message below still need to know who carried what.
    int flag = carried_flag(client_id);
    int killer_flag = idx_ok(killer, MAX_CLIENTS) && killer != client_id ? carried_flag(killer) : -1;
    p->character.alive = false;
    // Removed at once, not at the next tick, so the later loops of gameserver_tick() skip this
    // pib.
    world.cores[client_id] = nullptr;
    p->respawn_tick = server.tick + respawn_ticks;
    int data[3] = {round_half_away(pos.x), round_half_away(pos.y), client_id};
    event(OBJTYPE_DEATH, data, 3, ALL_CLIENTS);
    sound(pos, SOUND_PLAYER_DIE, ALL_CLIENTS);
    if (flag >= 0)
        drop_flag(flag, pos);
    // Team changes and new rounds end here: the body disappears with its effects and a carried
    // flag drops, but no score changes and no kill message goes out.
    if (weapon == KILL_GAME)
        return;
    // A killer who is gone, such as the owner of a shot still flying (set to -1 on leaving), is
    // replaced by the victim, so the death counts like a self-kill.
    if (!idx_ok(killer, MAX_CLIENTS) || !players[killer].in_game)
        killer = client_id;
    bool warmup = warmup_end_tick >= 0;
    if (!warmup && game_over_tick < 0) {
        PLAYER *k = &players[killer];
        bool same_team = killer == client_id || (is_team_game() && k->team == p->team);
        // Killing an enemy gives 1 and killing oneself or a teammate takes 1. An enemy who carried
        // a flag gives 2 in all.
        k->score += same_team ? -1 : 1;
        if (flag >= 0 && !same_team)
            k->score++;   // stopped an enemy carrier
        // Kills move the team score only in team deathmatch, and it is the killer's team that
        // gains or loses. With flags, team points come from tick_flags() instead.
        if (is_team_game() && !is_flag_game() && idx_ok(k->team, 2))
            team_scores[k->team] += same_team ? -1 : 1;
    }
    static const char *const weapon_names[NUM_WEAPONS] = {"hammer",  "gun",   "shotgun",
                                                          "grenade", "rifle", "ninja"};
    sys_log("game", "kill killer=%d:'%s' victim=%d:'%s' weapon=%s", killer, server_client_name(killer),
            client_id, server_client_name(client_id),
            weapon >= 0 && weapon < NUM_WEAPONS ? weapon_names[weapon]
            : weapon == KILL_SELF               ? "self"
                                                : "world");
    // Tells the clients whether the victim, the killer or both held a flag at the moment of the
    // kill.
    int special =
        (flag >= 0 ? KILLFLAG_VICTIM_CARRIED : 0) | (killer_flag >= 0 ? KILLFLAG_KILLER_CARRIED : 0);
    GAMEMSG_SV_KILLMSG msg = {killer, client_id, weapon, special};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_KILLMSG, &msg) == 0)
        server_send_msg(-1, &packer, MSG_VITAL);
}

static int max_active_players() { return server_max_players() - gameserver_config.sv_spectator_slots; }

// Counts players in the game who are not spectators. This is what the spectator slots limit and
// what decides whether a tie can be played out.
int GAME_SERVER::active_players() const {
    int count = 0;
    for (const PLAYER &p : players)
        if (p.in_game && p.team != TEAM_SPECTATORS)
            count++;
    return count;
}

int GAME_SERVER::team_size(int team) const {
    int count = 0;
    for (const PLAYER &p : players)
        if (p.in_game && p.team == team)
            count++;
    return count;
}

// `forced` moves come from the console and the balancer: no balance or spam rules.
void GAME_SERVER::set_team(int client_id, int team, bool forced) {
    PLAYER *p = &players[client_id];
    // Outside team games each request for a playing team becomes red, so a player already in the
    // game who asks for blue falls out at the next check as unchanged.
    if (team != TEAM_SPECTATORS && !is_team_game())
        team = TEAM_RED;   // one team in deathmatch
    if (!p->in_game || p->team == team || team < TEAM_SPECTATORS || team > TEAM_BLUE)
        return;
    // Only a step from the spectators raises the number of active players, so a switch between
    // teams is not limited here. The limit holds for forced moves too.
    if (team != TEAM_SPECTATORS && p->team == TEAM_SPECTATORS && active_players() >= max_active_players()) {
        char text[128];
        sys_str_format(text, sizeof(text), "Only %d active players are allowed", max_active_players());
        broadcast(client_id, text);
        return;
    }
    if (!forced && is_team_game() && team != TEAM_SPECTATORS) {
        // Counts the teams as they would be after the move. With red 3 and blue 2, a blue player
        // asking for red gives 4 against 1 and is refused; a red player asking for blue gives 3
        // against 2 and passes.
        int joined = team_size(team) + 1, other = team_size(team ^ 1) - (p->team == (team ^ 1) ? 1 : 0);
        if (joined - other >= 2) {
            broadcast(client_id, "Teams must be balanced, please join the other team");
            return;
        }
    }
    // The character goes before the team changes, so a carried flag is dropped and nobody is left
    // carrying their own team's flag. tick_flags() relies on that when it takes a carrier's own
    // flag to be the other one.
    kill(client_id, client_id, KILL_GAME, 0);
    p->team = team;
    // Set again here because kill() returns early for a player who is already dead.
    p->respawn_tick = server.tick;
    char line[160];
    if (team == TEAM_SPECTATORS)
        sys_str_format(line, sizeof(line), "'%s' joined the spectators", server_client_name(client_id));
    else if (is_team_game())
        sys_str_format(line, sizeof(line), "'%s' joined the %s team", server_client_name(client_id),
                       team == TEAM_RED ? "red" : "blue");
    else
        sys_str_format(line, sizeof(line), "'%s' joined the game", server_client_name(client_id));
    chat(-1, 0, -1, line);
}

// After sv_teambalance_time minutes of teams two or more apart, the lowest scorers of the bigger
// team move over (a flag carrier stays).
void GAME_SERVER::balance_teams() {
    if (!is_team_game() || gameserver_config.sv_teambalance_time <= 0) {
        unbalanced_since = -1;
        return;
    }
    int diff = team_size(TEAM_RED) - team_size(TEAM_BLUE);
    // A difference of one is even enough. A single tick below two clears the clock, so the teams
    // must stay uneven for the whole time without a break.
    if (diff < 2 && diff > -2) {
        unbalanced_since = -1;
        return;
    }
    if (unbalanced_since < 0)
        unbalanced_since = server.tick;
    // The setting is in minutes: a value of 2 waits 2 * 60 * SERVER_TICK_SPEED ticks.
    if (server.tick < unbalanced_since + gameserver_config.sv_teambalance_time * 60 * SERVER_TICK_SPEED)
        return;
    int from = diff > 0 ? TEAM_RED : TEAM_BLUE;
    // Each move narrows the gap by two: 5 against 1 becomes 4 against 2, then 3 against 3. The
    // chosen player is in the game and on the bigger team, so set_team() accepts the forced move
    // and the loop always makes progress.
    while (team_size(from) - team_size(from ^ 1) >= 2) {
        // Ties in score go to the lowest client id, because a later player must score strictly
        // less to replace the pick.
        int pick = -1;
        for (int i = 0; i < MAX_CLIENTS; i++)
            if (players[i].in_game && players[i].team == from && carried_flag(i) < 0 &&
                (pick < 0 || players[i].score < players[pick].score))
                pick = i;
        if (pick < 0)
            break;
        // For the two playing teams, ^ 1 gives the other one: red is 0 and blue is 1.
        set_team(pick, from ^ 1, true);
    }
    chat(-1, 0, -1, "Teams have been balanced");
    unbalanced_since = -1;
}

// ---- flags ----

static void return_flag(int flag) {
    FLAG *f = &game.flags[flag];
    f->carrier = -1;
    f->at_stand = true;
    f->pos = f->stand;
    f->vel = VEC2();
}

void GAME_SERVER::tick_flags() {
    if (!is_flag_game() || !have_flags)
        return;
    // Handles each flag by its state: a carried one follows its carrier and may be captured, a
    // dropped one falls or times out, and one without a carrier can be touched. The index is the
    // owning team, so fi ^ 1 is the team that wants to carry it.
    for (int fi = 0; fi < 2; fi++) {
        FLAG *f = &flags[fi];
        if (f->carrier >= 0) {
            if (!players[f->carrier].character.alive) {
                return_flag(fi);
                continue;
            }
            f->pos = players[f->carrier].character.core.pos;
            // A carrier touching its own flag at its stand captures.
            FLAG *own = &flags[fi ^ 1];
            // The carrier's own flag must be at its stand, so while both flags are away neither
            // team can capture.
            if (own->at_stand && distance(f->pos, own->pos) < FLAG_PHYS_SIZE + PIB_PHYS_SIZE) {
                int carrier = f->carrier;
                // During warm-up a capture is announced and resets the flags but earns nothing.
                if (warmup_end_tick < 0) {
                    team_scores[fi ^ 1] += CAPTURE_TEAM_SCORE;
                    players[carrier].score += CAPTURE_PLAYER_SCORE;
                }
                char line[160];
                // Measured from grab_tick, which is set anew at each pickup, so after a drop the
                // time runs from the last carrier's own pickup.
                float seconds = (float)(server.tick - f->grab_tick) / (float)SERVER_TICK_SPEED;
                sys_str_format(line, sizeof(line), "The %s flag was captured by '%s' (%.2f seconds)",
                               fi == TEAM_RED ? "red" : "blue", server_client_name(carrier), seconds);
                chat(-1, 0, -1, line);
                sound_global(SOUND_CTF_CAPTURE, -1);
                // Both flags go home, and the function returns at once because the state of the
                // other flag has changed under the loop.
                return_flag(0);
                return_flag(1);
                return;
            }
            continue;
        }
        if (!f->at_stand) {
            // Checked before the fall and before touches, so an expired flag cannot be taken in
            // the tick it goes home.
            if (server.tick > f->drop_tick + FLAG_RETURN_TICKS) {
                return_flag(fi);
                sound_global(SOUND_CTF_RETURN, -1);
                continue;
            }
            f->vel.y += world.tuning.gravity();
            collision_move_box(&f->pos, &f->vel, VEC2(FLAG_PHYS_SIZE, FLAG_PHYS_SIZE), 0.5f);
        }
        // Players are tried in client id order, so if two touch the flag in one tick the lower id
        // acts first.
        for (int i = 0; i < MAX_CLIENTS; i++) {
            const PLAYER *p = &players[i];
            if (!p->character.alive ||
                distance(p->character.core.pos, f->pos) >= FLAG_PHYS_SIZE + PIB_PHYS_SIZE)
                continue;
            if (p->team == fi) {
                // Touching the own team's dropped flag brings it home.
                if (!f->at_stand) {
                    // The flag's position jumps to its stand, so the players still to come in this
                    // loop are measured against the stand, not against the spot where it lay.
                    return_flag(fi);
                    players[i].score++;
                    sound_global(SOUND_CTF_RETURN, -1);
                    char line[160];
                    sys_str_format(line, sizeof(line), "'%s' returned the %s flag", server_client_name(i),
                                   fi == TEAM_RED ? "red" : "blue");
                    chat(-1, 0, -1, line);
                }
                continue;
            }
            // Only the other team can take the flag, and only someone with free hands;
            // carried_flag() and the capture rule depend on one flag per carrier.
            if (p->team != (fi ^ 1) || carried_flag(i) >= 0)
                continue;
            // The point for a grab is given only when the flag leaves its stand. Picking up a
            // dropped flag earns nothing, so passing it around cannot raise the score.
            if (f->at_stand && warmup_end_tick < 0) {
                team_scores[fi ^ 1]++;
                players[i].score++;
            }
            f->at_stand = false;
            f->carrier = i;
            f->grab_tick = server.tick;
            sys_log("game", "flag taken: the %s flag by %d:'%s'", fi == TEAM_RED ? "red" : "blue", i,
                    server_client_name(i));
            // Each client gets the sound for its own side: the team that lost its flag hears one,
            // all others, spectators included, hear the other.
            for (int c = 0; c < MAX_CLIENTS; c++)
                if (players[c].in_game)
                    sound_global(players[c].team == fi ? SOUND_CTF_GRAB_EN : SOUND_CTF_GRAB_PL, c);
            break;
        }
    }
}

static bool touches_death(VEC2 pos) {
    // Samples the four corners of a box reaching a third of the pib's size each way from its
    // centre, so the outer edge of the body may overlap a death tile unharmed. The bots'
    // nav_touches_death() has to follow the same rule, or their routes would lead through places
    // that kill.
    const float r = PIB_PHYS_SIZE / 3.0f;
    const VEC2 corners[4] = {VEC2(pos.x - r, pos.y - r), VEC2(pos.x + r, pos.y - r),
                             VEC2(pos.x - r, pos.y + r), VEC2(pos.x + r, pos.y + r)};
    for (const VEC2 &c : corners)
        if (collision_flags_at(round_half_away(c.x), round_half_away(c.y)) & COLFLAG_DEATH)
            return true;
    return false;
}

static bool far_outside_map(VEC2 pos) {
    // 10 tiles of 32 units make a margin of 320 units, applied on all four sides.
    float margin = OUTSIDE_MAP_TILES * 32.0f;
    return pos.x < -margin || pos.y < -margin || pos.x > collision_width() * 32.0f + margin ||
           pos.y > collision_height() * 32.0f + margin;
}

bool GAME_SERVER::in_view(int client_id, VEC2 pos) const {
    // With clipping off, or for an id that is no player slot, everything counts as visible.
    if (!view_clipping || !idx_ok(client_id, MAX_CLIENTS))
        return true;
    VEC2 d = pos - players[client_id].view;
    // Horizontal and vertical distance are tested separately, so the visible area is a rectangle
    // of 2400 by 1800 units each way from the view centre.
    return fabsf(d.x) <= VIEW_CLIP_X && fabsf(d.y) <= VIEW_CLIP_Y;
}

void gameserver_set_view_clipping(int on) { game.view_clipping = on != 0; }

// ---- hooks ----

// Once, at the first map: a name the operator mistyped is reported before any round ends.
static void check_rotation() {
    static bool checked;
    if (checked)
        return;
    checked = true;
    char list[sizeof(gameserver_config.sv_maprotation)];
    // strtok() writes into its input, so the list is copied and the setting itself stays whole.
    sys_str_copy(list, gameserver_config.sv_maprotation, sizeof(list));
    for (char *token = strtok(list, " \t"); token; token = strtok(nullptr, " \t"))
        if (!server_map_available(token))
            sys_log("game", "sv_maprotation: leaving out '%s' (no usable map of that name)", token);
}

void gameserver_map_start() {
    check_rotation();
    // The world is rebuilt first and then given the tuning, which survives a map change because it
    // lives in the game record.
    game.world = PIB_WORLD();
    game.world.tuning = game.tuning;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        // This takes all players out of the game until gameserver_client_enter() seats them again.
        // looks[] is kept, so skins and the announced mark survive, and nobody is announced a
        // second time on a new map.
        game.players[i] = PLAYER();
        game.online[i] = false;
    }
    game.num_events = 0;
    game.round_start_tick = server.tick;
    game.game_over_tick = -1;
    game.sudden_death = false;
    game.team_scores[0] = game.team_scores[1] = 0;
    game.rounds_played = 0;
    game.rotation_pending = false;
    game.unbalanced_since = -1;
    game.vote = VOTE();
    game.warmup_end_tick =
        gameserver_config.sv_warmup > 0 ? server.tick + gameserver_config.sv_warmup * SERVER_TICK_SPEED : -1;
    // Entities are read after the reset and before the bots start; clear_world_items() follows
    // because it works on the items of the map just read.
    game.find_entities();
    game.clear_world_items();
    bots_map_start();
}

// The first map after `after` in sv_maprotation (names separated by spaces) that the server
// can load, wrapping around; false when the list names no other such map. Names that cannot be
// used are skipped with a line, so one bad name never stops the rotation.
static bool next_rotation_map(const char *after, char *next, int size) {
    char list[sizeof(gameserver_config.sv_maprotation)];
    sys_str_copy(list, gameserver_config.sv_maprotation, sizeof(list));
    // The names point into the local copy, so they are valid only inside this function. Names need
    // a separator between them, so half the buffer's size is room enough for them all.
    const char *names[sizeof(list) / 2];
    int count = 0, from = -1;
    for (char *token = strtok(list, " \t"); token; token = strtok(nullptr, " \t")) {
        // If a map is listed twice, the first place counts as the current one.
        if (strcmp(token, after) == 0 && from < 0)
            from = count;
        names[count++] = token;
    }
    for (int k = 1; k <= count; k++) {
        // Steps through the list from the entry after `after` and wraps. In a list of three with
        // `after` second (from = 1), the order is (1 + 1 + 3) % 3 = 2, then 0, then 1. If `after`
        // is not listed, from stays -1 and the first name comes first.
        const char *name = names[(from + k + count) % count];
        // Meeting the running map means the search has come round without finding another one, so
        // the match stays here.
        if (strcmp(name, server.map_name) == 0)
            return false;
        if (!server_map_available(name)) {
            sys_log("game", "sv_maprotation: leaving out '%s' (no usable map of that name)", name);
            continue;
        }
        sys_str_copy(next, name, size);
        return true;
    }
    return false;
}

void GAME_SERVER::new_round() {
    for (int i = 0; i < MAX_CLIENTS; i++) {
        PLAYER *p = &players[i];
        if (!p->in_game)
            continue;
        // Ends each life without scoring, before the scores are cleared. A dropped flag's place
        // does not matter, since the flags are put on their stands below.
        kill(i, i, KILL_GAME, 0);
        p->score = 0;
        p->respawn_tick = server.tick;
    }
    team_scores[0] = team_scores[1] = 0;
    if (have_flags)
        for (int f = 0; f < 2; f++) {
            flags[f].carrier = -1;
            flags[f].at_stand = true;
            flags[f].pos = flags[f].stand;
        }
    // Shots and beams of the old round must not reach players in the new one.
    clear_world_items();
    round_start_tick = server.tick;
    game_over_tick = -1;
    sudden_death = false;
    rotation_pending = false;
}

// The two best results of the round: team scores in team games, else the two top players.
static void leading_scores(int *first, int *second) {
    if (game.is_team_game()) {
        *first = game.team_scores[0] > game.team_scores[1] ? game.team_scores[0] : game.team_scores[1];
        *second = game.team_scores[0] > game.team_scores[1] ? game.team_scores[1] : game.team_scores[0];
        return;
    }
    *first = *second = -1000000;
    for (const PLAYER &p : game.players) {
        if (!p.in_game || p.team == TEAM_SPECTATORS)
            continue;
        if (p.score > *first) {
            *second = *first;
            *first = p.score;
        } else if (p.score > *second) {
            *second = p.score;
        }
    }
}

void GAME_SERVER::check_round_end() {
    // The phases exclude each other in this order: warm-up, then the scoreboard after a round,
    // then the running round. During warm-up neither score nor time ends anything; when it is
    // over, new_round() clears the scores and the clock starts.
    if (warmup_end_tick >= 0) {
        if (server.tick >= warmup_end_tick) {
            warmup_end_tick = -1;
            new_round();
        }
        return;
    }
    if (game_over_tick >= 0) {
        if (rotation_pending) {
            // While sv_map still differs from the loaded map, the engine has the change ahead of
            // it, so the scoreboard stays up and nothing else is decided.
            if (strcmp(server_config.sv_map, server.map_name) != 0)
                return;
            // The engine could not load it and put sv_map back: the next one, else play on here.
            char next[sizeof(server_config.sv_map)];
            // The search continues from the map that failed, not from the running one, which would
            // find the same failed map again. If the search comes back to that map or finds none,
            // play goes on here with a new round.
            if (next_rotation_map(rotation_target, next, sizeof(next)) &&
                strcmp(next, rotation_target) != 0) {
                sys_str_copy(rotation_target, next, sizeof(rotation_target));
                sys_str_copy(server_config.sv_map, next, sizeof(server_config.sv_map));
                return;
            }
            new_round();
            return;
        }
        if (server.tick < game_over_tick + GAME_OVER_TICKS)
            return;
        rounds_played++;
        char next[sizeof(server_config.sv_map)];
        // The engine moves everyone to the new map on its next pass.
        if (rounds_played >= gameserver_config.sv_rounds_per_map &&
            next_rotation_map(server.map_name, next, sizeof(next))) {
            // rounds_played is not reset here, because gameserver_map_start() does so once the new
            // map is in.
            sys_log("game", "match over on '%s', next map '%s'", server.map_name, next);
            sys_str_copy(server_config.sv_map, next, sizeof(server_config.sv_map));
            sys_str_copy(rotation_target, next, sizeof(rotation_target));
            rotation_pending = true;
        } else {
            // No other map can be played, so the count starts over and this map runs for another
            // full set of rounds.
            if (rounds_played >= gameserver_config.sv_rounds_per_map)
                rounds_played = 0;
            new_round();
        }
        return;
    }
    int first = 0, second = 0;
    leading_scores(&first, &second);
    // A limit of 0 switches that limit off. The time limit is in minutes and counts from
    // round_start_tick, so a warm-up does not use it up.
    bool limit = (gameserver_config.sv_scorelimit > 0 && first >= gameserver_config.sv_scorelimit) ||
                 (gameserver_config.sv_timelimit > 0 &&
                  server.tick - round_start_tick >= gameserver_config.sv_timelimit * 60 * SERVER_TICK_SPEED);
    if (!limit)
        return;
    // A tie at a limit plays on until somebody leads.
    if (first == second && active_players() > 1) {
        // The check for more than one active player lets a round with a single player end although
        // its team scores may be equal; nobody would be there to break the tie.
        sudden_death = true;
        return;
    }
    sudden_death = false;
    // Starts the scoreboard phase. From this tick gameserver_tick() blanks inputs and stops
    // respawns, and kill() no longer scores.
    game_over_tick = server.tick;
    log_scores();
}

// The round's result for the log: team scores in team games, then every player's.
void GAME_SERVER::log_scores() const {
    if (is_team_game())
        sys_log("game", "round over on '%s': red %d, blue %d", server.map_name, team_scores[TEAM_RED],
                team_scores[TEAM_BLUE]);
    else
        sys_log("game", "round over on '%s'", server.map_name);
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (players[i].in_game)
            sys_log("game", "score id=%d name='%s' team=%d score=%d", i, server_client_name(i),
                    players[i].team, players[i].score);
}

// Joiners go to the smaller team (red on a tie); tournaments and full games seat them aside.
static int team_for_joiner(int client_id) {
    // Asked before the joiner is marked as in the game, so active_players() and team_size() do not
    // count it. With red 2 and blue 1 it goes to blue; with 2 and 2 it goes to red.
    if (gameserver_config.sv_tournament_mode || game.active_players() >= max_active_players())
        return TEAM_SPECTATORS;
    if (!game.is_team_game())
        return TEAM_RED;
    (void)client_id;
    return game.team_size(TEAM_BLUE) < game.team_size(TEAM_RED) ? TEAM_BLUE : TEAM_RED;
}

void gameserver_client_enter(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return;
    PLAYER *p = &game.players[client_id];
    *p = PLAYER();
    game.online[client_id] = false;
    p->team = team_for_joiner(client_id);
    p->in_game = true;
    p->respawn_tick = server.tick;
    if (server_client_is_bot(client_id))
        bot_enter(client_id);
    // The mark lies in looks[], which a map change does not clear, so entering the next map stays
    // silent.
    if (!game.looks[client_id].announced) {
        game.looks[client_id].announced = true;
        server_chat("'%s' entered and joined the game", server_client_name(client_id));
    }
}

static void send_motd(int client_id) {
    GAMEMSG_SV_MOTD msg = {gameserver_config.sv_motd};
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_MOTD, &msg) == 0)
        server_send_msg(client_id, &packer, MSG_VITAL);
}

// Called once the client has sent input. The message of the day and the vote state wait for this
// moment because the client resets its state while entering and would lose them. From here on
// update_motd() includes the client too.
void gameserver_client_online(int client_id) {
    game.online[client_id] = true;
    if (gameserver_config.sv_motd[0])
        send_motd(client_id);
    game.send_vote_state(client_id);
}

// A new message of the day reaches everyone already online; an emptied one hides the box.
static void update_motd() {
    // Compares the setting with the text last sent, so it costs one comparison per tick and sends
    // only after a change, whichever way the setting was changed.
    if (strcmp(game.motd, gameserver_config.sv_motd) == 0)
        return;
    sys_str_copy(game.motd, gameserver_config.sv_motd, sizeof(game.motd));
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (game.online[i])
            send_motd(i);
}

// Takes the client out of everything that refers to its slot before the slot is cleared. The flag
// is dropped while the position is still known, and the announced mark is read before looks[] is
// reset. The client's name must still be available from the engine during this call.
void gameserver_client_drop(int client_id, const char *reason) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return;
    PLAYER *p = &game.players[client_id];
    if (p->character.alive) {
        int flag = carried_flag(client_id);
        if (flag >= 0)
            drop_flag(flag, p->character.core.pos);
        p->character.alive = false;
        game.world.cores[client_id] = nullptr;
    }
    // Shots in flight stay in the world but lose their owner, so whoever takes this slot next gets
    // no credit for them.
    for (PROJECTILE &proj : game.projectiles)
        if (proj.owner == client_id)
            proj.owner = -1;
    for (LASER &l : game.lasers)
        if (l.owner == client_id)
            l.owner = -1;
    game.vote_client_drop(client_id);
    bot_drop(client_id);
    bool announced = game.looks[client_id].announced;
    game.online[client_id] = false;
    *p = PLAYER();
    game.looks[client_id] = PLAYER_LOOK();
    if (announced) {
        if (reason && reason[0])
            server_chat("'%s' has left the game (%s)", server_client_name(client_id), reason);
        else
            server_chat("'%s' has left the game", server_client_name(client_id));
    }
}

void gameserver_client_input(int client_id, const OBJ_PLAYER_INPUT *input) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return;
    // Only stores the input; gameserver_tick() hands it to the physics. Between two messages the
    // last one stays in force, and a null input releases everything.
    OBJ_PLAYER_INPUT *in = &game.players[client_id].input;
    *in = input ? *input : OBJ_PLAYER_INPUT();
    // Only out-of-range values change; whatever a real client sends passes as it is, so the
    // physics sees exactly what the client predicted with.
    in->direction = clamp(in->direction, -1, 1);
    in->jump_held = in->jump_held ? 1 : 0;
    in->hook_held = in->hook_held ? 1 : 0;
    // The press counters run from 0 to 63 and wrap, so the mask keeps the low six bits: 64 becomes
    // 0.
    in->fire_count &= 63;
    in->next_weapon_count &= 63;
    in->prev_weapon_count &= 63;
    // The upper bound is NUM_WEAPONS itself, so there is one value more than there are weapons.
    in->weapon_request = clamp(in->weapon_request, 0, NUM_WEAPONS);
    in->player_state = clamp(in->player_state, 0, 4);
}

void gameserver_dummy_input(int client_id, OBJ_PLAYER_INPUT *input) {
    if (server_client_is_bot(client_id)) {
        bot_input(client_id, input);
        return;
    }
    // A cheap deterministic walk: a new plan every second, some jumps, now and then a hook.
    unsigned seed = (unsigned)client_id * 2654435761u + (unsigned)(server.tick / 50) * 40503u;
    seed ^= seed >> 13;
    seed *= 0x5bd1e995u;
    seed ^= seed >> 15;
    // The place within the plan: tick 120 is phase 20, where a plan's second kind of jump may
    // begin.
    int phase = server.tick % 50;
    *input = OBJ_PLAYER_INPUT();
    // The remainder 0, 1 or 2 becomes left, standing or right.
    input->direction = (int)(seed % 3) - 1;
    input->jump_held =
        ((seed >> 4) % 4 == 0 && phase < 6) || ((seed >> 6) % 6 == 0 && phase >= 20 && phase < 24);
    input->hook_held = (seed >> 8) % 3 == 0 && phase >= 10 && phase < 40;
    input->aim_x = input->direction ? input->direction * 100 : 60;
    input->aim_y = -100;
    input->player_state = PLAYERSTATE_PLAYING;
    // A shot now and then, with whatever weapon the plan picks.
    if ((seed >> 10) % 2 == 0)
        input->fire_count = (server.tick / 10) & 63;
    input->weapon_request = (int)((seed >> 12) % NUM_WEAPONS);
}

void gameserver_tick() {
    GAME_SERVER &g = game;
    // Copied each tick, so a change made with the tune command reaches the physics at the next
    // tick.
    g.world.tuning = g.tuning;
    update_motd();
    // Comes before the spawns, so a round that starts now has its players respawn in the same
    // tick, and a round that ends now respawns nobody.
    g.check_round_end();
    bool game_over = g.game_over_tick >= 0;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        PLAYER *p = &g.players[i];
        if (game_over)
            p->input = OBJ_PLAYER_INPUT();   // the scoreboard is up; nobody moves or respawns
        else if (p->in_game && p->team != TEAM_SPECTATORS && !p->character.alive &&
                 server.tick >= p->respawn_tick)
            g.spawn(i);
    }
    for (int i = 0; i < MAX_CLIENTS; i++)
        g.world.cores[i] = g.players[i].character.alive ? &g.players[i].character.core : nullptr;

    // The order is the client's prediction order: every tick first, then every move.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (!g.world.cores[i])
            continue;
        g.world.cores[i]->input = g.players[i].input;
        pib_tick(g.world.cores[i], true);
    }
    // Weapons between the two halves, so a dash or a push moves with this tick's move.
    for (int i = 0; i < MAX_CLIENTS; i++)
        g.character_tick(i);
    for (int i = 0; i < MAX_CLIENTS; i++) {
        // A weapon may have killed this pib in the loop just above, so life is checked again
        // before moving.
        if (!g.world.cores[i] || !g.players[i].character.alive)
            continue;
        pib_move(g.world.cores[i]);
        pib_quantize(g.world.cores[i]);
    }

    for (int i = 0; i < MAX_CLIENTS; i++) {
        PIB_CORE *core = g.world.cores[i];
        if (!core || !g.players[i].character.alive)
            continue;
        // The owner predicts these sounds itself; everyone else hears them from here.
        unsigned others = ALL_CLIENTS & ~(1u << i);
        if (core->tick_events & PIB_EVENT_GROUND_JUMP)
            g.sound(core->pos, SOUND_PLAYER_JUMP, others);
        // The hook and jump sounds come from events the core collected during this tick, so they
        // are read after both physics halves.
        if (core->tick_events & PIB_EVENT_HOOK_ATTACH_GROUND)
            g.sound(core->pos, SOUND_HOOK_ATTACH_GROUND, others);
        if (core->tick_events & PIB_EVENT_HOOK_HIT_NOHOOK)
            g.sound(core->pos, SOUND_HOOK_NOATTACH, others);
        if (core->tick_events & PIB_EVENT_HOOK_ATTACH_PLAYER)
            g.sound(core->pos, SOUND_HOOK_ATTACH_PLAYER, ALL_CLIENTS);
    }
    g.tick_projectiles();
    g.tick_lasers();
    g.tick_pickups();
    g.tick_flags();
    for (int i = 0; i < MAX_CLIENTS; i++) {
        CHARACTER *c = &g.players[i].character;
        // Runs after tick_flags(), so a carrier who reaches the stand and a death tile in the same
        // tick still captures. The death counts as the player's own and costs a point.
        if (c->alive && (touches_death(c->core.pos) || far_outside_map(c->core.pos)))
            g.kill(i, i, KILL_WORLD, RESPAWN_TICKS);
    }
    for (int i = 0; i < MAX_CLIENTS; i++) {
        PLAYER *p = &g.players[i];
        // A dead player who is no spectator matches neither case and keeps its last view, so its
        // snapshots still show the place where it died.
        if (p->character.alive)
            p->view = p->character.core.pos;
        else if (p->team == TEAM_SPECTATORS)   // a spectator's aim is where its camera is
            p->view = VEC2((float)p->input.aim_x, (float)p->input.aim_y);
    }
    // Balancing comes after movement and scoring, so team changes and the deaths they cause never
    // happen in the middle of the physics.
    g.balance_teams();
    g.vote_tick();
}

void gameserver_snap(int client_id) {
    GAME_SERVER &g = game;
    // server_snap_new_item() may return null, so each item is filled only after a check; one that
    // does not fit is left out and the rest goes on.
    OBJ_GAME *game_item = (OBJ_GAME *)server_snap_new_item(OBJTYPE_GAME, 0, sizeof(OBJ_GAME));
    if (game_item) {
        game_item->round_start_tick = g.round_start_tick;
        game_item->game_over = g.game_over_tick >= 0;
        // Sent as the ticks that remain, with 0 for no warm-up, while round_start_tick is sent as
        // an absolute tick.
        game_item->warmup = g.warmup_end_tick >= 0 ? g.warmup_end_tick - server.tick : 0;
        game_item->flags = (g.is_team_game() ? GAMEFLAG_TEAMS : 0) | (g.is_flag_game() ? GAMEFLAG_FLAGS : 0);
        game_item->sudden_death = g.sudden_death;
        game_item->red_score = g.team_scores[TEAM_RED];
        game_item->blue_score = g.team_scores[TEAM_BLUE];
        if (gameserver_config.sv_rounds_per_map > 1) {
            game_item->round_num = gameserver_config.sv_rounds_per_map;
            // rounds_played counts finished rounds, so the first round is shown as 1.
            game_item->round_current = g.rounds_played + 1;
        }
        game_item->score_limit = gameserver_config.sv_scorelimit;
        game_item->time_limit = gameserver_config.sv_timelimit;
    }
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const PLAYER *p = &g.players[i];
        if (!p->in_game)
            continue;
        // Name, look, team and score go out for everyone in the game, wherever they are, because
        // the scoreboard needs them. Only the character below depends on the view.
        OBJ_CLIENT_INFO *info =
            (OBJ_CLIENT_INFO *)server_snap_new_item(OBJTYPE_CLIENT_INFO, i, sizeof(OBJ_CLIENT_INFO));
        if (info) {
            protocol_str_to_ints(info->name, 6, server_client_name(i));
            protocol_str_to_ints(info->skin, 6, g.looks[i].skin);
            info->use_custom_color = g.looks[i].use_custom_color;
            info->color_body = g.looks[i].color_body;
            info->color_feet = g.looks[i].color_feet;
        }
        OBJ_PLAYER_INFO *pinfo =
            (OBJ_PLAYER_INFO *)server_snap_new_item(OBJTYPE_PLAYER_INFO, i, sizeof(OBJ_PLAYER_INFO));
        if (pinfo) {
            pinfo->local = i == client_id;
            pinfo->cid = i;
            pinfo->team = p->team;
            pinfo->score = p->score;
            pinfo->latency = server_client_latency(i);
        }
        // A client always gets its own living character, even when its view has not caught up with
        // it, as right after a spawn.
        if (!p->character.alive || (i != client_id && !g.in_view(client_id, p->character.core.pos)))
            continue;
        OBJ_CHARACTER *ch =
            (OBJ_CHARACTER *)server_snap_new_item(OBJTYPE_CHARACTER, i, sizeof(OBJ_CHARACTER));
        if (!ch)
            continue;
        pib_to_net(&p->character.core, &ch->core);
        ch->core.tick = server.tick;
        ch->player_state = clamp(p->input.player_state, 0, 3);
        // Health, armour and ammunition only matter to their owner's HUD.
        if (i == client_id) {
            const CHARACTER *c = &p->character;
            ch->health = c->health;
            ch->armor = c->armor;
            // Unlimited ammunition is stored as -1 and is sent as 0.
            ch->ammocount = c->weapons[c->weapon].ammo > 0 ? c->weapons[c->weapon].ammo : 0;
        }
        ch->weapon = p->character.weapon;
        ch->emote = p->character.emote;
        ch->attacktick = p->character.attack_tick;
    }
    g.snap_world_items(client_id);
    for (int f = 0; g.is_flag_game() && g.have_flags && f < 2; f++) {
        OBJ_FLAG *o = (OBJ_FLAG *)server_snap_new_item(OBJTYPE_FLAG, f, sizeof(OBJ_FLAG));
        if (!o)
            continue;
        o->x = round_half_away(g.flags[f].pos.x);
        o->y = round_half_away(g.flags[f].pos.y);
        o->team = f;
        // carried_by holds a client id or one of two marks, at the stand or lying free.
        o->carried_by = g.flags[f].carrier >= 0 ? g.flags[f].carrier
                        : g.flags[f].at_stand   ? FLAG_AT_BASE
                                                : FLAG_FREE;
    }
    for (int e = 0; e < g.num_events; e++) {
        const GAME_EVENT *ev = &g.events[e];
        // An event reaches a client only if its bit is set in the mask and the place, taken from
        // the first two ints, is near its view. The queue index serves as the item id, which keeps
        // two events of one type apart.
        if (!(ev->mask & (1u << client_id)) ||
            !g.in_view(client_id, VEC2((float)ev->data[0], (float)ev->data[1])))
            continue;
        int *data = (int *)server_snap_new_item(ev->type, e, ev->size * 4);
        if (data)
            memcpy(data, ev->data, sizeof(int) * (size_t)ev->size);
    }
}

// The events are cleared only after all snapshots are written, since each client's snapshot reads
// the same queue.
void gameserver_snap_done() { game.num_events = 0; }

// ---- messages from clients ----

static void apply_look(int client_id, const GAMEMSG_CL_STARTINFO *msg) {
    PLAYER_LOOK *look = &game.looks[client_id];
    sys_str_copy(look->skin, msg->skin, sizeof(look->skin));
    // The skin name goes from here into the snapshots of all other clients, so it is cleaned after
    // copying and not where it is used.
    sys_str_sanitize_strong(look->skin);
    look->use_custom_color = msg->use_custom_color;
    look->color_body = msg->color_body;
    look->color_feet = msg->color_feet;
}

static void on_say(int client_id, const GAMEMSG_CL_SAY *msg) {
    PLAYER *p = &game.players[client_id];
    // The last tick starts at -1000000, so a player's first line passes even at tick 0. The rate
    // limits for names, teams and emoticons work the same way.
    if (gameserver_config.sv_spamprotection && server.tick - p->last_chat_tick < CHAT_INTERVAL_TICKS)
        return;
    char text[MAX_CHAT_LENGTH + 1];
    sys_str_copy(text, msg->message, sizeof(text));
    // One chat line stays one line, in the log and on the screens (the reader keeps CR, LF, tab).
    for (char *c = text; *c; c++)
        if (*c == '\r' || *c == '\n' || *c == '\t')
            *c = ' ';
    // Only used to find out whether the line holds something besides spaces. A blank line returns
    // before the time is stored, so it does not delay the next real one.
    const char *start = text;
    while (*start == ' ')
        start++;
    if (!*start)
        return;
    p->last_chat_tick = server.tick;
    sys_log("chat", "%d:%d:%s: %s", client_id, msg->team ? p->team : -2, server_client_name(client_id), text);
    if (msg->team)
        game.chat_to_team(p->team, client_id, text);
    else
        game.chat(-1, 0, client_id, text);
}

static void on_changeinfo(int client_id, const GAMEMSG_CL_CHANGEINFO *msg) {
    PLAYER *p = &game.players[client_id];
    // Colours follow every message (colour cycling sends one every 10 ticks); names and their
    // announcements are what spam protection slows down.
    apply_look(client_id, msg);
    // The old name is copied because the engine's own text may change with the rename below.
    char old_name[SERVER_MAX_NAME];
    sys_str_copy(old_name, server_client_name(client_id), sizeof(old_name));
    char wanted[256];
    sys_str_copy(wanted, msg->name, sizeof(wanted));
    if (gameserver_config.sv_spamprotection &&
        server.tick - p->last_name_change_tick < NAME_CHANGE_INTERVAL_TICKS)
        return;
    server_set_client_name(client_id, wanted);
    // Compares what the engine made of the name, not what was asked for. A rename without effect
    // is neither announced nor counted against the interval.
    if (strcmp(old_name, server_client_name(client_id)) != 0) {
        p->last_name_change_tick = server.tick;
        server_chat("'%s' changed name to '%s'", old_name, server_client_name(client_id));
    }
}

int gameserver_message(int client_id, int msg_id, MSG_UNPACKER *u) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return -1;
    // Reads the message into its record first, whatever the state of the client. A message that
    // cannot be read is dropped with -1 and logged only in debug mode.
    const void *record = protocol_read_message(u, msg_id);
    if (!record) {
        if (config.debug)
            sys_log("game", "dropped weird message '%s' (%d), failed on '%s'", protocol_message_name(msg_id),
                    msg_id, protocol_read_failure());
        return -1;
    }
    PLAYER *p = &game.players[client_id];
    switch (msg_id) {
    // The one message accepted before the player is in the game; all others are refused below
    // until gameserver_client_enter() has run.
    case MSGTYPE_CL_STARTINFO: {
        const GAMEMSG_CL_STARTINFO *msg = (const GAMEMSG_CL_STARTINFO *)record;
        apply_look(client_id, msg);
        char name[256];
        sys_str_copy(name, msg->name, sizeof(name));
        server_set_client_name(client_id, name);
        // The client keeps tuning and vote options from its last server: both are always sent.
        game.send_tuning(client_id);
        game.send_vote_options(client_id);
        return 0;
    }
    default:
        break;
    }
    if (!p->in_game)
        return -1;
    switch (msg_id) {
    case MSGTYPE_CL_SAY:
        on_say(client_id, (const GAMEMSG_CL_SAY *)record);
        break;
    case MSGTYPE_CL_CHANGEINFO:
        on_changeinfo(client_id, (const GAMEMSG_CL_CHANGEINFO *)record);
        break;
    case MSGTYPE_CL_SETTEAM: {
        // Every change is announced to everyone: a flood of them would fill the others' buffers.
        if (gameserver_config.sv_spamprotection &&
            server.tick - p->last_team_change_tick < TEAM_CHANGE_INTERVAL_TICKS)
            break;
        if (game.game_over_tick >= 0)
            break;
        int team = p->team;
        game.set_team(client_id, ((const GAMEMSG_CL_SETTEAM *)record)->team, false);
        // The interval starts only if set_team() really moved the player, so a refused request can
        // be repeated at once.
        if (p->team != team)
            p->last_team_change_tick = server.tick;
        break;
    }
    case MSGTYPE_CL_KILL:
        // Costs a point through kill() and the longer wait of three seconds. For a dead player
        // nothing happens, so the wait cannot be shortened or extended this way.
        game.kill(client_id, client_id, KILL_SELF, SELF_KILL_RESPAWN_TICKS);
        break;
    case MSGTYPE_CL_EMOTICON: {
        if (gameserver_config.sv_spamprotection &&
            server.tick - p->last_emoticon_tick < EMOTICON_INTERVAL_TICKS)
            break;
        p->last_emoticon_tick = server.tick;
        GAMEMSG_SV_EMOTICON msg = {client_id, ((const GAMEMSG_CL_EMOTICON *)record)->emoticon};
        MSG_PACKER packer;
        if (protocol_pack_message(&packer, MSGTYPE_SV_EMOTICON, &msg) == 0)
            server_send_msg(-1, &packer, MSG_VITAL);
        break;
    }
    case MSGTYPE_CL_CALLVOTE: {
        const GAMEMSG_CL_CALLVOTE *msg = (const GAMEMSG_CL_CALLVOTE *)record;
        game.on_callvote(client_id, msg->type, msg->value);
        break;
    }
    case MSGTYPE_CL_VOTE:
        game.on_vote(client_id, ((const GAMEMSG_CL_VOTE *)record)->vote);
        break;
    default:
        break;   // server messages sent the wrong way
    }
    return 0;
}

// ---- queries ----

const char *gameserver_client_team_name(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS) || !game.players[client_id].in_game)
        return "none";
    int team = game.players[client_id].team;
    return team == TEAM_SPECTATORS ? "spectators"
           : !game.is_team_game()  ? "game"
           : team == TEAM_RED      ? "red"
                                   : "blue";
}

int gameserver_client_score(int client_id) {
    return idx_ok(client_id, MAX_CLIENTS) ? game.players[client_id].score : 0;
}

int gameserver_progression() {
    if (gameserver_config.sv_scorelimit <= 0)
        return -1;
    int first = 0, second = 0;
    leading_scores(&first, &second);
    // With a limit of 20 and a best score of 7 this gives 35. Without players the best score is
    // -1000000; times 100 that still fits an int, and the clamp makes it 0.
    return clamp(first * 100 / gameserver_config.sv_scorelimit, 0, 100);
}

static bool standard_gametype() {
    return strcmp(gameserver_config.sv_gametype, "dm") == 0 ||
           strcmp(gameserver_config.sv_gametype, "tdm") == 0 ||
           strcmp(gameserver_config.sv_gametype, "ctf") == 0;
}

const char *gameserver_gametype() {
    if (strcmp(gameserver_config.sv_gametype, "tdm") == 0)
        return "TDM";
    if (strcmp(gameserver_config.sv_gametype, "ctf") == 0)
        return "CTF";
    // Any other name plays deathmatch rules under its own name (so tuning may differ).
    return strcmp(gameserver_config.sv_gametype, "dm") == 0 ? "DM" : gameserver_config.sv_gametype;
}

const TUNE_SET *gameserver_tuning() { return &game.tuning; }

// Points into the player's slot, so the result is good only while this life lasts: a death, a
// respawn or a leave changes what lies there.
const PIB_CORE *gameserver_character_core(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS) || !game.players[client_id].character.alive)
        return nullptr;
    return &game.players[client_id].character.core;
}

// An invalid or empty slot answers as a spectator, so callers need no separate check for it.
int gameserver_player_team(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS) || !game.players[client_id].in_game)
        return TEAM_SPECTATORS;
    return game.players[client_id].team;
}

// ---- commands ----

static void con_broadcast(const CONSOLE_RESULT *result, void *user) {
    char text[MAX_BROADCAST_LENGTH + 1];
    sys_str_copy(text, console_arg_str(result, 0), sizeof(text));
    game.broadcast(-1, text);
}

static void con_set_team(const CONSOLE_RESULT *result, void *user) {
    int client_id = console_arg_int(result, 0);
    int team = console_arg_int(result, 1);
    if (!idx_ok(client_id, MAX_CLIENTS) || !game.players[client_id].in_game || team < TEAM_SPECTATORS ||
        team > TEAM_BLUE) {
        console_print("invalid client id or team");
        return;
    }
    game.set_team(client_id, team, true);
}

static void con_restart(const CONSOLE_RESULT *result, void *user) {
    int seconds = console_arg_count(result) > 0 ? console_arg_int(result, 0) : 0;
    if (seconds > 0) {
        // Only starts the countdown. Scores stay as they are and kills stop counting until
        // check_round_end() calls new_round() at the end of the warm-up. Without an argument, or
        // with zero or less, the new round starts at once.
        game.warmup_end_tick = server.tick + clamp(seconds, 1, 3600) * SERVER_TICK_SPEED;
        game.game_over_tick = -1;
    } else {
        game.warmup_end_tick = -1;
        game.new_round();
    }
}

static void con_tune(const CONSOLE_RESULT *result, void *user) {
    const char *name = console_arg_str(result, 0);
    // Clients leave a standard game type whose tuning is not the default.
    if (standard_gametype()) {
        console_print("tuning is locked in the standard game types; set sv_gametype to a custom name first");
        return;
    }
    if (!tune_store_named(&game.tuning, name, console_arg_float(result, 1))) {
        console_print("No such tuning parameter");
        return;
    }
    float value = 0.0f;
    // Read back after storing, so the console shows the value the game will really use, which may
    // differ from the one typed if the store rounds it.
    tune_load_named(&game.tuning, name, &value);
    console_print("%s changed to %.2f", name, value);
    game.send_tuning(-1);
}

static void con_tune_reset(const CONSOLE_RESULT *result, void *user) {
    game.tuning = TUNE_SET();
    console_print("tuning reset");
    game.send_tuning(-1);
}

static void con_tune_dump(const CONSOLE_RESULT *result, void *user) {
    for (int i = 0; i < tune_count(); i++) {
        float value = 0.0f;
        tune_load(&game.tuning, i, &value);
        console_print("%s %.2f", tune_name(i), value);
    }
}

// Kept in static storage, since console_add_command() receives a pointer to each entry. The second
// field gives the arguments the handlers read by index; a question mark marks the optional one
// that con_restart() counts first.
static CONSOLE_COMMAND game_commands[] = {
    {"broadcast", "r", CMD_SERVER, con_broadcast, nullptr, "Broadcast message", nullptr},
    {"set_team", "ii", CMD_SERVER, con_set_team, nullptr, "Set team of player to team", nullptr},
    {"restart", "?i", CMD_SERVER, con_restart, nullptr, "Restart in x seconds", nullptr},
    {"tune", "sf", CMD_SERVER, con_tune, nullptr, "Tune variable to value", nullptr},
    {"tune_reset", "", CMD_SERVER, con_tune_reset, nullptr, "Reset tuning", nullptr},
    {"tune_dump", "", CMD_SERVER, con_tune_dump, nullptr, "Dump tuning", nullptr},
};

void gameserver_register_commands() {
    for (CONSOLE_COMMAND &command : game_commands)
        console_add_command(&command);
    votes_register_commands();
}
