// Inside the server's game: the records gameworld.cpp (players, rules, teams, flags),
// weapons.cpp (characters' weapons, damage, projectiles, lasers, pickups) and votes.cpp share.
//
// One world record, one tick: everything that happens is applied to it in a fixed order and
// everything seen once (events, sounds) is queued with the set of clients that receive it.
// Limits: fixed pools (projectiles, laser segments, pickups); a full pool drops the newcomer.
#pragma once
#include "engine/config.h"
#include "game/gamecore.h"
#include "game/protocol.h"
#include "engine/server/server.h"
#include "game/server/gameserver_config.h"

enum {
    MAX_EVENTS = 256,
    MAX_SPAWNS = 256,
    MAX_PROJECTILES = 256,
    MAX_LASERS = 64,            // beams still bouncing
    MAX_LASER_SEGMENTS = 128,   // segments still fading on the clients
    MAX_PICKUPS = 256,
    MAX_VOTE_OPTIONS = 128,
    MAX_VOTE_OPTION_LENGTH = 128,
    // sv_killmsg weapons below zero: the world, a self-kill, the game.
    KILL_WORLD = -1,
    KILL_SELF = -2,
    KILL_GAME = -3,
};

struct WEAPON_SLOT {
    bool got = false;
    int ammo = 0;           // -1: unlimited
    int regen_start = -1;   // tick the next regenerated shot started, -1 idle
};

struct CHARACTER {
    bool alive = false;
    PIB_CORE core;
    int health = 0;
    int armor = 0;
    WEAPON_SLOT weapons[NUM_WEAPONS];
    int weapon = WEAPON_GUN;
    int last_weapon = WEAPON_HAMMER;
    int queued_weapon = -1;
    int reload_ticks = 0;
    int attack_tick = 0;
    int emote = EMOTE_NORMAL;
    int emote_stop_tick = -1;
    OBJ_PLAYER_INPUT last_input = {};   // the counters of the tick before, for presses
    int ninja_start_tick = -1;
    int ninja_move_ticks = 0;
    VEC2 ninja_dir;
    float ninja_old_speed = 0.0f;
    unsigned ninja_hits = 0;
    int damage_tick = -1;   // when damage stars were last sent, to fan the next ones out
    int damage_count = 0;
};

struct PLAYER_LOOK {
    char skin[SERVER_MAX_NAME] = "default";
    int use_custom_color = 0;
    int color_body = 0;
    int color_feet = 0;
    bool announced = false;   // the join was told; the leave will be
};

struct PLAYER {
    bool in_game = false;
    int team = TEAM_RED;
    int score = 0;
    int respawn_tick = 0;
    int last_chat_tick = -1000000;
    int last_emoticon_tick = -1000000;
    int last_name_change_tick = -1000000;
    int last_team_change_tick = -1000000;
    int last_vote_call_tick = -1000000;
    int vote = 0;   // 1 yes, -1 no, 0 not voted in the running vote
    VEC2 view;      // what the client's camera looks at: its pib, or a spectator's free camera
    OBJ_PLAYER_INPUT input = {};
    CHARACTER character;
};

struct GAME_EVENT {
    int type;
    int size;
    int data[3];
    unsigned mask;   // receiving client ids
};

struct PROJECTILE {
    bool active = false;
    int id = 0;
    int owner = -1;
    int type = WEAPON_GUN;
    VEC2 start, dir;   // exactly what the snapshot carries: whole units and hundredths
    int start_tick = 0;
    int lifetime_ticks = 0;
    int damage = 0;
    bool explosive = false;
};

struct LASER {
    bool active = false;
    int owner = -1;
    VEC2 pos, dir;
    float energy = 0.0f;
    int bounces = 0;
    int eval_tick = 0;
};

struct LASER_SEGMENT {
    bool active = false;
    int id = 0;
    VEC2 from, to;
    int start_tick = 0;
};

struct PICKUP {
    int type = PICKUP_HEALTH;
    int subtype = 0;
    VEC2 pos;
    int spawn_tick = -1;   // respawning until then; -1 present
};

struct FLAG {
    VEC2 stand, pos, vel;
    int carrier = -1;
    bool at_stand = true;
    int drop_tick = 0;
    int grab_tick = 0;
};

struct VOTE {
    bool running = false;
    int close_tick = 0;
    char description[MAX_VOTE_OPTION_LENGTH + 32] = "";
    char command[MAX_VOTE_OPTION_LENGTH + 1] = "";
    int kind = 0;          // what passing does
    int target = -1;       // client id of a kick vote; value of a limit vote
    int total = 0;         // clients allowed to vote when it started
    unsigned voters = 0;   // those clients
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
    VEC2 spawns[3][MAX_SPAWNS];   // any team, red, blue
    int num_spawns[3] = {};
    int round_start_tick = 0;
    int game_over_tick = -1;   // -1 while the round runs
    bool sudden_death = false;
    int team_scores[2] = {};
    char motd[sizeof(gameserver_config.sv_motd)] = "";   // the text online clients were last sent
    int rounds_played = 0;
    int warmup_end_tick = -1;         // the round proper starts then; -1 without warm-up
    bool rotation_pending = false;    // sv_map names the next map; the engine loads it between passes
    char rotation_target[128] = "";   // the rotation's pick, so a map that fails is passed over
    int unbalanced_since = -1;        // tick the teams became uneven by two or more, -1 even

    PROJECTILE projectiles[MAX_PROJECTILES];
    LASER lasers[MAX_LASERS];
    LASER_SEGMENT segments[MAX_LASER_SEGMENTS];
    int next_item_id = 0;   // projectile and segment ids, unique for their lifetime
    PICKUP pickups[MAX_PICKUPS];
    int num_pickups = 0;
    FLAG flags[2];
    bool have_flags = false;

    char vote_options[MAX_VOTE_OPTIONS][MAX_VOTE_OPTION_LENGTH + 1];
    int num_vote_options = 0;
    VOTE vote;

    // gameworld.cpp
    void find_entities();
    void check_round_end();
    void log_scores() const;
    void new_round();
    VEC2 pick_spawn(int client_id) const;
    void spawn(int client_id);
    void kill(int client_id, int killer, int weapon, int respawn_ticks);
    void set_team(int client_id, int team, bool forced);
    int active_players() const;
    int team_size(int team) const;
    bool is_team_game() const;
    bool is_flag_game() const;
    void event(int type, const int *data, int size, unsigned mask);
    void sound(VEC2 pos, int sound_id, unsigned mask);
    void sound_global(int sound_id, int to);
    void chat(int to, int team, int from, const char *text);
    void chat_to_team(int team, int from, const char *text);
    void broadcast(int to, const char *text);
    void send_tuning(int to);
    void tick_flags();
    void balance_teams();

    bool view_clipping = true;
    // Whether something at pos is near enough to the client's view to be in its snapshot.
    bool in_view(int client_id, VEC2 pos) const;

    // weapons.cpp
    void give_spawn_weapons(CHARACTER *c);
    void character_tick(int client_id);        // before the physics: weapons, ninja
    void character_post_tick(int client_id);   // after it: pickups
    bool take_damage(int client_id, VEC2 force, int damage, int from, int weapon);
    void explosion(VEC2 pos, int owner, int weapon, bool no_damage);
    void fire_projectile(int owner, int type, VEC2 pos, VEC2 dir, int lifetime_ticks, int damage,
                         bool explosive);
    void fire_laser(int owner, VEC2 pos, VEC2 dir);
    void tick_projectiles();
    void tick_lasers();
    void tick_pickups();
    void clear_world_items();
    void snap_world_items(int client_id);
    int closest_character(VEC2 pos, float radius, int not_this) const;
    // The character nearest to pos0 whose body the segment passes within `radius` of; -1 none.
    int intersect_character(VEC2 pos0, VEC2 pos1, float radius, VEC2 *at, int not_this) const;

    // votes.cpp
    void send_vote_options(int to);
    void vote_tick();
    void vote_client_drop(int client_id);
    void send_vote_state(int to);
    void on_callvote(int client_id, const char *type, const char *value);
    void on_vote(int client_id, int vote);
};

extern GAME_SERVER game;

void votes_register_commands();

static const unsigned ALL_CLIENTS = 0xffffu;

inline int ms_to_ticks(int ms) { return ms * SERVER_TICK_SPEED / 1000; }
