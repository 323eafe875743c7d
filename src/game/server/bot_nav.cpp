/*
 * Builds a graph of standing places joined by input programs and finds the cheapest routes through
 * it. nav_build drops a simulated body on each candidate tile to find its resting spot, plays a
 * table of programs from each spot with the movement code, and keeps those that land on another
 * place as edges. nav_search then prices the places that can be reached from one start, and
 * nav_path reads a route back out of that result, so the two must run in this order on the same
 * graph. The probes for ground, death tiles and sight read the collision map directly.
 */
#include "game/server/bot_nav.h"

#include <cmath>
#include <queue>

#include "base/system.h"
#include "game/collision.h"
#include "game/gamecore.h"

// What a bot spends coming to rest before it replays a program.
static const int SETTLE_TICKS = 6;
static const int SETTLE_MAX_TICKS = 30;
static const float MAP_MARGIN = 64.0f;

// Solid ground 5 units below either lower corner is enough, so a body hanging over a ledge still
// counts as standing.
bool nav_grounded(VEC2 pos) {
    const float half = PIB_PHYS_SIZE * 0.5f;
    return collision_solid_at(pos.x + half, pos.y + half + 5.0f) ||
           collision_solid_at(pos.x - half, pos.y + half + 5.0f);
}

bool nav_touches_death(VEC2 pos) {
    // The probes lie inside the body's outline, a third of its size from the centre, so touching a
    // death tile with the outer rim does not count.
    const float r = PIB_PHYS_SIZE / 3.0f;
    const VEC2 corners[4] = {VEC2(pos.x - r, pos.y - r), VEC2(pos.x + r, pos.y - r),
                             VEC2(pos.x - r, pos.y + r), VEC2(pos.x + r, pos.y + r)};
    for (const VEC2 &c : corners)
        if (collision_flags_at(round_half_away(c.x), round_half_away(c.y)) & COLFLAG_DEATH)
            return true;
    return false;
}

static bool outside_map(VEC2 pos) {
    return pos.x < -MAP_MARGIN || pos.y < -MAP_MARGIN || pos.x > collision_width() * 32.0f + MAP_MARGIN ||
           pos.y > collision_height() * 32.0f + MAP_MARGIN;
}

bool nav_ray_clear(VEC2 from, VEC2 to) {
    // Grid traversal: every tile the segment enters, in order.
    int tx = (int)floorf(from.x / 32.0f), ty = (int)floorf(from.y / 32.0f);
    int ex = (int)floorf(to.x / 32.0f), ey = (int)floorf(to.y / 32.0f);
    VEC2 d = to - from;
    int sx = d.x > 0.0f ? 1 : -1, sy = d.y > 0.0f ? 1 : -1;
    // next_x and next_y are the fractions of the segment where it crosses the next column and row
    // border. From x 16 to 80 the first crossing is at (32 - 16) / 64 = 0.25 and the next one 32 /
    // 64 = 0.5 later. An axis without movement gets 2, which is past the end.
    float next_x = d.x != 0.0f ? ((float)(tx + (sx > 0 ? 1 : 0)) * 32.0f - from.x) / d.x : 2.0f;
    float next_y = d.y != 0.0f ? ((float)(ty + (sy > 0 ? 1 : 0)) * 32.0f - from.y) / d.y : 2.0f;
    float step_x = d.x != 0.0f ? 32.0f / fabsf(d.x) : 2.0f, step_y = d.y != 0.0f ? 32.0f / fabsf(d.y) : 2.0f;
    // One round per border crossed, one for the first tile and one spare. The bound ends the walk
    // if rounding carries it past the end tile; the ray then counts as clear.
    int budget = abs(ex - tx) + abs(ey - ty) + 2;
    for (int n = 0; n < budget; n++) {
        if (collision_flags_at(tx * 32 + 16, ty * 32 + 16) & COLFLAG_SOLID)
            return false;
        if (tx == ex && ty == ey)
            return true;
        if (next_x < next_y) {
            tx += sx;
            next_x += step_x;
        } else {
            ty += sy;
            next_y += step_y;
        }
    }
    return true;
}

// Simulation and live replay both come through here, so a program means the same input in each.
// Jump is down for single ticks, and 0 in air_jump_tick or hook_ticks means none. The aim is
// written on the launch tick alone; otherwise the caller's stays.
void nav_program_input(const NAV_PROGRAM *p, int tick, OBJ_PLAYER_INPUT *input) {
    input->direction = tick >= p->dir_from && tick < p->dir_until ? p->direction : 0;
    input->jump_held = (p->jump && tick == 0) || (p->air_jump_tick && tick == p->air_jump_tick);
    input->hook_held = tick >= p->hook_from && tick < p->hook_from + p->hook_ticks;
    if (tick == p->hook_from && p->hook_ticks) {
        input->aim_x = p->hook_x;
        input->aim_y = p->hook_y;
    }
}

// The programs tried from every standing place, for one side (direction +1; mirrored for -1).
static std::vector<NAV_PROGRAM> program_table() {
    // Thirty programs, so sixty simulations per place with both sides; each new row adds two more
    // per place and uses up the budget in nav_build sooner. Times are stored as unsigned char and
    // cannot exceed 255.
    std::vector<NAV_PROGRAM> table;
    auto add = [&](int dir_from, int dir_until, bool jump, int air_jump, int hook_ticks, float hook_angle,
                   int hook_from = 0) {
        NAV_PROGRAM p;
        p.direction = 1;
        p.dir_from = (unsigned char)dir_from;
        p.dir_until = (unsigned char)dir_until;
        p.jump = jump;
        p.air_jump_tick = (unsigned char)air_jump;
        p.hook_ticks = (unsigned char)hook_ticks;
        p.hook_from = (unsigned char)hook_from;
        // An angle of 60 degrees gives (87, -50); y grows downward, so the minus points up. The
        // scale of 100 fits a signed char.
        if (hook_ticks) {
            // Angles from straight up toward the walking side.
            p.hook_x = (signed char)round_half_away(sinf(hook_angle) * 100.0f);
            p.hook_y = (signed char)round_half_away(-cosf(hook_angle) * 100.0f);
        }
        table.push_back(p);
    };
    add(0, 255, false, 0, 0, 0);   // walk, or walk off and fall
    add(0, 6, false, 0, 0, 0);     // step off and drop nearly straight
    add(0, 255, true, 0, 0, 0);    // jump
    add(8, 255, true, 0, 0, 0);    // jump up, then over
    add(0, 10, true, 0, 0, 0);     // short hop
    add(0, 255, true, 10, 0, 0);   // air jumps, early and at the top
    add(0, 255, true, 20, 0, 0);
    add(12, 255, true, 16, 0, 0);
    add(0, 255, false, 14, 0, 0);   // walk off, then the air jump
    const float deg = 3.1415927f / 180.0f;
    // Swings from the ground and from the top of a jump.
    for (float angle : {0.0f, 20.0f, 40.0f, 60.0f, 80.0f})
        for (int hold : {10, 20, 35})
            add(0, 255, true, 0, hold, angle * deg);
    for (float angle : {0.0f, 25.0f, 50.0f})
        for (int hold : {15, 30})
            add(0, 255, true, 0, hold, angle * deg, 16);
    return table;
}

// A pib dropped on the tile comes to rest there: where, or false when it does not stay.
static bool settle(PIB_WORLD *world, int tx, int ty, VEC2 *rest) {
    PIB_CORE core;
    core.world = world;
    // Centred on the tile with the feet one unit above its floor.
    core.pos = VEC2(tx * 32.0f + 16.0f, ty * 32.0f + 32.0f - PIB_PHYS_SIZE * 0.5f - 1.0f);
    pib_quantize(&core);
    for (int t = 0; t < SETTLE_MAX_TICKS; t++) {
        core.input = OBJ_PLAYER_INPUT();
        pib_tick(&core, true);
        pib_move(&core);
        pib_quantize(&core);
        if (nav_touches_death(core.pos))
            return false;
        // The body also begins with zero velocity, so the first three ticks are not taken as rest.
        if (t > 2 && core.vel == VEC2() && nav_grounded(core.pos))
            break;
    }
    // A body that slid into another tile is refused, because places are looked up by tile and this
    // one would be filed under the wrong one.
    if ((int)floorf(core.pos.x / 32.0f) != tx || (int)floorf(core.pos.y / 32.0f) != ty ||
        !nav_grounded(core.pos))
        return false;
    *rest = core.pos;
    return true;
}

// Runs the program from rest at `start`: the node it lands on and the ticks it took, or -1.
static int simulate(const NAV_GRAPH *graph, PIB_WORLD *world, int start, const NAV_PROGRAM &program,
                    int *ticks, long long *cost) {
    const NAV_NODE &from = graph->nodes[(size_t)start];
    PIB_CORE core;
    core.world = world;
    core.pos = from.pos;
    bool grabbed = false;
    for (int t = 0; t < NAV_MAX_PROGRAM_TICKS; t++) {
        core.input = OBJ_PLAYER_INPUT();
        core.input.aim_x = 0;
        core.input.aim_y = -1;
        nav_program_input(&program, t, &core.input);
        pib_tick(&core, true);
        pib_move(&core);
        pib_quantize(&core);
        (*cost)++;
        if (core.tick_events & PIB_EVENT_HOOK_ATTACH_GROUND)
            grabbed = true;
        if (nav_touches_death(core.pos) || outside_map(core.pos))
            return -1;
        int hook_end = program.hook_from + program.hook_ticks;
        if (program.hook_ticks && t + 1 == hook_end && !grabbed)
            return -1;   // a swing that never held is not this edge; the plain jump covers it
        // A landing counts only once the hook is released and the body is on the ground and not
        // rising. Without a hook, hook_end is 0 and the first test never holds anything back.
        if (t + 1 < hook_end || core.vel.y < 0.0f || !nav_grounded(core.pos))
            continue;
        int tx = (int)floorf(core.pos.x / 32.0f), ty = (int)floorf(core.pos.y / 32.0f);
        if (tx < 0 || ty < 0 || tx >= graph->width || ty >= graph->height)
            return -1;
        // Being on the start tile is no landing yet, as a walk spends its first ticks there.
        // Ground without a place yields -1, the same as a failure.
        int node = graph->node_at[(size_t)(ty * graph->width + tx)];
        if (node == start)
            continue;
        *ticks = t + 1;
        return node;
    }
    return -1;
}

// The order decides: a swing that begins with a jump is a hook edge. NAV_WALK is kept for the next
// tile in the same row, because bots steer such edges live instead of replaying them.
static int edge_kind(const NAV_PROGRAM &p, const NAV_NODE &from, const NAV_NODE &to) {
    if (p.hook_ticks)
        return NAV_HOOK;
    if (p.air_jump_tick)
        return NAV_AIR_JUMP;
    if (p.jump)
        return NAV_JUMP;
    return to.ty == from.ty && abs(to.tx - from.tx) == 1 ? NAV_WALK : NAV_FALL;
}

// built is set only at the very end, so after a failure nav_nearest_node answers -1 and no path is
// ever laid.
bool nav_build(NAV_GRAPH *graph, const TUNE_SET *tuning) {
    *graph = NAV_GRAPH();
    int width = collision_width(), height = collision_height();
    graph->width = width;
    graph->height = height;
    if (width < 1 || height < 2)
        return false;
    // Standing places first: a free tile above a solid one. Too many and the map is beyond us.
    long long candidates = 0;
    for (int y = 0; y + 1 < height; y++)
        for (int x = 0; x < width; x++)
            if (!(collision_flags_at(x * 32, y * 32) & (COLFLAG_SOLID | COLFLAG_DEATH)) &&
                (collision_flags_at(x * 32, (y + 1) * 32) & COLFLAG_SOLID))
                candidates++;
    if (candidates > NAV_MAX_NODES) {
        sys_log(
            "bots",
            "map too large for a navigation graph (%lld standing places, at most %d); bots steer without one",
            candidates, NAV_MAX_NODES);
        graph->width = graph->height = 0;
        return false;
    }
    static PIB_WORLD world;
    world = PIB_WORLD();
    world.tuning = *tuning;
    graph->node_at.assign((size_t)width * (size_t)height, -1);
    // All places have to be entered before the first edge is simulated, since a landing is
    // recognised by looking its tile up in node_at.
    for (int y = 0; y + 1 < height; y++) {
        for (int x = 0; x < width; x++) {
            if ((collision_flags_at(x * 32, y * 32) & (COLFLAG_SOLID | COLFLAG_DEATH)) ||
                !(collision_flags_at(x * 32, (y + 1) * 32) & COLFLAG_SOLID))
                continue;
            NAV_NODE node;
            node.tx = x;
            node.ty = y;
            if (!settle(&world, x, y, &node.pos))
                continue;
            graph->node_at[(size_t)(y * width + x)] = (int)graph->nodes.size();
            graph->nodes.push_back(node);
        }
    }
    static const std::vector<NAV_PROGRAM> table = program_table();
    std::vector<int> best_edge(graph->nodes.size(), -1);   // per target, for the node being done
    for (int n = 0; n < (int)graph->nodes.size(); n++) {
        NAV_NODE &node = graph->nodes[(size_t)n];
        node.first_edge = (int)graph->edges.size();
        for (int side : {1, -1}) {
            for (const NAV_PROGRAM &base : table) {
                // Checked between programs, so the count can pass the budget by up to one
                // simulation.
                if (graph->sim_ticks > NAV_MAX_SIM_TICKS) {
                    sys_log("bots",
                            "navigation graph over its budget of %d simulated ticks; bots steer without one",
                            NAV_MAX_SIM_TICKS);
                    *graph = NAV_GRAPH();
                    return false;
                }
                NAV_PROGRAM p = base;
                p.direction = (signed char)side;
                p.hook_x = (signed char)(p.hook_x * side);
                int ticks = 0;
                int to = simulate(graph, &world, n, p, &ticks, &graph->sim_ticks);
                if (to < 0)
                    continue;
                int kind = edge_kind(p, node, graph->nodes[(size_t)to]);
                int existing = best_edge[(size_t)to];
                // best_edge is not cleared between places. With first_edge at 40, an entry of 25
                // belongs to an earlier place and is ignored, while 43 is one of this place's own.
                // That leaves at most one edge from a place to any other.
                if (existing >= node.first_edge) {
                    NAV_EDGE &e = graph->edges[(size_t)existing];
                    // The quicker program wins, but a walk also replaces a slower or faster edge
                    // of another kind, as it needs no stop beforehand.
                    if (ticks < e.ticks || (kind == NAV_WALK && e.kind != NAV_WALK)) {
                        e.ticks = ticks;
                        e.kind = kind;
                        e.program = p;
                    }
                    continue;
                }
                best_edge[(size_t)to] = (int)graph->edges.size();
                graph->edges.push_back(NAV_EDGE{n, to, ticks, kind, p});
            }
        }
        // A place's edges lie side by side in the list, which is what lets nav_search find them
        // from first_edge and this count.
        node.num_edges = (int)graph->edges.size() - node.first_edge;
    }
    graph->built = true;
    return true;
}

int nav_nearest_node(const NAV_GRAPH *graph, VEC2 pos, int radius) {
    if (!graph->built)
        return -1;
    int tx = (int)floorf(pos.x / 32.0f), ty = (int)floorf(pos.y / 32.0f);
    auto at = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= graph->width || y >= graph->height)
            return -1;
        return graph->node_at[(size_t)(y * graph->width + x)];
    };
    // Straight down first: what stands or floats above a floor belongs to it.
    for (int y = ty; y < ty + 8; y++) {
        if (at(tx, y) >= 0)
            return at(tx, y);
        // Solid ends the drop, so a floor on the far side of it is not picked this way.
        if (collision_flags_at(tx * 32 + 16, y * 32 + 16) & COLFLAG_SOLID)
            break;
    }
    // Square rings, nearest first, each from its top row down. Walls in between are not
    // considered, so a larger radius can pick a place in the next room.
    for (int r = 1; r <= radius; r++)
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++)
                if ((abs(dx) == r || abs(dy) == r) && at(tx + dx, ty + dy) >= 0)
                    return at(tx + dx, ty + dy);
    return -1;
}

// A 20-tick jump costs 26 and a 20-tick walk 20.
static int edge_cost(const NAV_EDGE &e) { return e.ticks + (e.kind == NAV_WALK ? 0 : SETTLE_TICKS); }

// Dijkstra's algorithm. via names the edge by which a place was reached most cheaply; it stays -1
// for the start, which is where nav_path stops. An invalid start leaves every place unreached.
void nav_search(const NAV_GRAPH *graph, int from, NAV_PATHS *paths) {
    size_t count = graph->nodes.size();
    paths->cost.assign(count, -1);
    paths->via.assign(count, -1);
    if (from < 0 || (size_t)from >= count)
        return;
    typedef std::pair<int, int> ENTRY;   // cost, node
    std::priority_queue<ENTRY, std::vector<ENTRY>, std::greater<ENTRY>> open;
    paths->cost[(size_t)from] = 0;
    open.push(ENTRY(0, from));
    while (!open.empty()) {
        ENTRY top = open.top();
        open.pop();
        // A place is queued again whenever a cheaper way turns up; the outdated entry is
        // recognised by its higher cost and dropped.
        if (top.first > paths->cost[(size_t)top.second])
            continue;
        const NAV_NODE &node = graph->nodes[(size_t)top.second];
        for (int e = node.first_edge; e < node.first_edge + node.num_edges; e++) {
            const NAV_EDGE &edge = graph->edges[(size_t)e];
            int cost = top.first + edge_cost(edge);
            int &known = paths->cost[(size_t)edge.to];
            // -1 stands for unreached and must not win as the lowest cost.
            if (known >= 0 && known <= cost)
                continue;
            known = cost;
            paths->via[(size_t)edge.to] = e;
            open.push(ENTRY(cost, edge.to));
        }
    }
}

int nav_path(const NAV_GRAPH *graph, const NAV_PATHS *paths, int to, int *edges, int max_edges) {
    // An unreached target gives 0 edges, and so does the start itself, whose via is -1.
    if (to < 0 || (size_t)to >= paths->cost.size() || paths->cost[(size_t)to] < 0)
        return 0;
    int length = 0;
    for (int n = to; paths->via[(size_t)n] >= 0; n = graph->edges[(size_t)paths->via[(size_t)n]].from)
        length++;
    // Walking back from the end: keep the first max_edges edges of the path.
    int count = length < max_edges ? length : max_edges;
    // Edges come out last one first, so they are numbered downward to end up in travel order. With
    // 70 edges and room for 64, numbers 69 to 64 are passed over and 63 to 0 are stored.
    int index = length;
    for (int n = to; paths->via[(size_t)n] >= 0; n = graph->edges[(size_t)paths->via[(size_t)n]].from) {
        index--;
        if (index < count)
            edges[index] = paths->via[(size_t)n];
    }
    return count;
}
