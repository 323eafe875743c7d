// The game server's announcements to the master servers of "masters.cfg".
//
// The file uses the client's format, one master per line: a host name and optionally its
// address ("master.example.org 10.0.0.5"); the address may carry a port (":8300" when absent).
// A host name without an address is looked up on the engine's worker. Without the file the
// default masters are used, whose names lie under ".invalid" (so nothing leaves the machine
// until someone configures a master). While sv_register is on, every master gets the
// heartbeat of master.h from the game socket every MASTER_HEARTBEAT_SECONDS.
// Limits: HEARTBEAT_MAX_MASTERS masters; main thread only.
#pragma once
#include "engine/network.h"

enum { HEARTBEAT_MAX_MASTERS = 4 };

// Forgets the masters; the first update with sv_register on reads "masters.cfg" (searched like
// every file) and starts the lookups.
void heartbeat_init();
// Sends what is due through the game socket.
void heartbeat_update(NET_SERVER *net);
// How many masters have an address (for tests and the log).
int heartbeat_master_count();
