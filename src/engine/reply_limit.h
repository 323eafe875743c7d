// Byte budgets for answers to connectionless requests, per source address and in total.
//
// A request's source address can be forged, and most answers (server info, master lists) are
// bigger than the request: without a budget any of our servers would amplify a flood toward
// the forged address. Each address may receive so many bytes per window, all addresses
// together so many more; an answer that does not fit is not sent at all.
// Limits: a fixed table of sources; when it is full the source whose window began first is
// forgotten. The port is ignored (a host, not a socket, is the victim).
#pragma once
#include "base/system.h"

enum { REPLY_LIMIT_SOURCES = 256 };

struct REPLY_LIMIT_SOURCE {
    NET_ADDRESS address;
    int64_t window_start;   // clock value
    int bytes;
};

struct REPLY_LIMIT {
    int per_address;   // bytes one address may get per window
    int total;         // bytes all addresses together may get per window
    int64_t window;    // clock ticks
    REPLY_LIMIT_SOURCE sources[REPLY_LIMIT_SOURCES];
    REPLY_LIMIT_SOURCE all;
};

void replylimit_init(REPLY_LIMIT *limit, int per_address, int total, int window_ms);
// 1 when `bytes` more may go to the address now (they are counted), else 0.
int replylimit_take(REPLY_LIMIT *limit, const NET_ADDRESS *address, int bytes);
