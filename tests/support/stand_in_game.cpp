/*
 * Fills the client engine's two callback tables with functions that have no effect and return
 * fixed values, so the engine can run without a real game or editor.
 */
#include "support/stand_in_game.h"

namespace {

void nothing() {}
void state_change(int new_state, int old_state) {}
void message(int id, MSG_UNPACKER *u) {}
void rcon_line(const char *text) {}
int snap_input(int *data) { return 0; }
const char *item_name(int type) { return "unknown"; }
int yes() { return 1; }

}   // namespace

// Entries are matched by position, so their order must follow the struct's fields.
const GAME_EXPORT stand_in_game = {nothing, nothing,      nothing,    nothing,   nothing,   nothing,
                                   nothing, state_change, nothing,    message,   rcon_line, nothing,
                                   nothing, nothing,      snap_input, item_name, yes};
const EDITOR_EXPORT stand_in_editor = {nothing, nothing, nothing, nothing, yes};
