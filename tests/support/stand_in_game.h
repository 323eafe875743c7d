// Stand-ins for the game client and the editor, for tests of the client engine alone: the game
// entries do nothing and send no input, and the editor always lets the program quit.
#pragma once
#include "engine/client/game_export.h"

extern const GAME_EXPORT stand_in_game;
extern const EDITOR_EXPORT stand_in_editor;
