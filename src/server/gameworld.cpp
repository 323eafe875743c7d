/*
 * Runs the deathmatch rules on the server, from spawning and physics to deaths, rounds, chat and
 * snapshots. Everything lives in one global GAME_SERVER; the engine enters through the gameserver_
 * functions, and the console through the commands at the end. Client input is stored as it arrives
 * and takes effect in gameserver_tick, which settles the round first, then spawns, simulates and
 * kills. Sounds, spawns and deaths are queued as events, which gameserver_snap copies to each
 * client whose mask bit is set until gameserver_snap_done empties the queue. A map change resets
 * players and round state but keeps looks and tuning.
 */
#include "server/gameworld.h"

#include "engine/config.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "game/collision.h"
#include "game/entities.h"
#include "game/mapitems.h"
#include "server/server.h"

#include <cstring>

// The durations are multiples of SERVER_TICK_SPEED, so they can be compared directly with
// differences of server.tick and keep their length in seconds if the tick rate changes.
enum {
    RESPAWN_TICKS = SERVER_TICK_SPEED / 2,
    SELF_KILL_RESPAWN_TICKS = SERVER_TICK_SPEED * 3,
    CHAT_INTERVAL_TICKS = SERVER_TICK_SPEED,
    EMOTICON_INTERVAL_TICKS = SERVER_TICK_SPEED,
    NAME_CHANGE_INTERVAL_TICKS = SERVER_TICK_SPEED,
    TEAM_CHANGE_INTERVAL_TICKS = SERVER_TICK_SPEED,
    MAX_EVENTS = 128,
    MAX_SPAWNS = 256,
    MAX_CHAT_LENGTH = 255,
    MAX_BROADCAST_LENGTH = 1000,
    GAME_OVER_TICKS = SERVER_TICK_SPEED * 10,
    // Beyond this many tiles outside the map a pib can only be falling for ever.
    OUTSIDE_MAP_TILES = 10,
    // sv_killmsg weapons below zero: the world, a self-kill, the game.
    KILL_WORLD = -1,
    KILL_SELF = -2,
    // Used when a team change or a new round takes the character away: kill() then neither lowers
    // the score nor sends a kill message.
    KILL_GAME = -3,
};

// One life of a player. spawn() overwrites it with a default-built one, so nothing carries over
// from the life before. world.cores points at the core inside, which works because the players
// array stays in place.
struct CHARACTER {
    bool alive = false;
    PIB_CORE core;
    int health = 0;
    int armor = 0;
    int weapon = WEAPON_GUN;
    int ammo = 0;
    int emote = EMOTE_NORMAL;
    int attack_tick = 0;
};

// Kept apart from PLAYER because it has to outlive it: start info is accepted before the client is
// in the game, and both gameserver_client_enter and a map start reset PLAYER. A drop clears the
// look for the next client in the slot.
struct PLAYER_LOOK {
    char skin[SERVER_MAX_NAME] = "default";
    int use_custom_color = 0;
    int color_body = 0;
    int color_feet = 0;
    bool announced = false;   // the join was told; the leave will be
};

// State of one client slot during a map. The last_ ticks start one interval below zero so that a
// first action passes even at tick 0: 0 - (-interval) equals the interval, which is not less than
// it.
struct PLAYER {
    bool in_game = false;
    int team = TEAM_RED;
    int score = 0;
    int respawn_tick = 0;
    int last_chat_tick = -CHAT_INTERVAL_TICKS;
    int last_emoticon_tick = -EMOTICON_INTERVAL_TICKS;
    int last_name_change_tick = -NAME_CHANGE_INTERVAL_TICKS;
    int last_team_change_tick = -TEAM_CHANGE_INTERVAL_TICKS;
    OBJ_PLAYER_INPUT input = {};
    CHARACTER character;
};

// A queued one-off effect. size counts ints, not bytes, and must not exceed the three that data
// holds; event() copies that many without checking.
struct GAME_EVENT {
    int type;
    int size;
    int data[3];
    unsigned mask;   // receiving client ids
};

class GAME_SERVER {
public:
    PIB_WORLD world;
    TUNE_SET tuning;
    PLAYER players[MAX_CLIENTS];
    PLAYER_LOOK looks[MAX_CLIENTS];
    bool online[MAX_CLIENTS] = {};   // sent an input since entering: state resets are behind it
    GAME_EVENT events[MAX_EVENTS];
    int num_events = 0;
    VEC2 spawns[MAX_SPAWNS];
    int num_spawns = 0;
    int round_start_tick = 0;
    int game_over_tick = -1;   // -1 while the round runs
    char motd[sizeof(config.sv_motd)] = "";   // the text online clients were last sent
    // Finished rounds on this map, counted when the game-over pause ends. A console restart leaves
    // it alone; a map start sets it to zero.
    int rounds_played = 0;
    int warmup_end_tick = -1;   // the round proper starts then; -1 without warm-up
    bool rotation_pending = false;   // sv_map names the next map; the engine loads it between passes

    void find_spawns();
    void check_round_end();
    void new_round();
    VEC2 pick_spawn(int client_id) const;
    void spawn(int client_id);
    void kill(int client_id, int weapon, int respawn_ticks);
    void set_team(int client_id, int team);
    int active_players() const;
    void event(int type, const int *data, int size, unsigned mask);
    void sound(VEC2 pos, int sound_id, unsigned mask);
    void chat(int to, int team, int from, const char *text);
    void chat_to_team(int team, int from, const char *text);
    void broadcast(int to, const char *text);
    void send_tuning(int to);
};

static GAME_SERVER game;

// Bits 0 to 15, one per client id. More than sixteen slots would need a wider constant, or the
// clients above would miss every event.
static const unsigned ALL_CLIENTS = 0xffffu;

// ---- events and messages ----

void GAME_SERVER::event(int type, const int *data, int size, unsigned mask) {
    // When the queue is full, new events are dropped and those already queued stay. An empty mask
    // returns early so that an event nobody receives takes no slot.
    if (num_events >= MAX_EVENTS || !mask)
        return;
    GAME_EVENT *e = &events[num_events++];
    e->type = type;
    e->size = size;
    memcpy(e->data, data, sizeof(int) * (size_t)size);
    e->mask = mask;
}

// World positions travel as whole units with halves rounded away from zero, so x = 100.5 is sent
// as 101 and x = -100.5 as -101.
void GAME_SERVER::sound(VEC2 pos, int sound_id, unsigned mask) {
    int data[3] = {round_half_away(pos.x), round_half_away(pos.y), sound_id};
    event(OBJTYPE_SOUNDWORLD, data, 3, mask);
}

// Packs first and sends second, since server_send_msg takes no message and relies on what was just
// packed; nothing may be packed in between. A to of -1 addresses everyone, and a from of -1 marks
// a line from the server itself.
void GAME_SERVER::chat(int to, int team, int from, const char *text) {
    GAMEMSG_SV_CHAT msg = {team, from, text};
    if (protocol_pack_message(MSGTYPE_SV_CHAT, &msg, MSG_VITAL) == 0)
        server_send_msg(to);
}

// The sender is on the team too and so gets the line back. Spectators form a team of their own
// here, so their team chat stays among them.
void GAME_SERVER::chat_to_team(int team, int from, const char *text) {
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (players[i].in_game && players[i].team == team)
            chat(i, 1, from, text);
}

void GAME_SERVER::broadcast(int to, const char *text) {
    GAMEMSG_SV_BROADCAST msg = {text};
    if (protocol_pack_message(MSGTYPE_SV_BROADCAST, &msg, MSG_VITAL) == 0)
        server_send_msg(to);
}

void GAME_SERVER::send_tuning(int to) {
    if (tune_pack_message(&tuning, MSG_VITAL) == 0)
        server_send_msg(to);
}

// Announces a line to everyone. The format must hold one or two %s; with one, b is simply left
// unused.
static void server_chat(const char *format, const char *a, const char *b = "") {
    char line[256];
    sys_str_format(line, sizeof(line), format, a, b);
    game.chat(-1, 0, -1, line);
}

// ---- spawns and deaths ----

void GAME_SERVER::find_spawns() {
    // Starting from zero makes the scan repeatable for each map. Red and blue spawn tiles count
    // like neutral ones because everybody plays on one team. A point is the centre of its tile:
    // tile (3, 2) gives (112, 80). Without tiles the loop does not run, and points past MAX_SPAWNS
    // are ignored.
    num_spawns = 0;
    const TILE *tiles = collision_tiles();
    int width = collision_width(), height = collision_height();
    for (int y = 0; tiles && y < height; y++) {
        for (int x = 0; x < width && num_spawns < MAX_SPAWNS; x++) {
            int index = tiles[y * width + x].index;
            if (index == ENTITY_SPAWN || index == ENTITY_SPAWN_RED || index == ENTITY_SPAWN_BLUE)
                spawns[num_spawns++] = VEC2(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
        }
    }
    if (!num_spawns)
        sys_log("game", "the map has no spawn points; pibs start in its middle");
}

// The spawn point farthest from every living pib, so nobody spawns inside another.
VEC2 GAME_SERVER::pick_spawn(int client_id) const {
    // Half of a 32-unit tile times the map size is the middle: a map 100 tiles wide gives x =
    // 1600. Returning here also keeps the modulo below from dividing by zero.
    if (!num_spawns)
        return VEC2(collision_width() * 16.0f, collision_height() * 16.0f);
    int best = 0;
    float best_distance = -1.0f;
    // Shifts where the scan begins, which decides ties. With nobody else alive each point scores
    // 1e9 and the first one scanned wins, so the offset spreads spawns over the map. Client 2 at
    // tick 100 with five points starts at (14 + 100) % 5 = 4.
    int offset = (client_id * 7 + server.tick) % num_spawns;
    for (int n = 0; n < num_spawns; n++) {
        int s = (n + offset) % num_spawns;
        float nearest = 1e9f;
        for (int i = 0; i < MAX_CLIENTS; i++) {
            // The client's own entry must be skipped: spawn() has already marked it alive but not
            // yet placed it, so its position means nothing here.
            if (i == client_id || !players[i].character.alive)
                continue;
            float d = distance(spawns[s], players[i].character.core.pos);
            if (d < nearest)
                nearest = d;
        }
        // Strictly greater, so the first of several equal points is kept and the offset above has
        // its effect.
        if (nearest > best_distance) {
            best_distance = nearest;
            best = s;
        }
    }
    return spawns[best];
}

// Gives the client a fresh character. It does not enter it in world.cores; gameserver_tick does
// that for all living characters after its spawn loop and before the physics.
void GAME_SERVER::spawn(int client_id) {
    CHARACTER *c = &players[client_id].character;
    *c = CHARACTER();
    c->alive = true;
    c->core.world = &world;
    c->core.pos = pick_spawn(client_id);
    // The same rounding as after each move, so the first tick of a life starts from quantized
    // values like the later ones.
    pib_quantize(&c->core);
    c->health = 10;
    c->ammo = 10;
    int data[2] = {round_half_away(c->core.pos.x), round_half_away(c->core.pos.y)};
    event(OBJTYPE_SPAWN, data, 2, ALL_CLIENTS);
}

// Ends a life at most once: a client without a living character returns at the top, so a repeated
// request costs no second point and does not push the respawn back. respawn_ticks is the wait from
// now, and 0 allows a respawn at the next check.
void GAME_SERVER::kill(int client_id, int weapon, int respawn_ticks) {
    PLAYER *p = &players[client_id];
    if (!p->character.alive)
        return;
    VEC2 pos = p->character.core.pos;
    p->character.alive = false;
    // Cleared at once rather than at the next rebuild, so the world holds no pointer to a dead
    // character in the meantime.
    world.cores[client_id] = nullptr;
    p->respawn_tick = server.tick + respawn_ticks;
    int data[3] = {round_half_away(pos.x), round_half_away(pos.y), client_id};
    event(OBJTYPE_DEATH, data, 3, ALL_CLIENTS);
    sound(pos, SOUND_PLAYER_DIE, ALL_CLIENTS);
    // Deaths by the world or by the player's own request cost a point and are told to everyone.
    // The message carries the same id as killer and victim, because these deaths involve no other
    // player.
    if (weapon != KILL_GAME) {
        p->score--;
        GAMEMSG_SV_KILLMSG msg = {client_id, client_id, weapon, 0};
        if (protocol_pack_message(MSGTYPE_SV_KILLMSG, &msg, MSG_VITAL) == 0)
            server_send_msg(-1);
    }
}

// Places left for players once the spectator slots are taken off: 16 slots with 4 reserved leave
// 12.
static int max_active_players() { return server_max_players() - config.sv_spectator_slots; }

int GAME_SERVER::active_players() const {
    int count = 0;
    for (const PLAYER &p : players)
        if (p.in_game && p.team != TEAM_SPECTATORS)
            count++;
    return count;
}

// Moves a client between playing and watching. Any team other than spectators becomes red, so a
// request for blue by a player already on red changes nothing.
void GAME_SERVER::set_team(int client_id, int team) {
    PLAYER *p = &players[client_id];
    // Deathmatch has one team: every player is on red.
    team = team == TEAM_SPECTATORS ? TEAM_SPECTATORS : TEAM_RED;
    // Tested before anything else happens, so choosing the current team again costs neither a life
    // nor an announcement.
    if (!p->in_game || p->team == team)
        return;
    // The client is still a spectator here and not yet counted, hence >=. With a limit of 12,
    // twelve active players already refuse the thirteenth.
    if (team != TEAM_SPECTATORS && active_players() >= max_active_players()) {
        char text[128];
        sys_str_format(text, sizeof(text), "Only %d active players are allowed", max_active_players());
        broadcast(client_id, text);
        return;
    }
    // Takes the character away while the old team is still set. For a spectator or a dead player
    // this does nothing.
    kill(client_id, KILL_GAME, 0);
    p->team = team;
    // Replaces any wait still running, for example after a self-kill, because kill() sets the tick
    // just for a living character.
    p->respawn_tick = server.tick;
    server_chat(team == TEAM_SPECTATORS ? "'%s' joined the spectators" : "'%s' joined the game",
                server_client_name(client_id));
}

// Samples the four corners of a square around the centre, reaching a third of PIB_PHYS_SIZE each
// way. It is smaller than the full body, so brushing a death tile with the outer edge does not
// kill.
static bool touches_death(VEC2 pos) {
    const float r = PIB_PHYS_SIZE / 3.0f;
    const VEC2 corners[4] = {VEC2(pos.x - r, pos.y - r), VEC2(pos.x + r, pos.y - r), VEC2(pos.x - r, pos.y + r),
                             VEC2(pos.x + r, pos.y + r)};
    for (const VEC2 &c : corners)
        if (collision_flags_at(round_half_away(c.x), round_half_away(c.y)) & COLFLAG_DEATH)
            return true;
    return false;
}

// Catches characters that left the map where no death tile can stop them. The margin is 10 * 32 =
// 320 units, so on a map 50 tiles wide a character dies below x = -320 or above x = 1920.
static bool far_outside_map(VEC2 pos) {
    float margin = OUTSIDE_MAP_TILES * 32.0f;
    return pos.x < -margin || pos.y < -margin || pos.x > collision_width() * 32.0f + margin ||
           pos.y > collision_height() * 32.0f + margin;
}

// ---- hooks ----

void gameserver_map_start() {
    // Replacing the world also wipes its tuning, so the server's own copy is put back right after.
    // Looks are not touched: their announced flag keeps a client from being announced again when
    // it enters the next map.
    game.world = PIB_WORLD();
    game.world.tuning = game.tuning;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        game.players[i] = PLAYER();
        game.online[i] = false;
    }
    game.num_events = 0;
    game.round_start_tick = server.tick;
    game.game_over_tick = -1;
    game.rounds_played = 0;
    game.rotation_pending = false;
    // sv_warmup is in seconds. Zero or less gives -1, and the round counts from this tick.
    game.warmup_end_tick = config.sv_warmup > 0 ? server.tick + config.sv_warmup * SERVER_TICK_SPEED : -1;
    // Reads the collision tiles, so the new map's collision must be loaded before this hook is
    // called.
    game.find_spawns();
}

// The map after the current one in sv_maprotation (names separated by spaces); false when the
// list names no other map.
static bool next_rotation_map(char *next, int size) {
    // strtok writes terminators into its input, so it works on a copy and leaves the setting
    // intact.
    char list[sizeof(config.sv_maprotation)];
    sys_str_copy(list, config.sv_maprotation, sizeof(list));
    const char *first = nullptr, *after_current = nullptr;
    bool take_next = false;
    for (char *token = strtok(list, " \t"); token; token = strtok(nullptr, " \t")) {
        if (!first)
            first = token;
        if (take_next && !after_current)
            after_current = token;
        // Set after the test above, so it applies to the following token. With the list "a b c",
        // map b gives c, map c finds nothing after it and wraps to a, and a map missing from the
        // list also gives a. If a name appears twice, its first place counts.
        take_next = strcmp(token, server.map_name) == 0;
    }
    const char *pick = after_current ? after_current : first;
    if (!pick || strcmp(pick, server.map_name) == 0)
        return false;
    sys_str_copy(next, pick, size);
    return true;
}

// Puts everyone back to the start without a score penalty. In a tick it runs before the spawn
// loop, so the players are back within that same tick. rounds_played and the warm-up are left to
// the callers.
void GAME_SERVER::new_round() {
    for (int i = 0; i < MAX_CLIENTS; i++) {
        PLAYER *p = &players[i];
        if (!p->in_game)
            continue;
        kill(i, KILL_GAME, 0);
        p->score = 0;
        // Covers players who were already dead, whose longer wait kill() leaves unchanged.
        p->respawn_tick = server.tick;
    }
    round_start_tick = server.tick;
    game_over_tick = -1;
    rotation_pending = false;
}

// Steps through three states in this order: warm-up, game over, running round. The first two
// return early, so time and score limits are not looked at while they last.
void GAME_SERVER::check_round_end() {
    if (warmup_end_tick >= 0) {
        if (server.tick >= warmup_end_tick) {
            warmup_end_tick = -1;
            new_round();
        }
        return;
    }
    if (game_over_tick >= 0) {
        // Once a rotation has been requested the game stays over while sv_map and the loaded map
        // differ. A successful load ends the wait through gameserver_map_start, which clears the
        // flag.
        if (rotation_pending) {
            if (strcmp(config.sv_map, server.map_name) != 0)
                return;
            // The engine could not load it and put sv_map back: play on here.
            new_round();
            return;
        }
        if (server.tick < game_over_tick + GAME_OVER_TICKS)
            return;
        // Not reset when no other map is found or a load fails, so rotation is tried again at the
        // end of each later round.
        rounds_played++;
        char next[sizeof(config.sv_map)];
        // The engine moves everyone to the new map on its next pass.
        if (rounds_played >= config.sv_rounds_per_map && next_rotation_map(next, sizeof(next))) {
            sys_str_copy(config.sv_map, next, sizeof(config.sv_map));
            rotation_pending = true;
        } else {
            new_round();
        }
        return;
    }
    // The limit is in minutes: 10 at 50 ticks a second is 10 * 60 * 50 = 30000 ticks. A limit of 0
    // switches the check off, as it does for the score below.
    bool over = config.sv_timelimit > 0 &&
                server.tick - round_start_tick >= config.sv_timelimit * 60 * SERVER_TICK_SPEED;
    for (const PLAYER &p : players)
        if (config.sv_scorelimit > 0 && p.in_game && p.score >= config.sv_scorelimit)
            over = true;
    if (over)
        game_over_tick = server.tick;
}

void gameserver_client_enter(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return;
    PLAYER *p = &game.players[client_id];
    *p = PLAYER();
    p->in_game = true;
    game.online[client_id] = false;
    p->team = config.sv_tournament_mode ? TEAM_SPECTATORS : TEAM_RED;
    // The client is already in the game and on red, so it counts itself, hence > and not the >= of
    // set_team. With a limit of 12, the thirteenth makes 13 > 12 and becomes a spectator.
    if (p->team != TEAM_SPECTATORS && game.active_players() > max_active_players())
        p->team = TEAM_SPECTATORS;
    p->respawn_tick = server.tick;
    if (!game.looks[client_id].announced) {
        game.looks[client_id].announced = true;
        server_chat("'%s' entered and joined the game", server_client_name(client_id));
    }
}

static void send_motd(int client_id) {
    GAMEMSG_SV_MOTD msg = {config.sv_motd};
    if (protocol_pack_message(MSGTYPE_SV_MOTD, &msg, MSG_VITAL) == 0)
        server_send_msg(client_id);
}

// Called once the client can receive messages without a state reset wiping them. An empty text is
// skipped because a new arrival has no box to hide.
void gameserver_client_online(int client_id) {
    game.online[client_id] = true;
    if (config.sv_motd[0])
        send_motd(client_id);
}

// A new message of the day reaches everyone already online; an emptied one hides the box.
static void update_motd() {
    if (strcmp(game.motd, config.sv_motd) == 0)
        return;
    // Remembering the text before sending makes this happen once per change, although the check
    // runs every tick.
    sys_str_copy(game.motd, config.sv_motd, sizeof(game.motd));
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (game.online[i])
            send_motd(i);
}

// Removes the client without a death event or score change. The name must still be set in the
// engine during this call, because the leave message reads it.
void gameserver_client_drop(int client_id, const char *reason) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return;
    PLAYER *p = &game.players[client_id];
    if (p->character.alive) {
        p->character.alive = false;
        game.world.cores[client_id] = nullptr;
    }
    // Saved before the look is reset below, or the flag would already be false and the leave would
    // go untold.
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

// Stores the input for the next gameserver_tick and applies nothing itself. If several arrive
// between two ticks the last one counts, and if none arrives the stored one is used again. A null
// input means standing still.
void gameserver_client_input(int client_id, const OBJ_PLAYER_INPUT *input) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return;
    OBJ_PLAYER_INPUT *in = &game.players[client_id].input;
    *in = input ? *input : OBJ_PLAYER_INPUT();
    // Only out-of-range values change; whatever a real client sends passes as it is, so the
    // physics sees exactly what the client predicted with.
    in->direction = clamp(in->direction, -1, 1);
    in->jump_held = in->jump_held ? 1 : 0;
    in->hook_held = in->hook_held ? 1 : 0;
    // Keeps the counters in 0 to 63 by dropping the higher bits, so they wrap instead of sticking
    // at a limit: 64 becomes 0 and 70 becomes 6.
    in->fire_count &= 63;
    in->next_weapon_count &= 63;
    in->prev_weapon_count &= 63;
    in->weapon_request = clamp(in->weapon_request, 0, NUM_WEAPONS);
    in->player_state = clamp(in->player_state, 0, 4);
}

void gameserver_dummy_input(int client_id, OBJ_PLAYER_INPUT *input) {
    // A cheap deterministic walk: a new plan every second, some jumps, now and then a hook.
    unsigned seed = (unsigned)client_id * 2654435761u + (unsigned)(server.tick / 50) * 40503u;
    // Shifts and multiplication spread the id and the plan number over all bits, so the small
    // remainders below differ between neighbouring ids. Unsigned overflow wraps by definition and
    // gives the same result everywhere.
    seed ^= seed >> 13;
    seed *= 0x5bd1e995u;
    seed ^= seed >> 15;
    // Position within the current plan. Tick 125 is plan 2, phase 25; the seed stays the same
    // through phases 0 to 49.
    int phase = server.tick % 50;
    *input = OBJ_PLAYER_INPUT();
    input->direction = (int)(seed % 3) - 1;
    // Each bit group makes its own choice: about one plan in four jumps in phases 0 to 5, and
    // about one in six in phases 20 to 23. The hook below is held from phase 10 to 39 in about one
    // plan in three.
    input->jump_held = ((seed >> 4) % 4 == 0 && phase < 6) || ((seed >> 6) % 6 == 0 && phase >= 20 && phase < 24);
    input->hook_held = (seed >> 8) % 3 == 0 && phase >= 10 && phase < 40;
    input->aim_x = input->direction ? input->direction * 100 : 60;
    input->aim_y = -100;
    input->player_state = PLAYERSTATE_PLAYING;
}

// Advances the game by one step, and the order matters: round state, spawns, the rebuilt core
// table, physics, sounds, then deaths. Moving the spawns behind the table would leave new
// characters out of the physics for a tick.
void gameserver_tick() {
    GAME_SERVER &g = game;
    // Copied each tick, so a tune command takes effect for all characters together at the start of
    // a tick.
    g.world.tuning = g.tuning;
    update_motd();
    g.check_round_end();
    bool game_over = g.game_over_tick >= 0;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        PLAYER *p = &g.players[i];
        if (game_over)
            p->input = OBJ_PLAYER_INPUT();   // the scoreboard is up; nobody moves or respawns
        else if (p->in_game && p->team != TEAM_SPECTATORS && !p->character.alive && server.tick >= p->respawn_tick)
            g.spawn(i);
    }
    // Rebuilt from the alive flags after spawning. A null entry marks a slot without a character,
    // and the loops below skip it.
    for (int i = 0; i < MAX_CLIENTS; i++)
        g.world.cores[i] = g.players[i].character.alive ? &g.players[i].character.core : nullptr;

    // The order is the client's prediction order: every tick first, then every move.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (!g.world.cores[i])
            continue;
        g.world.cores[i]->input = g.players[i].input;
        pib_tick(g.world.cores[i], true);
    }
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (!g.world.cores[i])
            continue;
        pib_move(g.world.cores[i]);
        // Rounded straight after its own move, so when later characters move, the earlier ones
        // already hold their final values for this tick.
        pib_quantize(g.world.cores[i]);
    }

    for (int i = 0; i < MAX_CLIENTS; i++) {
        PIB_CORE *core = g.world.cores[i];
        if (!core)
            continue;
        // The owner predicts these sounds itself; everyone else hears them from here.
        unsigned others = ALL_CLIENTS & ~(1u << i);
        // The mask leaves out the owner's bit: for client 2 it is 0xfffb.
        if (core->tick_events & PIB_EVENT_GROUND_JUMP)
            g.sound(core->pos, SOUND_PLAYER_JUMP, others);
        if (core->tick_events & PIB_EVENT_HOOK_ATTACH_GROUND)
            g.sound(core->pos, SOUND_HOOK_ATTACH_GROUND, others);
        if (core->tick_events & PIB_EVENT_HOOK_HIT_NOHOOK)
            g.sound(core->pos, SOUND_HOOK_NOATTACH, others);
        // Unlike the three sounds above, this one goes to the owner as well.
        if (core->tick_events & PIB_EVENT_HOOK_ATTACH_PLAYER)
            g.sound(core->pos, SOUND_HOOK_ATTACH_PLAYER, ALL_CLIENTS);
    }
    // Deaths wait until all moves are done, so whether one character dies cannot change how
    // another moved in this tick.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        CHARACTER *c = &g.players[i].character;
        if (c->alive && (touches_death(c->core.pos) || far_outside_map(c->core.pos)))
            g.kill(i, KILL_WORLD, RESPAWN_TICKS);
    }
}

// Fills the snapshot for one client. Each new item may come back null, and then just that item is
// left out. All clients see the same players; the local flag and the event mask are what differ.
void gameserver_snap(int client_id) {
    GAME_SERVER &g = game;
    OBJ_GAME *game_item = (OBJ_GAME *)server_snap_new_item(OBJTYPE_GAME, 0, sizeof(OBJ_GAME));
    if (game_item) {
        game_item->round_start_tick = g.round_start_tick;
        game_item->game_over = g.game_over_tick >= 0;
        // Ticks left, not the end tick: an end at 1500 seen at tick 1200 is sent as 300. Zero
        // means no warm-up.
        game_item->warmup = g.warmup_end_tick >= 0 ? g.warmup_end_tick - server.tick : 0;
        game_item->score_limit = config.sv_scorelimit;
        game_item->time_limit = config.sv_timelimit;
    }
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const PLAYER *p = &g.players[i];
        if (!p->in_game)
            continue;
        OBJ_CLIENT_INFO *info = (OBJ_CLIENT_INFO *)server_snap_new_item(OBJTYPE_CLIENT_INFO, i, sizeof(OBJ_CLIENT_INFO));
        if (info) {
            protocol_str_to_ints(info->name, 6, server_client_name(i));
            protocol_str_to_ints(info->skin, 6, g.looks[i].skin);
            info->use_custom_color = g.looks[i].use_custom_color;
            info->color_body = g.looks[i].color_body;
            info->color_feet = g.looks[i].color_feet;
        }
        OBJ_PLAYER_INFO *pinfo = (OBJ_PLAYER_INFO *)server_snap_new_item(OBJTYPE_PLAYER_INFO, i, sizeof(OBJ_PLAYER_INFO));
        if (pinfo) {
            pinfo->local = i == client_id;
            pinfo->cid = i;
            pinfo->team = p->team;
            pinfo->score = p->score;
            pinfo->latency = server_client_latency(i);
        }
        // Dead players and spectators still appear with name and score, but have no character
        // item.
        if (!p->character.alive)
            continue;
        OBJ_CHARACTER *ch = (OBJ_CHARACTER *)server_snap_new_item(OBJTYPE_CHARACTER, i, sizeof(OBJ_CHARACTER));
        if (!ch)
            continue;
        pib_to_net(&p->character.core, &ch->core);
        ch->core.tick = server.tick;
        // The input may hold states up to 4, while the character item carries at most 3, so 4 is
        // sent as 3.
        ch->player_state = clamp(p->input.player_state, 0, 3);
        ch->health = p->character.health;
        ch->armor = p->character.armor;
        ch->ammocount = p->character.ammo;
        ch->weapon = p->character.weapon;
        ch->emote = p->character.emote;
        ch->attacktick = p->character.attack_tick;
    }
    // The index in the queue serves as the item id, so an event has the same id for each client
    // that receives it and skipped events leave gaps.
    for (int e = 0; e < g.num_events; e++) {
        const GAME_EVENT *ev = &g.events[e];
        if (!(ev->mask & (1u << client_id)))
            continue;
        int *data = (int *)server_snap_new_item(ev->type, e, ev->size * 4);
        if (data)
            memcpy(data, ev->data, sizeof(int) * (size_t)ev->size);
    }
}

// Must run after the snapshots of all clients, not after each one, or the later clients would miss
// the events. If several ticks pass between snapshots, their events gather in the queue.
void gameserver_snap_done() { game.num_events = 0; }

// ---- messages from clients ----

static void apply_look(int client_id, const GAMEMSG_CL_STARTINFO *msg) {
    PLAYER_LOOK *look = &game.looks[client_id];
    // Copied first because the sanitizing works in place; the stored copy is what the snapshots
    // send.
    sys_str_copy(look->skin, msg->skin, sizeof(look->skin));
    sys_str_sanitize_strong(look->skin);
    look->use_custom_color = msg->use_custom_color;
    look->color_body = msg->color_body;
    look->color_feet = msg->color_feet;
}

static void on_say(int client_id, const GAMEMSG_CL_SAY *msg) {
    PLAYER *p = &game.players[client_id];
    if (config.sv_spamprotection && server.tick - p->last_chat_tick < CHAT_INTERVAL_TICKS)
        return;
    char text[MAX_CHAT_LENGTH + 1];
    sys_str_copy(text, msg->message, sizeof(text));
    // One chat line stays one line, in the log and on the screens (the reader keeps CR, LF, tab).
    for (char *c = text; *c; c++)
        if (*c == '\r' || *c == '\n' || *c == '\t')
            *c = ' ';
    // Used just to find out whether anything but spaces is left. The text itself is sent with its
    // leading spaces.
    const char *start = text;
    while (*start == ' ')
        start++;
    if (!*start)
        return;
    // Set after the blank check, so an empty line does not use up the interval.
    p->last_chat_tick = server.tick;
    // The log shows the team number for team chat and -2 for public chat.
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
    // Copied because the call below replaces the name, and the announcement needs both.
    char old_name[SERVER_MAX_NAME];
    sys_str_copy(old_name, server_client_name(client_id), sizeof(old_name));
    char wanted[256];
    sys_str_copy(wanted, msg->name, sizeof(wanted));
    if (config.sv_spamprotection && server.tick - p->last_name_change_tick < NAME_CHANGE_INTERVAL_TICKS)
        return;
    server_set_client_name(client_id, wanted);
    // Compares what the engine now holds rather than the requested text, so a request that leaves
    // the name as it was is not announced and does not start the interval.
    if (strcmp(old_name, server_client_name(client_id)) != 0) {
        p->last_name_change_tick = server.tick;
        server_chat("'%s' changed name to '%s'", old_name, server_client_name(client_id));
    }
}

// Handles one message from a client. Returns -1 if it cannot be read or the client may not send it
// yet, otherwise 0, even when spam protection ignored it.
int gameserver_message(int client_id, int msg_id) {
    if (!idx_ok(client_id, MAX_CLIENTS))
        return -1;
    const void *record = protocol_read_message(msg_id);
    if (!record) {
        if (config.debug)
            sys_log("game", "dropped weird message '%s' (%d), failed on '%s'", protocol_message_name(msg_id), msg_id,
                    protocol_read_failure());
        return -1;
    }
    PLAYER *p = &game.players[client_id];
    // Start info gets a switch of its own because it is accepted before the client is in the game;
    // everything in the second switch requires that.
    switch (msg_id) {
    case MSGTYPE_CL_STARTINFO: {
        const GAMEMSG_CL_STARTINFO *msg = (const GAMEMSG_CL_STARTINFO *)record;
        apply_look(client_id, msg);
        char name[256];
        sys_str_copy(name, msg->name, sizeof(name));
        server_set_client_name(client_id, name);
        // The client keeps tuning and vote options from its last server: both are always sent.
        game.send_tuning(client_id);
        if (protocol_pack_message(MSGTYPE_SV_VOTE_CLEAROPTIONS, nullptr, MSG_VITAL) == 0)
            server_send_msg(client_id);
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
        if (config.sv_spamprotection && server.tick - p->last_team_change_tick < TEAM_CHANGE_INTERVAL_TICKS)
            break;
        // Remembered to tell whether set_team really changed something. A refused or pointless
        // request does not start the interval.
        int team = p->team;
        game.set_team(client_id, ((const GAMEMSG_CL_SETTEAM *)record)->team);
        if (p->team != team)
            p->last_team_change_tick = server.tick;
        break;
    }
    case MSGTYPE_CL_KILL:
        game.kill(client_id, KILL_SELF, SELF_KILL_RESPAWN_TICKS);
        break;
    case MSGTYPE_CL_EMOTICON: {
        if (config.sv_spamprotection && server.tick - p->last_emoticon_tick < EMOTICON_INTERVAL_TICKS)
            break;
        p->last_emoticon_tick = server.tick;
        GAMEMSG_SV_EMOTICON msg = {client_id, ((const GAMEMSG_CL_EMOTICON *)record)->emoticon};
        if (protocol_pack_message(MSGTYPE_SV_EMOTICON, &msg, MSG_VITAL) == 0)
            server_send_msg(-1);
        break;
    }
    case MSGTYPE_CL_CALLVOTE:
        game.chat(client_id, 0, -1, "Voting is not available on this server");
        break;
    default:
        break;   // cl_vote without a running vote, and server messages sent the wrong way
    }
    return 0;
}

// ---- queries ----

int gameserver_client_score(int client_id) { return idx_ok(client_id, MAX_CLIENTS) ? game.players[client_id].score : 0; }

// Progress of the leader towards the score limit in percent, or -1 without a limit. A best score
// of 7 out of 20 gives 35; if all scores are negative the result is 0.
int gameserver_progression() {
    if (config.sv_scorelimit <= 0)
        return -1;
    int best = 0;
    for (const PLAYER &p : game.players)
        if (p.in_game && p.score > best)
            best = p.score;
    return clamp(best * 100 / config.sv_scorelimit, 0, 100);
}

static bool standard_gametype() {
    return strcmp(config.sv_gametype, "dm") == 0 || strcmp(config.sv_gametype, "tdm") == 0 ||
           strcmp(config.sv_gametype, "ctf") == 0;
}

const char *gameserver_gametype() {
    // Team rules are not in yet: every standard type plays deathmatch and says so.
    return standard_gametype() ? "DM" : config.sv_gametype;
}

const TUNE_SET *gameserver_tuning() { return &game.tuning; }

// Points into the live game state, which each tick changes and a respawn overwrites, so callers
// should fetch it again rather than keep it.
const PIB_CORE *gameserver_character_core(int client_id) {
    if (!idx_ok(client_id, MAX_CLIENTS) || !game.players[client_id].character.alive)
        return nullptr;
    return &game.players[client_id].character.core;
}

// A client that is not in the game, or an id out of range, counts as a spectator.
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
    if (!idx_ok(client_id, MAX_CLIENTS) || !game.players[client_id].in_game || team < TEAM_SPECTATORS || team > TEAM_BLUE) {
        console_print("invalid client id or team");
        return;
    }
    game.set_team(client_id, team);
}

// Without an argument, or with zero or less, the round restarts now. Otherwise a warm-up of 1 to
// 3600 seconds begins, and check_round_end starts the round when it ends; 5000 becomes 3600.
static void con_restart(const CONSOLE_RESULT *result, void *user) {
    int seconds = console_arg_count(result) > 0 ? console_arg_int(result, 0) : 0;
    if (seconds > 0) {
        game.warmup_end_tick = server.tick + clamp(seconds, 1, 3600) * SERVER_TICK_SPEED;
        // Ends a running game-over pause, so players can move during the warm-up.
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
    // Reads the value back so that the console shows what was stored, not what was typed.
    float value = 0.0f;
    tune_load_named(&game.tuning, name, &value);
    console_print("%s changed to %.2f", name, value);
    // Every client needs the new values, because it predicts movement with its own copy of the
    // tuning.
    game.send_tuning(-1);
}

// Allowed in the standard game types too, unlike con_tune, since the default is exactly what they
// require.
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

// The second column describes the arguments the handlers read: i an integer, f a float, s a word,
// r the rest of the line, and ? before an optional one. The table is static and not const because
// the console is given a plain pointer to each entry.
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
}
