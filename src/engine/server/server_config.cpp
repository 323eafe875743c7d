/*
 * Binds the server's variable table to its settings record during static initialisation.
 */
#include "engine/server/server_config.h"

#include <iterator>

SERVER_CONFIG server_config;

[[maybe_unused]] static const int registered =
    config_register_table(server_variables, (int)std::size(server_variables), &server_config);
