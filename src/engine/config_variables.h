// The engine's settings: the ones every program reads (logging, debugging, the network).
//
// One row per variable, as engine/config.h describes them; this file defines nothing itself.

CONFIG_STR(logfile, 57, 128, "", CMD_SAVE | CMD_CLIENT, "Filename to log all output to")
CONFIG_INT(debug, 110, 0, 0, 1, CMD_CLIENT | CMD_SERVER, "Debug mode")
// dbg_stress and dbg_hitch are read by the client alone, but the server has always taken them.
CONFIG_INT(dbg_stress, 111, 0, 0, 0, CMD_CLIENT | CMD_SERVER, "Stress systems")
CONFIG_INT(dbg_stress_network, 112, 0, 0, 0, CMD_CLIENT | CMD_SERVER, "Stress network")
CONFIG_INT(dbg_pref, 113, 0, 0, 1, CMD_SERVER, "Performance outputs")
CONFIG_INT(dbg_hitch, 115, 0, 0, 0, CMD_SERVER, "Hitch warnings")
