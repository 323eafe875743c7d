// The game server's settings as both programs know them: the server binds them to its record,
// the client gives them storage of its own for remote console completion.
#pragma once
#include "engine/config.h"

struct GAMESERVER_CONFIG {
#define CONFIG_INT CONFIG_FIELD_INT
#define CONFIG_STR CONFIG_FIELD_STR
#include "game/gameserver_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

inline const CONFIG_DESCRIPTOR gameserver_variables[] = {
#define CONFIG_INT(...) CONFIG_DESCRIBE_INT(GAMESERVER_CONFIG, __VA_ARGS__)
#define CONFIG_STR(...) CONFIG_DESCRIBE_STR(GAMESERVER_CONFIG, __VA_ARGS__)
#include "game/gameserver_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};
