// The base of every game client component: a handful of virtual operations driven by
// GAME_CLIENT in the order of its lists (which is also the drawing order).
//
// A component has no data of its own here; it reaches the game client and the other components
// through the one global `game_client` (gameclient.h).
#pragma once

struct DATAFILE;
struct INPUT_EVENT;

class COMPONENT {
public:
    virtual ~COMPONENT() {}
    virtual void state_changed(int new_state, int old_state) {
        (void)new_state;
        (void)old_state;
    }
    virtual void register_commands() {}
    virtual void init() {}
    virtual void save_config() {}   // writes lines into the open "settings.cfg"
    virtual void reset() {}         // start-up, each new map, each state change
    virtual void render() {}
    virtual void map_loaded(DATAFILE *map) { (void)map; }   // the map just indexed; null for none
    // msg points at the unpacked GAMEMSG_ record of msg_type (protocol.h).
    virtual void handle_message(int msg_type, const void *msg) {
        (void)msg_type;
        (void)msg;
    }
    // True consumes the motion or event: later components in the input list do not see it.
    virtual bool mouse_moved(float x, float y) {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool handle_input(const INPUT_EVENT &event) {
        (void)event;
        return false;
    }
};
