// CONTROLS: the player's keys and mouse as the player_input record sent each tick.
//
// Movement, jump, hook, fire and weapon commands are console commands that the key bindings
// run with 1 on press and 0 on release; fire and weapon switches are press counters whose
// bit 0 is the held state, so the server sees every press even between two inputs. The aim is
// the mouse motion summed into a vector of bounded length (or a gamepad's right stick, which
// points it); for spectators it is the view position itself, kept 200 units inside the map,
// starting on the first pib or the map's centre.
// Limits: one instance. A change of aim alone never makes an input go out early.
#pragma once
#include <cstdint>

#include "game/client/component.h"
#include "game/protocol.h"
#include "game/vmath.h"

class CONTROLS : public COMPONENT {
public:
    VEC2 mouse_pos;    // aim relative to the pib; for spectators the absolute view position
    VEC2 target_pos;   // where the aim points in the world
    OBJ_PLAYER_INPUT input = {};
    int left = 0, right = 0;
    OBJ_PLAYER_INPUT last_input = {};   // last handed to the engine or kept
    int64_t last_send_time = 0;
    bool was_spectating = false;

    void register_commands() override;
    void render() override;
    void handle_message(int msg_type, const void *msg) override;
    bool mouse_moved(float x, float y) override;
    // A gamepad stick's deflection (-1..1 past its dead zone) this frame: a player aims in its
    // direction at cl_joystick_aim_distance, a spectator's view moves with it.
    void stick_aim(float x, float y, float frame_seconds);

    // The input for the engine given the player's state (PLAYERSTATE_*): bytes written into
    // data (the record's 40), or 0 when nothing needs sending yet.
    int snap_input(int *data, int player_state);
};

// Where a spectator's view starts: the first pib in the snapshot, else the map's centre.
VEC2 controls_spectate_start();

// Press counter: counts each change of the held state, keeps 0..63, bit 0 = held.
int controls_press_count(int counter, int held);
