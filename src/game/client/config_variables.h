// The game client's settings: the player, the interface and what the components draw.
//
// One row per variable, as engine/config.h describes them; this file defines nothing itself.

CONFIG_INT(cl_predict, 1, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Predict client movements")
CONFIG_INT(cl_nameplates, 2, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Show nameplates")
CONFIG_INT(cl_nameplates_always, 3, 0, 0, 1, CMD_SAVE | CMD_CLIENT,
           "Always show nameplats disregarding of distance")
CONFIG_INT(cl_autoswitch_weapons, 4, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Auto switch weapon on pickup")
CONFIG_INT(cl_showfps, 5, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Show ingame FPS counter")
CONFIG_INT(cl_airjumpindicator, 6, 1, 0, 1, CMD_SAVE | CMD_CLIENT,
           "Show whether the air jump is still available (feet drawn dim once it is used)")
CONFIG_INT(cl_threadsoundloading, 7, 0, 0, 1, CMD_SAVE | CMD_CLIENT,
           "Load sounds on a thread (not supported: always off)")
CONFIG_INT(cl_warning_teambalance, 8, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Warn about team balance")
CONFIG_INT(cl_mouse_deadzone, 9, 300, 0, 0, CMD_SAVE | CMD_CLIENT,
           "Mouse distance from the pib within which the camera does not follow")
CONFIG_INT(cl_mouse_followfactor, 10, 60, 0, 200, CMD_SAVE | CMD_CLIENT,
           "How far the camera follows the mouse, in percent")
CONFIG_INT(cl_mouse_max_distance, 11, 800, 0, 0, CMD_SAVE | CMD_CLIENT,
           "Maximum distance of the mouse from the pib")
CONFIG_INT(cl_joystick_aim_distance, 119, 400, 50, 2000, CMD_SAVE | CMD_CLIENT,
           "Distance of the aim from the pib while the gamepad's right stick points")
CONFIG_INT(cl_flow, 13, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "(not used)")
CONFIG_INT(cl_show_welcome, 14, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Show the welcome message at the next start")
CONFIG_INT(cl_motd_time, 15, 10, 0, 100, CMD_SAVE | CMD_CLIENT,
           "How long to show the server message of the day")
CONFIG_INT(cl_hueloop_color, 17, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Use a hueloop colored pib")
CONFIG_INT(cl_hueloop_color_speed, 18, 1600, 100, 100000, CMD_SAVE | CMD_CLIENT,
           "The speed of the hueloop color")
CONFIG_INT(player_use_custom_color, 19, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Toggles usage of custom colors")
CONFIG_INT(player_color_body, 20, 65408, 0, 0, CMD_SAVE | CMD_CLIENT, "Player body color")
CONFIG_INT(player_color_feet, 21, 65408, 0, 0, CMD_SAVE | CMD_CLIENT, "Player feet color")
CONFIG_STR(player_skin, 22, 64, "default", CMD_SAVE | CMD_CLIENT, "Player skin")
CONFIG_INT(ui_page, 23, 5, 0, 10, CMD_SAVE | CMD_CLIENT, "Interface page")
CONFIG_STR(ui_server_address, 24, 128, "localhost:8303", CMD_SAVE | CMD_CLIENT, "Interface server address")
CONFIG_INT(ui_scale, 25, 100, 1, 100000, CMD_SAVE | CMD_CLIENT, "Interface scale")
CONFIG_INT(ui_color_hue, 26, 160, 0, 255, CMD_SAVE | CMD_CLIENT, "Interface color hue")
CONFIG_INT(ui_color_sat, 27, 70, 0, 255, CMD_SAVE | CMD_CLIENT, "Interface color saturation")
CONFIG_INT(ui_color_lht, 28, 175, 0, 255, CMD_SAVE | CMD_CLIENT, "Interface color lightness")
CONFIG_INT(ui_color_alpha, 29, 228, 0, 255, CMD_SAVE | CMD_CLIENT, "Interface alpha")
CONFIG_INT(gfx_noclip, 30, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Disable clipping")
CONFIG_INT(dbg_tuning, 53, 0, 0, 1, CMD_CLIENT, "Show the tuning parameters in use")
CONFIG_INT(gfx_color_depth, 88, 24, 16, 24, CMD_SAVE | CMD_CLIENT,
           "Colors bits for framebuffer (fullscreen only)")
CONFIG_INT(gfx_high_detail, 93, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "High detail")
CONFIG_STR(ui_host_name, 121, 128, "", CMD_SAVE | CMD_CLIENT,
           "Name of the server the Create page hosts (empty: named after the player)")
CONFIG_STR(ui_host_map, 122, 32, "dm1", CMD_SAVE | CMD_CLIENT, "Map the Create page hosts")
CONFIG_INT(ui_host_gametype, 123, 0, 0, 2, CMD_SAVE | CMD_CLIENT,
           "Game type the Create page hosts (0 dm, 1 tdm, 2 ctf)")
CONFIG_INT(ui_host_score_limit, 124, 20, 0, 1000, CMD_SAVE | CMD_CLIENT,
           "Score limit of the server the Create page hosts (0: none)")
CONFIG_INT(ui_host_time_limit, 125, 0, 0, 1000, CMD_SAVE | CMD_CLIENT,
           "Time limit in minutes of the server the Create page hosts (0: none)")
CONFIG_INT(ui_host_bots, 126, 4, 0, 15, CMD_SAVE | CMD_CLIENT, "Bots on the server the Create page hosts")
CONFIG_INT(ui_host_bot_skill, 127, 1, 0, 2, CMD_SAVE | CMD_CLIENT,
           "Skill of the Create page's bots (0 easy, 1 normal, 2 hard)")
CONFIG_INT(ui_host_lan, 128, 1, 0, 1, CMD_SAVE | CMD_CLIENT,
           "Whether the server the Create page hosts is seen on the LAN")
