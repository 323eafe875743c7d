// Character physics and tuning: the one per-tick simulation the server runs and the client
// predicts with.
//
// Prediction is only as good as its agreement with the server, so the steps, their order and the
// single-precision arithmetic are fixed; client and server link this same code. The caller's
// order per tick is pib_tick for every core, then pib_move and pib_quantize for every core.
// Hostile tuning or snapshot values cannot hang or crash it: the ramp, the line walks and the
// box moves are bounded and every float to int conversion saturates. With the default tuning
// those guards never change a result.
// Limits: nothing allocates; the cores and the world belong to the caller; collision queries go
// to the one collision map of collision.h.
#pragma once
#include "game/protocol.h"
#include "game/vmath.h"

// Name and default (value × 100) of every tuning parameter, in wire order.
// Rows of the wire order; the formatter would stair-step them.
// clang-format off
#define TUNE_LIST(X)                                                                                \
    X(ground_control_speed, 1000) X(ground_control_accel, 200) X(ground_friction, 50)               \
    X(ground_jump_impulse, 1320) X(air_jump_impulse, 1200) X(air_control_speed, 500)                \
    X(air_control_accel, 150) X(air_friction, 95) X(hook_length, 38000) X(hook_fire_speed, 8000)    \
    X(hook_drag_accel, 300) X(hook_drag_speed, 1500) X(gravity, 50) X(velramp_start, 55000)         \
    X(velramp_range, 200000) X(velramp_curvature, 140) X(gun_curvature, 125) X(gun_speed, 220000)   \
    X(gun_lifetime, 200) X(shotgun_curvature, 125) X(shotgun_speed, 275000)                         \
    X(shotgun_speeddiff, 80) X(shotgun_lifetime, 20) X(grenade_curvature, 700)                      \
    X(grenade_speed, 100000) X(grenade_lifetime, 200) X(laser_reach, 80000)                         \
    X(laser_bounce_delay, 15000) X(laser_bounce_num, 100) X(laser_bounce_cost, 0)                   \
    X(laser_damage, 500) X(player_collision, 100) X(player_hooking, 100)
// clang-format on

enum {
#define TUNE_ENUM(name, def) TUNE_INDEX_##name,
    TUNE_LIST(TUNE_ENUM)
#undef TUNE_ENUM
        NUM_TUNES
};

// Exactly the 33 integers (value × 100), in wire order: compared and copied as a block.
struct TUNE_SET {
    int values[NUM_TUNES];
    TUNE_SET();   // the defaults
#define TUNE_GETTER(name, def)                                                                               \
    float name() const { return (float)values[TUNE_INDEX_##name] / 100.0f; }
    TUNE_LIST(TUNE_GETTER)
#undef TUNE_GETTER
    bool operator==(const TUNE_SET &other) const;
    bool operator!=(const TUNE_SET &other) const { return !(*this == other); }
};

int tune_count();                   // 33
const char *tune_name(int index);   // null outside 0..32
// Stores value × 100 truncated toward zero, computed in float and saturating.
bool tune_store(TUNE_SET *params, int index, float value);
bool tune_load(const TUNE_SET *params, int index, float *value);
bool tune_store_named(TUNE_SET *params, const char *name, float value);   // exact name
bool tune_load_named(const TUNE_SET *params, const char *name, float *value);
// sv_tuneparams: the 33 integers read from `u`. 0 and `out` replaced as a whole, or -1 (and
// `out` untouched) when the message is short.
int tune_read_message(MSG_UNPACKER *u, TUNE_SET *out);
// sv_tuneparams packed into `packer`: 0, or -1 when it did not fit.
int tune_pack_message(MSG_PACKER *packer, const TUNE_SET *params);

// ---- the character ----

enum { PIB_PHYS_SIZE = 28 };
// Evolving covers at most this many ticks; a wider gap takes the record as it stands.
enum { PIB_EVOLVE_MAX_TICKS = 500 };

// tick_events bits
enum {
    PIB_EVENT_GROUND_JUMP = 1,
    PIB_EVENT_AIR_JUMP = 2,
    PIB_EVENT_HOOK_LAUNCH = 4,
    PIB_EVENT_HOOK_ATTACH_PLAYER = 8,
    PIB_EVENT_HOOK_ATTACH_GROUND = 16,
    PIB_EVENT_HOOK_HIT_NOHOOK = 32,
    PIB_EVENT_HOOK_RETRACT = 64,
};

struct PIB_WORLD;

struct PIB_CORE {
    PIB_WORLD *world = nullptr;   // must be set before the core ticks or moves
    VEC2 pos, vel;
    VEC2 hook_point, hook_aim;
    int hook_tick = 0;   // ticks since the hook grabbed
    int hook_state = HOOK_IDLE;
    int hooked_player = -1;   // client id, or -1
    int jumped = 0;           // JUMPED_* bits
    int direction = 0;
    int angle = 0;   // radians × 256
    OBJ_PLAYER_INPUT input = {};
    int tick_events = 0;   // PIB_EVENT_* of the last tick
};

struct PIB_WORLD {
    TUNE_SET tuning;
    PIB_CORE *cores[MAX_CLIENTS] = {};   // by client id; null for an empty slot
};

// Forces, jumps and the hook for one tick; reads `input` only when use_input is set.
void pib_tick(PIB_CORE *core, bool use_input);
// The speed ramp and the box move through the collision map.
void pib_move(PIB_CORE *core);
// The network form; pib_to_net leaves out->tick as it is. pib_from_net leaves input and
// tick_events alone and takes a hooked_player outside 0..15 as -1.
void pib_to_net(const PIB_CORE *core, OBJ_CHARACTER_CORE *out);
void pib_from_net(PIB_CORE *core, const OBJ_CHARACTER_CORE *in);
// Keeps exactly what the network form can carry.
void pib_quantize(PIB_CORE *core);
// Brings a received state up to target_tick alone in an empty world with the default tuning.
// A record more than PIB_EVOLVE_MAX_TICKS behind (a hostile tick) is only restamped; one at or
// ahead of the target keeps its tick.
void pib_evolve(OBJ_CHARACTER_CORE *core, int target_tick);

// ---- helpers ----

// Adds modifier toward its sign's bound without passing it; a value already beyond stays.
float clamped_add(float min, float max, float current, float modifier);
// 1 below start, else 1 / curvature^((value - start) / range); 1 for tuning that makes it
// meaningless (range or curvature not above 0, a result that is not a finite positive number).
float speed_ramp(float value, float start, float range, float curvature);
// Projectile path: vel is the object's velocity / 100, time in seconds.
VEC2 projectile_pos(VEC2 start, VEC2 vel, float curvature, float speed, float time);
