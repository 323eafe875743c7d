/*
 * Builds the client's table of settings and registers it, bound to the one settings object, during
 * static initialisation.
 */
#include "engine/client/client_config.h"
#include "engine/server_settings.h"

#include <iterator>

CLIENT_CONFIG client_config;

// Expands the same list that declares the struct's fields, so a setting added there gains its
// descriptor too.
static const CONFIG_DESCRIPTOR variables[] = {
#define CONFIG_INT(...) CONFIG_DESCRIBE_INT(CLIENT_CONFIG, __VA_ARGS__)
#define CONFIG_STR(...) CONFIG_DESCRIBE_STR(CLIENT_CONFIG, __VA_ARGS__)
#include "engine/client/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

// Exists only so that its initialiser makes the call.
[[maybe_unused]] static const int registered =
    config_register_table(variables, (int)std::size(variables), &client_config);
// The client knows the server engine's settings for remote console completion.
[[maybe_unused]] static const int server_known =
    config_register_table(server_variables, (int)std::size(server_variables), nullptr);
