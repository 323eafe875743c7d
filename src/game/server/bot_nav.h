// The bots' map knowledge: where a pib can stand and which inputs take it from one standing
// place to another, found by running the shared physics (pib_tick, pib_move) over the map.
//
// The one design idea: an edge is a recorded input program (walk, jump, air jump, hook swing),
// simulated from rest on its start tile, so a bot that replays it from rest there lands where
// the simulation did: the graph holds only what the physics allows, never a guess. A program
// that touches a death tile or leaves the map is no edge; a hook counts only when it grabs.
// Limits: one standing place per tile; at most NAV_MAX_NODES places (each with at most one edge
// per program tried, so under 30 MB) and NAV_MAX_SIM_TICKS simulated ticks (about 2 s) per map;
// beyond either the map gets no graph and bots steer without one. The bundled maps take under
// 0.3 s and 150 kB. Built on the main thread at map start; read-only afterwards.
#pragma once
#include <vector>

#include "game/gamecore.h"

enum {
    NAV_MAX_NODES = 16384,
    NAV_MAX_SIM_TICKS = 6000000,
    NAV_MAX_PROGRAM_TICKS = 120,
};

enum { NAV_WALK = 0, NAV_FALL, NAV_JUMP, NAV_AIR_JUMP, NAV_HOOK };

// The inputs of one edge, tick by tick from 0.
struct NAV_PROGRAM {
    signed char direction = 0;   // held from dir_from to dir_until (exclusive), 0 otherwise
    unsigned char dir_from = 0, dir_until = 255;
    bool jump = false;                 // ground jump at tick 0
    unsigned char air_jump_tick = 0;   // 0 none
    unsigned char hook_from = 0;       // the tick the hook is fired, aimed at hook_x, hook_y
    unsigned char hook_ticks = 0;      // how long it is held; 0 no hook
    signed char hook_x = 0, hook_y = 0;
};

struct NAV_EDGE {
    int from, to;
    int ticks;   // until landing, in the simulation
    int kind;
    NAV_PROGRAM program;
};

struct NAV_NODE {
    int tx, ty;   // tile
    VEC2 pos;     // where a pib comes to rest on it
    int first_edge = 0, num_edges = 0;
};

struct NAV_GRAPH {
    int width = 0, height = 0;
    bool built = false;   // false: no graph (too large, or no map); steer without one
    std::vector<NAV_NODE> nodes;
    std::vector<NAV_EDGE> edges;
    std::vector<int> node_at;   // per tile, -1 where nobody stands
    long long sim_ticks = 0;    // what building cost
};

// Builds the graph of the current collision map with the given tuning; false (and an empty
// graph, logged) when the map is beyond the limits above.
bool nav_build(NAV_GRAPH *graph, const TUNE_SET *tuning);
// The input of `program` at `tick` (aim only where the hook needs it; the rest is left alone).
void nav_program_input(const NAV_PROGRAM *program, int tick, OBJ_PLAYER_INPUT *input);
// The node a pib at pos stands on or would fall to first (within a few tiles), else the
// nearest node within `radius` tiles; -1 none.
int nav_nearest_node(const NAV_GRAPH *graph, VEC2 pos, int radius = 6);
// The same ground probe as the physics.
bool nav_grounded(VEC2 pos);
// True when the segment crosses no solid tile (walks tile by tile, not unit by unit).
bool nav_ray_clear(VEC2 from, VEC2 to);
// Touching death the way the world kills: the inner box of the pib.
bool nav_touches_death(VEC2 pos);

// Cheapest ticks from `from` to every node (-1 unreachable) and the edge that led there.
struct NAV_PATHS {
    std::vector<int> cost;
    std::vector<int> via;   // edge index, -1 at the start and where unreachable
};
void nav_search(const NAV_GRAPH *graph, int from, NAV_PATHS *paths);
// The edges from the search's start to `to`, first edge first; empty when unreachable.
int nav_path(const NAV_GRAPH *graph, const NAV_PATHS *paths, int to, int *edges, int max_edges);
