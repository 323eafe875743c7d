// The server engine's record of its settings (engine/server_variables.h).
#pragma once
#include "engine/server_settings.h"

extern SERVER_CONFIG server_config;
