// The map editor's settings.
//
// One row per variable, as engine/config.h describes them; this file defines nothing itself.

CONFIG_INT(ed_showkeys, 12, 0, 0, 1, CMD_SAVE | CMD_CLIENT, "Show the keys pressed in the editor")
