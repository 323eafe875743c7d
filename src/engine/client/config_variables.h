// The client engine's settings: window, graphics, sound, input, connection, server browser.
//
// One row per variable, as engine/config.h describes them; this file defines nothing itself.

CONFIG_STR(cl_version_server, 16, 100, "version.pindrel.invalid", CMD_SAVE | CMD_CLIENT,
           "Server to use to check for new versions")
CONFIG_INT(dbg_focus, 52, 0, 0, 1, CMD_CLIENT, "Escape frees the mouse from the window")
CONFIG_STR(player_name, 54, 32, "nameless pib", CMD_SAVE | CMD_CLIENT, "Name of the player")
CONFIG_STR(clan_name, 55, 32, "", CMD_SAVE | CMD_CLIENT, "(not used)")
CONFIG_STR(password, 56, 32, "", CMD_CLIENT, "Password to the server")
CONFIG_INT(cl_cpu_throttle, 58, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Sleep a little every frame to save CPU")
CONFIG_INT(cl_refresh_rate, 59, 0, 0, 1000, CMD_SAVE | CMD_CLIENT,
           "Frames per second at most (0: the display's refresh rate)")
CONFIG_INT(cl_refresh_rate_inactive, 60, 10, 1, 1000, CMD_SAVE | CMD_CLIENT,
           "Frames per second at most while unfocused, minimised or idle in the menus")
CONFIG_INT(cl_editor, 61, 0, 0, 1, CMD_CLIENT, "Show the map editor in place of the game")
CONFIG_INT(cl_eventthread, 62, 0, 0, 1, CMD_CLIENT, "Enables the usage of a thread to pump the events")
CONFIG_INT(inp_grab, 63, 0, 0, 1, CMD_CLIENT, "Use forceful input grabbing method")
CONFIG_STR(b_filter_string, 64, 64, "", CMD_SAVE | CMD_CLIENT, "Server browser filtering string")
CONFIG_INT(b_filter_full, 65, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Filter out full server in browser")
CONFIG_INT(b_filter_empty, 66, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Filter out empty server in browser")
CONFIG_INT(b_filter_pw, 67, 0, 0, 1, CMD_SAVE | CMD_CLIENT,
           "Filter out password protected servers in browser")
CONFIG_INT(b_filter_ping, 68, 999, 0, 999, CMD_SAVE | CMD_CLIENT, "Ping to filter by in the server browser")
CONFIG_STR(b_filter_gametype, 69, 128, "", CMD_SAVE | CMD_CLIENT, "Game types to filter")
CONFIG_INT(b_filter_pure, 70, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Filter out non-standard servers in browser")
CONFIG_INT(b_filter_pure_map, 71, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Filter out non-standard maps in browser")
CONFIG_INT(b_filter_compatversion, 72, 1, 0, 1, CMD_SAVE | CMD_CLIENT,
           "Filter out non-compatible servers in browser")
CONFIG_INT(b_sort, 73, 0, 0, 256, CMD_SAVE | CMD_CLIENT, "Column the server browser sorts by")
CONFIG_INT(b_sort_order, 74, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Sort the server browser in reverse order")
CONFIG_INT(b_max_requests, 75, 10, 0, 1000, CMD_SAVE | CMD_CLIENT,
           "Number of requests to use when refreshing server browser")
CONFIG_STR(b_lan_address, 76, 64, "255.255.255.255", CMD_SAVE | CMD_CLIENT,
           "Address the LAN search broadcasts to")
CONFIG_INT(b_lan_port, 77, 8303, 1, 65528, CMD_SAVE | CMD_CLIENT,
           "First of the eight ports the LAN search asks")
CONFIG_INT(snd_buffer_size, 78, 512, 0, 0, CMD_SAVE | CMD_CLIENT, "Sound buffer size")
CONFIG_INT(snd_rate, 79, 48000, 0, 0, CMD_SAVE | CMD_CLIENT, "Sound mixing rate")
CONFIG_INT(snd_enable, 80, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Sound enable")
CONFIG_INT(snd_volume, 81, 100, 0, 100, CMD_SAVE | CMD_CLIENT, "Sound volume")
CONFIG_INT(snd_device, 82, -1, 0, 0, CMD_SAVE | CMD_CLIENT, "(deprecated) Sound device to use")
CONFIG_INT(snd_nonactive_mute, 83, 0, 0, 1, CMD_SAVE | CMD_CLIENT,
           "Mute the sound while the window is not active")
CONFIG_INT(gfx_screen_width, 84, 800, 0, 0, CMD_SAVE | CMD_CLIENT, "Screen resolution width")
CONFIG_INT(gfx_screen_height, 85, 600, 0, 0, CMD_SAVE | CMD_CLIENT, "Screen resolution height")
CONFIG_INT(gfx_fullscreen, 86, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Fullscreen")
CONFIG_INT(gfx_alphabits, 87, 0, 0, 0, CMD_SAVE | CMD_CLIENT, "Alpha bits for framebuffer  (fullscreen only)")
CONFIG_INT(gfx_clear, 89, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Clear screen before rendering")
CONFIG_INT(gfx_vsync, 90, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Vertical sync")
CONFIG_INT(gfx_display_all_modes, 91, 0, 0, 1, CMD_SAVE | CMD_CLIENT,
           "List every video mode, not only the supported ones")
CONFIG_INT(gfx_texture_compression, 92, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Use texture compression")
CONFIG_INT(gfx_texture_quality, 94, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Full quality textures (off: halved)")
CONFIG_INT(gfx_fsaa_samples, 95, 0, 0, 16, CMD_SAVE | CMD_CLIENT, "FSAA Samples")
CONFIG_INT(gfx_refresh_rate, 96, 0, 0, 0, CMD_SAVE | CMD_CLIENT, "Screen refresh rate")
CONFIG_INT(gfx_finish, 97, 1, 0, 1, CMD_SAVE | CMD_CLIENT, "Wait for the graphics to finish every frame")
CONFIG_INT(inp_mousesens, 98, 100, 5, 100000, CMD_SAVE | CMD_CLIENT, "Mouse sensitivity")
CONFIG_INT(inp_joystick_deadzone, 120, 20, 0, 90, CMD_SAVE | CMD_CLIENT,
           "Gamepad stick dead zone in percent of its travel")
CONFIG_INT(dbg_graphs, 114, 0, 0, 1, CMD_CLIENT, "Performance graphs")
CONFIG_STR(dbg_stress_server, 116, 32, "localhost", CMD_CLIENT, "Server to stress")
CONFIG_INT(dbg_fps_log, 118, 0, 0, 1, CMD_CLIENT, "Log the frames drawn in each second")
