// What game servers, the master and the browser say to each other about the server list.
//
// All of it is connectionless: an 8-byte header (four 0xff bytes and a 4-letter tag) and a body.
// A game server sends "regs" heartbeats to the master; the browser asks the master with "reqt"
// and gets "list" packets of 6-byte records (IPv4 address, then the port low byte first).
//
// The heartbeat (ours; the client never sees it):
//   ff ff ff ff 'r' 'e' 'g' 's'  port-low port-high
// The port is the game port to list; the address is the heartbeat's source address.
#pragma once

enum {
    MASTER_PORT = 8300,
    MASTER_HEARTBEAT_SECONDS = 15,
    MASTER_HEADER_SIZE = 8,
    MASTER_LIST_RECORD_SIZE = 6,
    MASTER_HEARTBEAT_SIZE = 10,
};

inline constexpr unsigned char MASTER_HEADER_HEARTBEAT[MASTER_HEADER_SIZE] = {0xff, 0xff, 0xff, 0xff,
                                                                              'r',  'e',  'g',  's'};
inline constexpr unsigned char MASTER_HEADER_LIST_REQUEST[MASTER_HEADER_SIZE] = {0xff, 0xff, 0xff, 0xff,
                                                                                 'r',  'e',  'q',  't'};
inline constexpr unsigned char MASTER_HEADER_LIST[MASTER_HEADER_SIZE] = {0xff, 0xff, 0xff, 0xff,
                                                                         'l',  'i',  's',  't'};

// The heartbeat a game server sends for `port`; `out` holds MASTER_HEARTBEAT_SIZE bytes. Returns the size.
int master_heartbeat_packet(unsigned char *out, int port);
