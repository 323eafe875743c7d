/*
 * Holds the game server's settings record and registers its variable table during static
 * initialisation.
 */
#include "game/server/gameserver_config.h"

#include <iterator>

GAMESERVER_CONFIG gameserver_config;

[[maybe_unused]] static const int registered =
    config_register_table(gameserver_variables, (int)std::size(gameserver_variables), &gameserver_config);
