// The game server's settings (the rules). They live below both programs so that the client
// knows them too (remote console completion); only the server binds them to its record.
//
// One row per variable, as engine/config.h describes them; this file defines nothing itself.

CONFIG_INT(sv_warmup, 31, 0, 0, 0, CMD_SERVER, "Number of seconds to do warpup before round starts")
CONFIG_STR(sv_motd, 32, 900, "", CMD_SERVER, "Message of the day to display for the clients")
CONFIG_INT(sv_teamdamage, 33, 0, 0, 1, CMD_SERVER, "Team damage")
CONFIG_STR(sv_maprotation, 34, 768, "", CMD_SERVER, "Maps to rotate between")
CONFIG_INT(sv_rounds_per_map, 35, 1, 1, 100, CMD_SERVER, "Number of rounds on each map before rotating")
CONFIG_INT(sv_powerups, 36, 1, 0, 1, CMD_SERVER, "Allow powerups like ninja")
CONFIG_INT(sv_scorelimit, 37, 20, 0, 1000, CMD_SERVER, "Score limit (0 disables)")
CONFIG_INT(sv_timelimit, 38, 0, 0, 1000, CMD_SERVER, "Time limit in minutes (0 disables)")
CONFIG_STR(sv_gametype, 39, 32, "dm", CMD_SERVER, "Game type (dm, tdm, ctf)")
CONFIG_INT(sv_tournament_mode, 40, 0, 0, 1, CMD_SERVER,
           "Tournament mode. When enabled, players joins the server as spectator")
CONFIG_INT(sv_spamprotection, 41, 1, 0, 1, CMD_SERVER, "Spam protection")
CONFIG_INT(sv_spectator_slots, 42, 0, 0, 16, CMD_SERVER, "Number of slots to reserve for spectators")
CONFIG_INT(sv_teambalance_time, 43, 1, 0, 1000, CMD_SERVER,
           "How many minutes to wait before autobalancing teams")
CONFIG_INT(sv_vote_kick, 44, 1, 0, 1, CMD_SERVER, "Allow voting to kick players")
CONFIG_INT(sv_vote_kick_bantime, 45, 5, 0, 1440, CMD_SERVER,
           "The time to ban a player if kicked by vote. 0 makes it just use kick")
CONFIG_INT(sv_vote_scorelimit, 46, 0, 0, 1, CMD_SERVER, "Allow voting to change score limit")
CONFIG_INT(sv_vote_timelimit, 47, 0, 0, 1, CMD_SERVER, "Allow voting to change time limit")
CONFIG_INT(sv_bot_skill, 51, 1, 0, 2, CMD_SERVER, "Bot skill: 0 easy, 1 normal, 2 hard")
