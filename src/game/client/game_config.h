// The game client's settings (game/client/config_variables.h), registered when the program starts.
#pragma once
#include "engine/config.h"

struct GAME_CONFIG {
#define CONFIG_INT CONFIG_FIELD_INT
#define CONFIG_STR CONFIG_FIELD_STR
#include "game/client/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

extern GAME_CONFIG game_config;
