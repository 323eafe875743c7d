/*
 * Expands the shared settings list into a descriptor table and registers it with the settings
 * object during static initialisation; the registered variable exists only to trigger that call.
 */
#include "game/editor/editor_config.h"

#include <iterator>

EDITOR_CONFIG editor_config;

static const CONFIG_DESCRIPTOR variables[] = {
#define CONFIG_INT(...) CONFIG_DESCRIBE_INT(EDITOR_CONFIG, __VA_ARGS__)
#define CONFIG_STR(...) CONFIG_DESCRIBE_STR(EDITOR_CONFIG, __VA_ARGS__)
#include "game/editor/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

[[maybe_unused]] static const int registered =
    config_register_table(variables, (int)std::size(variables), &editor_config);
