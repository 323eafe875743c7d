// The tables through which the client engine calls the layers above it: the game client and the
// map editor.
//
// The engine never names a game symbol. The program hands it both tables before client_start, so
// the engine's library links without the game's, and a test of the engine hands it stand-ins.
// The loop calls register_commands, prefetch, init, input, render, save_config, shutdown and screen_still; the connection calls
// state_change, connected, message, rcon_line and refused; the snapshot intake calls
// new_snapshot, predict and snap_input. Every entry must be set: registering a table with an
// empty one fails, naming the entry, instead of a null call later.
#pragma once

struct MSG_UNPACKER;

struct GAME_EXPORT {
    void (*register_commands)();
    // Names the image and sound files init will load (gfx_prefetch_png, snd_prefetch_wv), in the
    // order it loads them, so workers decode them while the window opens.
    void (*prefetch)();
    void (*init)();
    // The frame's input, before client_update: a press polled in a frame is in the input sent at
    // the next tick and in the prediction that frame draws.
    void (*input)();
    void (*render)();
    void (*save_config)();   // writes the game's lines into the open "settings.cfg"
    void (*shutdown)();

    void (*state_change)(int new_state, int old_state);
    void (*connected)();   // the map is loaded and the server was told that the client is ready
    void (*message)(int id, MSG_UNPACKER *u);   // reads its fields from `u`; id is untrusted
    void (*rcon_line)(const char *text);
    void (*refused)();   // a file the player asked for was refused; client_error_string says why

    void (*new_snapshot)();
    void (*predict)();
    int (*snap_input)(int *data);   // fills at most 128 words; bytes written, 0 for nothing to send

    const char *(*item_name)(int type);   // for the debug overlay
    // 1 when nothing the game shows moves by itself (no popup waiting on the network, no page
    // animation), so the loop may draw the idle menus rarely.
    int (*screen_still)();
};

// The map editor: it takes the frame while cl_editor is set.
struct EDITOR_EXPORT {
    void (*register_commands)();
    void (*prefetch)();   // as the game's
    void (*init)();
    void (*update)();
    // 1 when the program may quit now; with unsaved map changes the editor takes the frame and
    // asks first, and quits by itself once that is confirmed.
    int (*allow_quit)();
};

// Both copy the table: 0, or -1 and a log line naming the first empty entry (nothing is kept).
int client_register_game(const GAME_EXPORT *exports);
int client_register_editor(const EDITOR_EXPORT *exports);
