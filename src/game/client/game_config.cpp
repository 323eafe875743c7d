/*
 * Expands the variable list into descriptors of GAME_CONFIG fields and registers them against
 * game_config during static initialisation. The game server's descriptors are registered as well,
 * with a null target because no struct here holds their values.
 */
#include "game/client/game_config.h"
#include "game/gameserver_settings.h"

#include <iterator>

GAME_CONFIG game_config;

static const CONFIG_DESCRIPTOR variables[] = {
#define CONFIG_INT(...) CONFIG_DESCRIBE_INT(GAME_CONFIG, __VA_ARGS__)
#define CONFIG_STR(...) CONFIG_DESCRIBE_STR(GAME_CONFIG, __VA_ARGS__)
#include "game/client/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

[[maybe_unused]] static const int registered =
    config_register_table(variables, (int)std::size(variables), &game_config);
// The client knows the game server's settings for remote console completion.
[[maybe_unused]] static const int gameserver_known =
    config_register_table(gameserver_variables, (int)std::size(gameserver_variables), nullptr);
