// A temporary game client that answers the engine's game hooks until the real one exists.
//
// It registers the object sizes of the protocol, sends the start info once the map is loaded,
// enters the game when the server says it is ready, and sends an idle input every tick.
// It also counts what the engine told it, which is how the engine's tests see the hooks.
#pragma once

struct STANDIN_GAME_STATS {
    int state_changes;
    int last_state;
    int connected;
    int messages;
    int last_message;
    int new_snapshots;
    int predictions;
    int inputs;
    int rcon_lines;
    char last_rcon_line[256];
};

extern STANDIN_GAME_STATS standin_game_stats;
