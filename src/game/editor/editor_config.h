// The map editor's settings (game/editor/config_variables.h), registered when the program starts.
#pragma once
#include "engine/config.h"

struct EDITOR_CONFIG {
#define CONFIG_INT CONFIG_FIELD_INT
#define CONFIG_STR CONFIG_FIELD_STR
#include "game/editor/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

extern EDITOR_CONFIG editor_config;
