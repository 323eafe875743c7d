// The client engine's settings (engine/client/config_variables.h), registered when the program starts.
#pragma once
#include "engine/config.h"

struct CLIENT_CONFIG {
#define CONFIG_INT CONFIG_FIELD_INT
#define CONFIG_STR CONFIG_FIELD_STR
#include "engine/client/config_variables.h"
#undef CONFIG_INT
#undef CONFIG_STR
};

extern CLIENT_CONFIG client_config;
