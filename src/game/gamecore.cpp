/*
 * Advances a character by one tick of gravity, running, jumping and hooking, and converts its
 * state to and from the integers sent over the network. pib_tick changes velocity, jump and hook
 * state but leaves pos alone; pib_move then turns velocity into position, and pib_quantize rounds
 * the result through the network form. Cores reach each other through the slots of their shared
 * PIB_WORLD, and a hooked core has its velocity written by the one holding it, so the order in
 * which cores tick affects the result. The tuning functions keep each parameter as an integer and
 * find it by index or by name.
 */
#include "game/gamecore.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/packer.h"
#include "game/collision.h"

// ---- tuning ----

static const int tune_defaults[NUM_TUNES] = {
#define TUNE_DEFAULT(name, def) def,
    TUNE_LIST(TUNE_DEFAULT)
#undef TUNE_DEFAULT
};

// Expanded from the same list as the enum, so a name's position here is also its TUNE_INDEX and
// its place in the message.
static const char *const tune_names[NUM_TUNES] = {
#define TUNE_NAME(name, def) #name,
    TUNE_LIST(TUNE_NAME)
#undef TUNE_NAME
};

TUNE_SET::TUNE_SET() { memcpy(values, tune_defaults, sizeof(values)); }

bool TUNE_SET::operator==(const TUNE_SET &other) const {
    return memcmp(values, other.values, sizeof(values)) == 0;
}

int tune_count() { return NUM_TUNES; }

const char *tune_name(int index) { return idx_ok(index, NUM_TUNES) ? tune_names[index] : nullptr; }

// A bad index is refused without touching params. tune_store_named relies on this, since an
// unknown name reaches it as -1.
bool tune_store(TUNE_SET *params, int index, float value) {
    if (!idx_ok(index, NUM_TUNES))
        return false;
    // In float on purpose: 13.2f * 100.0f is 1320 where double arithmetic would give 1319.
    params->values[index] = trunc_saturate(value * 100.0f);
    return true;
}

// On failure *value is not written, so look at the result before using it.
bool tune_load(const TUNE_SET *params, int index, float *value) {
    if (!idx_ok(index, NUM_TUNES))
        return false;
    *value = (float)params->values[index] / 100.0f;
    return true;
}

static int tune_find(const char *name) {
    for (int i = 0; i < NUM_TUNES; i++)
        if (strcmp(tune_names[i], name) == 0)
            return i;
    return -1;
}

bool tune_store_named(TUNE_SET *params, const char *name, float value) {
    return tune_store(params, tune_find(name), value);
}

bool tune_load_named(const TUNE_SET *params, const char *name, float *value) {
    return tune_load(params, tune_find(name), value);
}

int tune_read_message(MSG_UNPACKER *u, TUNE_SET *out) {
    TUNE_SET read;
    for (int i = 0; i < NUM_TUNES; i++)
        read.values[i] = msgunpacker_get_int(u);
    // The error flag is checked once, after the loop. Whatever a short message left in the local
    // set is dropped with it.
    if (u->error)
        return -1;
    *out = read;
    return 0;
}

int tune_pack_message(MSG_PACKER *packer, const TUNE_SET *params) {
    msg_begin(packer, MSGTYPE_SV_TUNEPARAMS);
    for (int i = 0; i < NUM_TUNES; i++)
        msgpacker_add_int(packer, params->values[i]);
    return packer->error ? -1 : 0;
}

// ---- helpers ----

float clamped_add(float min, float max, float current, float modifier) {
    // The sign of modifier picks the one bound that counts. With bounds -10 and 10, 9 plus 2 gives
    // 10, 12 plus 2 stays 12, and 12 minus 2 gives 10. Running therefore never cuts down speed
    // gained from a hook or a push.
    if (modifier < 0.0f) {
        if (current < min)
            return current;
        current += modifier;
        return current < min ? min : current;
    }
    if (current > max)
        return current;
    current += modifier;
    return current > max ? max : current;
}

// With the default tuning (start 550, range 2000, curvature 1.4) a value of 2550 gives 1 / 1.4,
// about 0.71.
float speed_ramp(float value, float start, float range, float curvature) {
    if (value < start)
        return 1.0f;
    // The comparisons are negated so that a NaN also ends up here.
    if (!(range > 0.0f) || !(curvature > 0.0f))
        return 1.0f;
    float ramp = 1.0f / powf(curvature, (value - start) / range);
    // pib_move divides by the ramp again, so its inverse must be finite too.
    if (!(ramp > 0.0f) || !std::isfinite(ramp) || !std::isfinite(1.0f / ramp))
        return 1.0f;
    return ramp;
}

// The drop grows with the square of the distance flown, and positive y is down. With curvature 7,
// speed 1000 and time 0.5, t is 500 and the drop is 7 / 10000 * 250000 = 175.
VEC2 projectile_pos(VEC2 start, VEC2 vel, float curvature, float speed, float time) {
    float t = time * speed;
    return VEC2(start.x + vel.x * t, start.y + vel.y * t + curvature / 10000.0f * (t * t));
}

// ---- the character ----

static PIB_CORE *world_core(const PIB_CORE *core, int cid) {
    // No world, a bad id and an empty slot all give null, and the hook code treats each as a lost
    // target.
    if (!core->world || !idx_ok(cid, MAX_CLIENTS))
        return nullptr;
    return core->world->cores[cid];
}

// The state becomes HOOK_RETRACTED, not HOOK_IDLE. A launch needs HOOK_IDLE, which pib_tick sets
// only once the hook key is up, so a held key does not fire again.
static void hook_release(PIB_CORE *core) {
    core->hooked_player = -1;
    core->hook_state = HOOK_RETRACTED;
    core->hook_point = core->pos;
}

// Moves the hook tip one step and decides what it caught. The step is cut to the hook length
// first, then to the map, and only then searched for players.
static void hook_fly(PIB_CORE *core, const TUNE_SET &tuning) {
    VEC2 new_pos = core->hook_point + core->hook_aim * tuning.hook_fire_speed();
    // With the defaults, a straight shot whose tip is 350 away would reach 430; it is cut to 380
    // and starts retracting. A player on that last stretch can still be grabbed, because the loop
    // below overrides the state, but the ground cannot.
    if (distance(core->pos, new_pos) > tuning.hook_length()) {
        core->hook_state = HOOK_RETRACT_START;
        new_pos = core->pos + normalize(new_pos - core->pos) * tuning.hook_length();
    }

    // new_pos is handed over to be replaced by the point of the hit, so this must precede the
    // player search or the hook would catch players behind walls.
    int hit = collision_line_hit(core->hook_point, new_pos, &new_pos, nullptr);
    bool going_to_hit_ground = hit && !(hit & COLFLAG_NOHOOK);
    bool going_to_retract = (hit & COLFLAG_NOHOOK) != 0;

    if (core->world && tuning.values[TUNE_INDEX_player_hooking] != 0) {
        float best = 0.0f;
        for (int i = 0; i < MAX_CLIENTS; i++) {
            PIB_CORE *other = core->world->cores[i];
            if (!other || other == core)
                continue;
            VEC2 nearest = nearest_point_on_segment(core->hook_point, new_pos, other->pos);
            if (distance(other->pos, nearest) < (float)PIB_PHYS_SIZE + 2.0f) {
                float d = distance(core->hook_point, other->pos);
                // A launch resets hooked_player to -1, so the first candidate is taken and later
                // ones must be closer to the tip's old position. At equal distance the lower
                // client id wins.
                if (core->hooked_player == -1 || d < best) {
                    core->tick_events |= PIB_EVENT_HOOK_ATTACH_PLAYER;
                    core->hook_state = HOOK_GRABBED;
                    core->hooked_player = i;
                    best = d;
                }
            }
        }
    }

    // Skipped after a grab or a cut to length. For a grabbed player, hook_grabbed sets hook_point
    // in the same tick.
    if (core->hook_state == HOOK_FLYING) {
        if (going_to_hit_ground) {
            core->tick_events |= PIB_EVENT_HOOK_ATTACH_GROUND;
            core->hook_state = HOOK_GRABBED;
        } else if (going_to_retract) {
            core->tick_events |= PIB_EVENT_HOOK_HIT_NOHOOK;
            core->hook_state = HOOK_RETRACT_START;
        }
        core->hook_point = new_pos;
    }
}

static void hook_grabbed(PIB_CORE *core, const TUNE_SET &tuning) {
    if (core->hooked_player != -1) {
        PIB_CORE *hooked = world_core(core, core->hooked_player);
        if (hooked)
            core->hook_point = hooked->pos;
        else
            hook_release(core);
    }

    // Only a hook in the ground pulls its owner here; player pulls are done in push_others. After
    // hook_release above, hook_point equals pos, so the distance is 0 and nothing is pulled.
    if (core->hooked_player == -1 && distance(core->hook_point, core->pos) > 46.0f) {
        VEC2 hook_vel = normalize(core->hook_point - core->pos) * tuning.hook_drag_accel();
        // Pulling down is weaker than up; steering along the pull keeps more of it.
        if (hook_vel.y > 0.0f)
            hook_vel.y *= 0.3f;
        if ((hook_vel.x < 0.0f && core->direction < 0) || (hook_vel.x > 0.0f && core->direction > 0))
            hook_vel.x *= 0.95f;
        else
            hook_vel.x *= 0.75f;
        VEC2 new_vel = core->vel + hook_vel;
        // The pull may not speed the core up beyond the drag speed, but it may always slow it
        // down. With a drag speed of 15, going from 20 to 18 is accepted and from 20 to 21 is not.
        if (length(new_vel) < tuning.hook_drag_speed() || length(new_vel) < length(core->vel))
            core->vel = new_vel;
    }

    if (core->hook_tick < INT_MAX)   // a snapshot may carry any value
        core->hook_tick++;
    // The limit of 60 ticks holds for players only; a hook in the ground stays until the key is
    // released.
    if (core->hooked_player != -1 && (core->hook_tick > 60 || !world_core(core, core->hooked_player)))
        hook_release(core);
}

// In a collision each core pushes only itself away and leaves the other to do the same in its own
// tick. The hook pull is different: it writes both velocities from the holder's tick.
static void push_others(PIB_CORE *core, const TUNE_SET &tuning) {
    const float phys = (float)PIB_PHYS_SIZE;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        PIB_CORE *other = core->world->cores[i];
        if (!other || other == core)
            continue;
        float d = distance(core->pos, other->pos);
        // Points from the other core towards this one, which fixes the signs of everything below.
        VEC2 dir = normalize(core->pos - other->pos);
        if (d < phys * 1.25f && d > 1.0f) {
            // Applies between 1 and 35 units. The push grows as the cores get closer: 40.6 - d, so
            // 12.6 at a distance of 28.
            float a = phys * 1.45f - d;
            // 1 when moving straight at the other core, 0 when moving straight away, so a core
            // that is already leaving gets no extra push.
            float v = 1.0f - (dot(normalize(core->vel), dir) + 1.0f) / 2.0f;
            core->vel = core->vel + dir * a * (v * 0.75f);
            core->vel = core->vel * 0.85f;
        }
        // Pulls only beyond 42 units, and the test on hook_length protects the division below.
        // With the defaults at d = 190, accel is 3 * 190 / 380 = 1.5: the hooked core gains up to
        // 2.25 towards the holder, who gains up to 0.375 towards it.
        if (core->hooked_player == i && d > phys * 1.5f && tuning.hook_length() > 0.0f) {
            float accel = tuning.hook_drag_accel() * (d / tuning.hook_length());
            float drag_speed = tuning.hook_drag_speed();
            other->vel.x = clamped_add(-drag_speed, drag_speed, other->vel.x, accel * dir.x * 1.5f);
            other->vel.y = clamped_add(-drag_speed, drag_speed, other->vel.y, accel * dir.y * 1.5f);
            core->vel.x = clamped_add(-drag_speed, drag_speed, core->vel.x, -accel * dir.x * 0.25f);
            core->vel.y = clamped_add(-drag_speed, drag_speed, core->vel.y, -accel * dir.y * 0.25f);
        }
    }
}

// Without use_input the last direction still drives the running and a hook in flight goes on, but
// no jump or launch can start.
void pib_tick(PIB_CORE *core, bool use_input) {
    const TUNE_SET &tuning = core->world->tuning;
    const float half = (float)PIB_PHYS_SIZE * 0.5f;
    core->tick_events = 0;

    // Probes 5 units below both bottom corners, so standing with one edge on a ledge still counts
    // as grounded.
    bool grounded = collision_solid_at(core->pos.x + half, core->pos.y + half + 5.0f) ||
                    collision_solid_at(core->pos.x - half, core->pos.y + half + 5.0f);
    VEC2 target_direction = normalize(VEC2((float)core->input.aim_x, (float)core->input.aim_y));

    core->vel.y += tuning.gravity();

    float max_speed = grounded ? tuning.ground_control_speed() : tuning.air_control_speed();
    float accel = grounded ? tuning.ground_control_accel() : tuning.air_control_accel();
    float friction = grounded ? tuning.ground_friction() : tuning.air_friction();

    if (use_input) {
        const OBJ_PLAYER_INPUT &input = core->input;
        core->direction = input.direction;

        // atanf covers only the right half plane, so aiming left adds pi: aim (-1, 0) gives 804. A
        // zero aim_x would divide by zero, and atanf of aim_y alone comes close to straight up or
        // down.
        float a;
        if (input.aim_x != 0)
            a = atanf((float)input.aim_y / (float)input.aim_x);
        else
            a = atanf((float)input.aim_y);
        if (input.aim_x < 0)
            a = a + 3.1415927f;
        core->angle = (int)(a * 256.0f);   // |a| < 5, always in range

        // JUMPED_HELD makes one key press give one jump. A press with no jump left does not set
        // it, so a key held until landing jumps from the ground at once.
        if (input.jump_held) {
            if (!(core->jumped & JUMPED_HELD)) {
                if (grounded) {
                    core->tick_events |= PIB_EVENT_GROUND_JUMP;
                    // Replaces the vertical speed instead of adding to it, so neither the gravity
                    // added above nor an earlier fall weakens the jump.
                    core->vel.y = -tuning.ground_jump_impulse();
                    core->jumped |= JUMPED_HELD;
                } else if (!(core->jumped & JUMPED_AIR_USED)) {
                    core->tick_events |= PIB_EVENT_AIR_JUMP;
                    core->vel.y = -tuning.air_jump_impulse();
                    core->jumped |= JUMPED_HELD | JUMPED_AIR_USED;
                }
            }
        } else {
            core->jumped &= ~JUMPED_HELD;
        }

        if (input.hook_held) {
            if (core->hook_state == HOOK_IDLE) {
                core->hook_state = HOOK_FLYING;
                core->hook_point = core->pos + target_direction * (float)PIB_PHYS_SIZE * 1.5f;
                core->hook_aim = target_direction;
                core->hooked_player = -1;
                core->hook_tick = 0;
                core->tick_events |= PIB_EVENT_HOOK_LAUNCH;
            }
        } else {
            // Letting go drops the hook at once from any state, without the retract steps.
            core->hooked_player = -1;
            core->hook_state = HOOK_IDLE;
            core->hook_point = core->pos;
        }
    }

    if (core->direction < 0)
        core->vel.x = clamped_add(-max_speed, max_speed, core->vel.x, -accel);
    else if (core->direction > 0)
        core->vel.x = clamped_add(-max_speed, max_speed, core->vel.x, accel);
    else
        core->vel.x *= friction;

    // Comes after the jump code, so a ground jump made in this tick leaves the air jump available.
    if (grounded)
        core->jumped &= ~JUMPED_AIR_USED;

    switch (core->hook_state) {
    case HOOK_IDLE:
        core->hooked_player = -1;
        core->hook_point = core->pos;
        break;
    case HOOK_RETRACT_START:
    case HOOK_RETRACT_MIDDLE:
        // Relies on the three HOOK_RETRACT_* values being consecutive; each takes one tick.
        core->hook_state++;
        break;
    case HOOK_RETRACT_END:
        core->hook_state = HOOK_RETRACTED;
        core->tick_events |= PIB_EVENT_HOOK_RETRACT;
        break;
    case HOOK_FLYING:
        hook_fly(core, tuning);
        break;
    default:
        break;
    }

    // Not a case of the switch, so that a hook attached by hook_fly in this tick already pulls.
    if (core->hook_state == HOOK_GRABBED)
        hook_grabbed(core, tuning);

    if (core->world && tuning.values[TUNE_INDEX_player_collision] != 0)
        push_others(core, tuning);

    if (length(core->vel) > 6000.0f)
        core->vel = normalize(core->vel) * 6000.0f;
}

void pib_move(PIB_CORE *core) {
    const TUNE_SET &tuning = core->world->tuning;
    float ramp = speed_ramp(length(core->vel) * 50.0f, tuning.velramp_start(), tuning.velramp_range(),
                            tuning.velramp_curvature());
    // Only horizontal movement is slowed. With the default tuning this starts at a speed of 11,
    // where 11 * 50 reaches 550.
    core->vel.x = core->vel.x * ramp;
    collision_move_box(&core->pos, &core->vel, VEC2((float)PIB_PHYS_SIZE, (float)PIB_PHYS_SIZE), 0.0f);
    // Undoes the ramp on what the box move left in vel, instead of restoring a saved speed, so
    // that a stop against a wall is kept.
    core->vel.x = core->vel.x * (1.0f / ramp);
}

// Positions lose their fraction; velocity and aim keep steps of 1/256. A velocity of 0.3 becomes
// 77 and reads back as about 0.3008.
void pib_to_net(const PIB_CORE *core, OBJ_CHARACTER_CORE *out) {
    out->x = round_half_away(core->pos.x);
    out->y = round_half_away(core->pos.y);
    out->vel_x = round_half_away(core->vel.x * 256.0f);
    out->vel_y = round_half_away(core->vel.y * 256.0f);
    out->angle = core->angle;
    out->direction = core->direction;
    out->jumped = core->jumped;
    out->hooked_player = core->hooked_player;
    out->hook_state = core->hook_state;
    out->hook_tick = core->hook_tick;
    out->hook_x = round_half_away(core->hook_point.x);
    out->hook_y = round_half_away(core->hook_point.y);
    out->hook_dir_x = round_half_away(core->hook_aim.x * 256.0f);
    out->hook_dir_y = round_half_away(core->hook_aim.y * 256.0f);
}

void pib_from_net(PIB_CORE *core, const OBJ_CHARACTER_CORE *in) {
    core->pos = VEC2((float)in->x, (float)in->y);
    core->vel = VEC2((float)in->vel_x / 256.0f, (float)in->vel_y / 256.0f);
    core->hook_point = VEC2((float)in->hook_x, (float)in->hook_y);
    core->hook_aim = VEC2((float)in->hook_dir_x / 256.0f, (float)in->hook_dir_y / 256.0f);
    core->angle = in->angle;
    core->direction = in->direction;
    core->jumped = in->jumped;
    // Only -1 and a client id mean anything; the value indexes the world's slots.
    core->hooked_player = idx_ok(in->hooked_player, MAX_CLIENTS) ? in->hooked_player : -1;
    // A value that is none of the HOOK_* states matches no case in pib_tick, so the hook rests
    // until the key is released.
    core->hook_state = in->hook_state;
    core->hook_tick = in->hook_tick;
}

void pib_quantize(PIB_CORE *core) {
    OBJ_CHARACTER_CORE net = {};
    pib_to_net(core, &net);
    pib_from_net(core, &net);
}

void pib_evolve(OBJ_CHARACTER_CORE *record, int target_tick) {
    // The tick is not range-checked on the wire: a hostile gap must not cost billions of steps.
    if ((int64_t)target_tick - record->tick > PIB_EVOLVE_MAX_TICKS) {
        // A gap of 500 ticks is still simulated; 501 is not.
        record->tick = target_tick;
        return;
    }
    // Every slot is empty, even the core's own, so nobody is pushed and a hook on a player is
    // released in the first step.
    PIB_WORLD world;
    PIB_CORE core;
    core.world = &world;
    pib_from_net(&core, record);
    while (record->tick < target_tick) {
        record->tick++;
        pib_tick(&core, false);
        pib_move(&core);
        // Rounding after every step, not just at the end, keeps the result equal to a simulation
        // that quantizes each tick.
        pib_quantize(&core);
    }
    pib_to_net(&core, record);
}
