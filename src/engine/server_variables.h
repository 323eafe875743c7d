// The server engine's settings. They live below both programs so that the client knows them
// too (remote console completion); only the server binds them to its record.
//
// One row per variable, as engine/config.h describes them; this file defines nothing itself.

CONFIG_INT(dbg_dummies, 48, 0, 0, 15, CMD_SERVER, "Number of dummy players the server adds")
// The server clamps these two itself and says so (the console clamps silently).
CONFIG_INT(sv_bots, 49, 0, 0, 15, CMD_SERVER,
           "Number of bots in the game (they take slots of sv_max_clients)")
CONFIG_INT(sv_bots_fill, 50, 0, 0, 1, CMD_SERVER,
           "Bots fill the game up to sv_bots players and leave as humans join")
CONFIG_STR(sv_name, 99, 128, "unnamed server", CMD_SERVER, "Server name")
CONFIG_STR(sv_bindaddr, 100, 128, "", CMD_SERVER, "Address to bind the server to")
CONFIG_INT(sv_port, 101, 8303, 0, 0, CMD_SERVER, "Port to use for the server")
CONFIG_INT(sv_external_port, 102, 0, 0, 0, CMD_SERVER, "External port to report to the master servers")
CONFIG_STR(sv_map, 103, 128, "dm1", CMD_SERVER, "Map to use on the server")
CONFIG_INT(sv_max_clients, 104, 8, 1, 16, CMD_SERVER,
           "Maximum number of clients that are allowed on a server")
CONFIG_INT(sv_high_bandwidth, 105, 0, 0, 1, CMD_SERVER,
           "Use high bandwidth mode. Doubles the bandwidth required for the server. LAN use only")
CONFIG_INT(sv_register, 106, 1, 0, 1, CMD_SERVER, "Register server with master server for public listing")
CONFIG_STR(sv_rcon_password, 107, 32, "", CMD_SERVER, "Remote console password")
CONFIG_STR(sv_password, 108, 32, "", CMD_SERVER, "Password to join the server")
CONFIG_INT(sv_map_reload, 109, 0, 0, 1, CMD_SERVER, "Reload the current map")
