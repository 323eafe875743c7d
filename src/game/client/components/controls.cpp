/*
 * Turns key commands, mouse and stick into the player input sent to the server. Commands write
 * into input or into left and right, while mouse and stick move mouse_pos, which is an offset from
 * the player in play and a map position when spectating. On each frame render resets mouse_pos
 * when that meaning changes and derives target_pos from it. snap_input then merges everything,
 * compares it with last_input and decides whether it is worth sending.
 */
#include "game/client/components/controls.h"

#include <cmath>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/gameclient.h"
#include "game/collision.h"
#include "game/client/game_config.h"

namespace {

CONTROLS *controls_of(void *user) { return (CONTROLS *)user; }

// Left and right are kept apart and merged in snap_input, so letting go of one while the other is
// still down moves the player the other way.
void con_left(const CONSOLE_RESULT *result, void *user) {
    controls_of(user)->left = console_arg_int(result, 0);
}
void con_right(const CONSOLE_RESULT *result, void *user) {
    controls_of(user)->right = console_arg_int(result, 0);
}
void con_jump(const CONSOLE_RESULT *result, void *user) {
    controls_of(user)->input.jump_held = console_arg_int(result, 0);
}
void con_hook(const CONSOLE_RESULT *result, void *user) {
    controls_of(user)->input.hook_held = console_arg_int(result, 0);
}
// Fire is counted rather than stored as a flag, so a press and release between two calls of
// snap_input still shows: the count goes from 0 to 2.
void con_fire(const CONSOLE_RESULT *result, void *user) {
    OBJ_PLAYER_INPUT &in = controls_of(user)->input;
    in.fire_count = controls_press_count(in.fire_count, console_arg_int(result, 0));
}
void con_next_weapon(const CONSOLE_RESULT *result, void *user) {
    OBJ_PLAYER_INPUT &in = controls_of(user)->input;
    in.next_weapon_count = controls_press_count(in.next_weapon_count, console_arg_int(result, 0));
    // A weapon asked for directly is dropped, so that the old request does not stay in the input
    // beside the step.
    in.weapon_request = 0;
}
void con_prev_weapon(const CONSOLE_RESULT *result, void *user) {
    OBJ_PLAYER_INPUT &in = controls_of(user)->input;
    in.prev_weapon_count = controls_press_count(in.prev_weapon_count, console_arg_int(result, 0));
    in.weapon_request = 0;
}

// The direct weapon commands carry their weapon number as the command's user value.
CONTROLS *weapon_controls;
// Only the press counts; the release leaves the request standing in later inputs.
void con_weapon(const CONSOLE_RESULT *result, void *user) {
    if (console_arg_int(result, 0) != 0)
        weapon_controls->input.weapon_request = (int)(intptr_t)user;
}

struct COMMAND_DEF {
    const char *name;
    const char *help;
    CONSOLE_CALLBACK callback;
    int weapon;   // 1..5 for the direct weapon commands
};

const COMMAND_DEF command_defs[] = {
    {"+left", "Move left", con_left, 0},
    {"+right", "Move right", con_right, 0},
    {"+jump", "Jump", con_jump, 0},
    {"+hook", "Hook", con_hook, 0},
    {"+fire", "Fire", con_fire, 0},
    {"+weapon1", "Switch to hammer", con_weapon, 1},
    {"+weapon2", "Switch to gun", con_weapon, 2},
    {"+weapon3", "Switch to shotgun", con_weapon, 3},
    {"+weapon4", "Switch to grenade", con_weapon, 4},
    {"+weapon5", "Switch to rifle", con_weapon, 5},
    {"+nextweapon", "Switch to next weapon", con_next_weapon, 0},
    {"+prevweapon", "Switch to previous weapon", con_prev_weapon, 0},
};
const int num_commands = sizeof(command_defs) / sizeof(command_defs[0]);
// The console is given the addresses of these entries, so they live as long as the program. Entry
// i is built from command_defs[i].
CONSOLE_COMMAND commands[num_commands];

// Without a game item in the snapshot the game counts as running.
bool game_paused() { return game_client.snap.game_item && game_client.snap.game_item->paused; }

// The aim is left out on purpose of the comparison: it changes with nearly every mouse move and
// goes out at the timed rate in snap_input.
bool buttons_differ(const OBJ_PLAYER_INPUT &a, const OBJ_PLAYER_INPUT &b) {
    return a.direction != b.direction || a.jump_held != b.jump_held || a.fire_count != b.fire_count ||
           a.hook_held != b.hook_held || a.player_state != b.player_state ||
           a.weapon_request != b.weapon_request || a.next_weapon_count != b.next_weapon_count ||
           a.prev_weapon_count != b.prev_weapon_count;
}

// In play this shortens the offset but keeps its direction. With a follow factor of 50, a dead
// zone of 300 and a maximum distance of 400, the second limit is 200 / 0.5 + 300 = 700, so 400
// holds.
void clamp_aim(CONTROLS *c) {
    VEC2 &mouse_pos = c->mouse_pos;
    if (!game_client.snap.spectating) {
        // A follow factor of 0 divides to +inf: the limit is then the maximum distance alone.
        float follow = (float)game_config.cl_mouse_followfactor / 100.0f;
        float max = fminf((float)game_config.cl_mouse_max_distance,
                          200.0f / follow + (float)game_config.cl_mouse_deadzone);
        if (length(mouse_pos) > max)
            mouse_pos = normalize(mouse_pos) * max;
    } else {
        // Tiles are 32 units wide, so a map of 100 tiles keeps x between 200 and 3000. On a map
        // narrower than 400 units the later test wins.
        float w = (float)collision_width() * 32.0f, h = (float)collision_height() * 32.0f;
        if (mouse_pos.x < 200.0f)
            mouse_pos.x = 200.0f;
        if (mouse_pos.x > w - 200.0f)
            mouse_pos.x = w - 200.0f;
        if (mouse_pos.y < 200.0f)
            mouse_pos.y = 200.0f;
        if (mouse_pos.y > h - 200.0f)
            mouse_pos.y = h - 200.0f;
        c->target_pos = mouse_pos;
    }
}

}   // namespace

// The lowest bit tells whether the key is down: an odd count is held, an even one released.
// Repeating the same state adds nothing. The count wraps at 64, which is even, so a release at 63
// gives 0 and the bit stays right.
int controls_press_count(int counter, int held) {
    if ((counter & 1) != (held ? 1 : 0))
        counter++;
    return counter & 63;
}

void CONTROLS::register_commands() {
    weapon_controls = this;
    for (int i = 0; i < num_commands; i++) {
        CONSOLE_COMMAND &cmd = commands[i];
        cmd.name = command_defs[i].name;
        cmd.params = "";
        cmd.flags = CMD_CLIENT;
        cmd.callback = command_defs[i].callback;
        // Weapon commands carry a number here instead of the object, which is why con_weapon goes
        // through weapon_controls.
        cmd.user = command_defs[i].weapon ? (void *)(intptr_t)command_defs[i].weapon : (void *)this;
        cmd.help = command_defs[i].help;
        console_add_command(&cmd);
    }
}

void CONTROLS::handle_message(int msg_type, const void *msg) {
    if (msg_type == MSGTYPE_SV_WEAPONPICKUP && game_config.cl_autoswitch_weapons)
        input.weapon_request = ((const GAMEMSG_SV_WEAPONPICKUP *)msg)->weapon + 1;
}

// Returns false while paused, leaving the aim as it was.
bool CONTROLS::mouse_moved(float x, float y) {
    if (game_paused())
        return false;
    mouse_pos += VEC2(x, y);
    clamp_aim(this);
    return true;
}

void CONTROLS::stick_aim(float x, float y, float frame_seconds) {
    if (game_paused() || (x == 0 && y == 0))
        return;   // a stick let go keeps the last aim
    if (game_client.snap.spectating) {
        // Full deflection crosses a screen of 800 units in half a second.
        mouse_moved(x * 1600 * frame_seconds, y * 1600 * frame_seconds);
        return;
    }
    // Only the stick's direction matters in play, not how far it is pushed: (0.3, 0.4) with an aim
    // distance of 300 gives (180, 240).
    mouse_pos = normalize(VEC2(x, y)) * (float)game_config.cl_joystick_aim_distance;
    clamp_aim(this);
}

// Takes the first active character, or else the middle of the map: half of 32 units per tile is
// 16.
VEC2 controls_spectate_start() {
    for (const CHARACTER_STATE &c : game_client.snap.character_states)
        if (c.active)
            return VEC2((float)c.cur.core.x, (float)c.cur.core.y);
    return VEC2((float)collision_width() * 16.0f, (float)collision_height() * 16.0f);
}

void CONTROLS::render() {
    bool spectating = game_client.snap.spectating;
    // The view and the aim share mouse_pos: each starts afresh when the other hands over, the
    // view where there is something to see rather than at the map's corner.
    if (spectating != was_spectating) {
        mouse_pos = spectating ? controls_spectate_start() : VEC2(0, 0);
        target_pos = mouse_pos;
        was_spectating = spectating;
    }
    // When spectating, clamp_aim has already set target_pos; during a pause the last target stays.
    if (!game_paused() && !spectating)
        target_pos = game_client.local_pos + mouse_pos;
}

// Returns the number of bytes written to data, or 0 when nothing needs sending. data must have
// room for a whole OBJ_PLAYER_INPUT.
int CONTROLS::snap_input(int *data, int player_state) {
    input.player_state = player_state;
    bool send = input.player_state != last_input.player_state;
    int64_t now = sys_time_get();

    if (player_state == PLAYERSTATE_PLAYING) {
        input.aim_x = trunc_saturate(mouse_pos.x);
        input.aim_y = trunc_saturate(mouse_pos.y);
        // An aim of (0, 0) has no direction, so it becomes (0, 1).
        if (input.aim_x == 0 && input.aim_y == 0)
            input.aim_y = 1;
        input.direction = left && !right ? -1 : right && !left ? 1 : 0;

        // The stress mode replaces the whole input with one made from the clock. At t = 7.5 the
        // direction is (7 / 2) & 1 = 1, the fire count 75 and the weapon request 7 % 6 = 1.
        if (config.dbg_stress) {
            float t = client_local_time();
            int whole = trunc_saturate(t);
            input = OBJ_PLAYER_INPUT();
            input.direction = (whole / 2) & 1;
            input.jump_held = whole;
            input.fire_count = trunc_saturate(t * 10);
            input.hook_held = trunc_saturate(t * 2) & 1;
            input.weapon_request = whole % 6;
            input.aim_x = trunc_saturate(sinf(t * 3) * 100);
            input.aim_y = trunc_saturate(cosf(t * 3) * 100);
        }
        // A changed button goes out at once; otherwise an input follows once more than 40 ms have
        // passed, which carries the aim.
        send = send || buttons_differ(input, last_input) || now > last_send_time + sys_time_freq() / 25;
    } else {
        // The chat or a menu took the keys, their releases too: release the movement at once, and
        // a held fire (counted as one more change) so the pib does not shoot on after it.
        last_input.direction = 0;
        last_input.hook_held = 0;
        last_input.jump_held = 0;
        last_input.fire_count = controls_press_count(last_input.fire_count, 0);
        // Copying last_input back discards what commands changed since the last call and keeps the
        // old aim. The copy also brings the old player_state, so it is set again.
        input = last_input;
        input.player_state = player_state;
        left = right = 0;
        send = send || now > last_send_time + sys_time_freq();
    }

    // Stored even when nothing is sent. In play no button change is lost by this, since each one
    // forces a send.
    last_input = input;
    if (!send)
        return 0;
    last_send_time = now;
    sys_copy_bytes(data, &input, sizeof(input));
    return (int)sizeof(input);
}
