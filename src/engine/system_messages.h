// Ids of the engine's system messages, spoken by the client and our server alike.
//
// A message word carries id << 1 | 1 for these and id << 1 for game messages, so both sides must
// agree on every number here; the gaps are ids no side sends.
#pragma once

enum {
    SYSMSG_INFO = 1,
    SYSMSG_MAP_CHANGE = 2,
    SYSMSG_MAP_DATA = 3,
    SYSMSG_SNAP = 4,
    SYSMSG_SNAP_EMPTY = 5,
    SYSMSG_SNAP_SINGLE = 6,
    SYSMSG_INPUT_TIMING = 8,
    SYSMSG_RCON_AUTH_STATUS = 9,
    SYSMSG_RCON_LINE = 10,
    SYSMSG_READY = 13,
    SYSMSG_ENTER_GAME = 14,
    SYSMSG_INPUT = 15,
    SYSMSG_RCON_CMD = 16,
    SYSMSG_RCON_AUTH = 17,
    SYSMSG_REQUEST_MAP_DATA = 18,
    SYSMSG_PING = 21,
    SYSMSG_PING_REPLY = 22,
};
