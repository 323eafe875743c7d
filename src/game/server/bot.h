// Fighting bots: server-side players that make, every tick, exactly the input a client could
// send (direction, jump, hook and its aim, fire, weapon request) and hand it to the world through
// the same path as a client's, so the rules never tell them apart.
//
// The one design idea: moving is replaying the navigation graph's simulated input programs from
// rest (bot_nav.h), so a bot goes only where the physics has shown a pib can go; fighting is a
// ray through the collision map for sight and a solved projectile path for lead, slowed down by
// the skill's reaction time, aim error and turn speed. Goals (enemies, items a bot needs, flags)
// are weighed by path cost from one search. Randomness is seeded per slot and map: a match on a
// fake clock plays the same every time.
// Limits: 16 bots at most (one per client slot); targets and goals are chosen every other tick
// and paths at most every 10 ticks; a map without a graph gets simple steering.
#pragma once
#include "game/protocol.h"
#include "game/server/bot_nav.h"

enum { BOT_SKILL_EASY = 0, BOT_SKILL_NORMAL, BOT_SKILL_HARD, BOT_MAX = 15 };

// What a bot has done, for tests and the benchmark.
struct BOT_STATS {
    int path_tiles = 0;   // tiles covered by the graph edges it completed
    int hooks = 0;        // hook launches
    int shots = 0;
    int replans_stuck = 0;
};

void bots_map_start();   // the world's map changed: a new graph
// A bot's slot enters the game: its name, look and a fresh brain.
void bot_enter(int client_id);
void bot_drop(int client_id);
void bot_input(int client_id, OBJ_PLAYER_INPUT *input);
const char *bot_name(int index);   // one of our list, by index modulo its length

const BOT_STATS *bot_stats(int client_id);   // null for a slot without a bot
const NAV_GRAPH *bots_graph();

// The direction to fire a projectile weapon from `from` so that it meets a target at `target`
// moving `target_vel` units per tick; false when it cannot within the projectile's lifetime.
bool bot_lead(VEC2 from, VEC2 target, VEC2 target_vel, int weapon, const TUNE_SET *tuning, VEC2 *dir);
