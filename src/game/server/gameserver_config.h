// The game server's record of its settings (game/gameserver_variables.h).
#pragma once
#include "game/gameserver_settings.h"

extern GAMESERVER_CONFIG gameserver_config;
