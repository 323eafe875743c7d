#include "services/master.h"

#include <cstring>
#include <random>

#include "engine/packer.h"

static const unsigned char magic[4] = {0xff, 0xff, 0xff, 0xff};

static int64_t seconds(int n) { return sys_time_freq() * n; }

int master_open(MASTER *master, NET_ADDRESS bind_address) {
    memset(master, 0, sizeof(*master));
    replylimit_init(&master->list_limit, MASTER_LIST_BYTES, MASTER_LIST_TOTAL_BYTES, 2000);
    std::random_device random;
    master->secret = (uint64_t)random() << 32 | random();
    bind_address.type = NET_ADDR_IPV4;
    master->sock = sys_udp_open(bind_address);
    if (master->sock < 0) {
        sys_log("master", "could not open the socket on port %d", bind_address.port);
        return -1;
    }
    sys_log("master", "listening on port %d", sys_udp_port(master->sock));
    return 0;
}

void master_close(MASTER *master) {
    if (master->sock >= 0)
        sys_udp_close(master->sock);
    master->sock = -1;
}

int master_port(const MASTER *master) { return sys_udp_port(master->sock); }

int master_listed_count(const MASTER *master) {
    int n = 0;
    for (const MASTER_ENTRY &e : master->entries)
        if (e.address.type)
            n++;
    return n;
}

static MASTER_ENTRY *find_entry(MASTER *master, const NET_ADDRESS *address) {
    for (MASTER_ENTRY &e : master->entries)
        if (e.address.type && sys_addr_compare(&e.address, address) == 0)
            return &e;
    return nullptr;
}

int master_token(const MASTER *master, const NET_ADDRESS *address) {
    uint64_t h = master->secret ^ ((uint64_t)address->ip[0] << 40 | (uint64_t)address->ip[1] << 32 |
                                   (uint64_t)address->ip[2] << 24 | (uint64_t)address->ip[3] << 16 | address->port);
    // A full 64-bit mix, so the byte kept tells nothing about the secret or other addresses.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return (int)(h & 0xff);
}

static void ask_info(MASTER *master, const NET_ADDRESS *address) {
    // The request is smaller than the heartbeat that caused it: no amplification either way.
    unsigned char request[9];
    memcpy(request, magic, 4);
    memcpy(request + 4, "gie2", 4);
    request[8] = (unsigned char)master_token(master, address);
    net_packet_send_connless(master->sock, address, request, sizeof(request));
}

static void on_heartbeat(MASTER *master, const NET_ADDRESS *from, int port) {
    if (port <= 0 || port > 65535)
        return;
    NET_ADDRESS address = *from;
    address.port = (unsigned short)port;
    if (MASTER_ENTRY *e = find_entry(master, &address))
        e->last_heartbeat = sys_time_get();
    else
        ask_info(master, &address);
}

static void on_answer(MASTER *master, const NET_ADDRESS *from) {
    if (find_entry(master, from))
        return;
    for (MASTER_ENTRY &e : master->entries)
        if (!e.address.type) {
            e.address = *from;
            e.last_heartbeat = sys_time_get();
            char text[64];
            sys_addr_format(&e.address, text, sizeof(text));
            sys_log("master", "listed %s", text);
            return;
        }
    // Full: newcomers wait for an expiry.
}

// An answer must carry our token for the sender and then parse as the client would read it.
static int answer_valid(const MASTER *master, const NET_ADDRESS *from, const unsigned char *data, int size) {
    unsigned char copy[NET_MAX_PACKETSIZE];   // the reader sanitises strings in place
    if (size - 8 > (int)sizeof(copy))
        return 0;
    memcpy(copy, data + 8, (size_t)(size - 8));
    MSG_UNPACKER unpacker;
    msgunpacker_reset(&unpacker, copy, size - 8);
    char token[8];
    sys_str_format(token, sizeof(token), "%d", master_token(master, from));
    if (strcmp(msgunpacker_get_string(&unpacker), token) != 0)
        return 0;
    for (int i = 0; i < 8; i++)
        msgunpacker_get_string(&unpacker);
    return !unpacker.error;
}

static void send_list(MASTER *master, const NET_ADDRESS *to) {
    unsigned char packet[8 + MASTER_LIST_PER_PACKET * 6];
    memcpy(packet, MASTER_HEADER_LIST, MASTER_HEADER_SIZE);
    int count = 0;
    bool sent_any = false;
    auto flush = [&]() {
        int size = 8 + count * 6;
        if (!replylimit_take(&master->list_limit, to, size + NET_CONNLESS_HEADER_SIZE))
            return false;
        net_packet_send_connless(master->sock, to, packet, size);
        count = 0;
        sent_any = true;
        return true;
    };
    for (const MASTER_ENTRY &e : master->entries) {
        if (!e.address.type)
            continue;
        unsigned char *r = packet + 8 + count * 6;
        memcpy(r, e.address.ip, 4);
        r[4] = (unsigned char)(e.address.port & 0xff);
        r[5] = (unsigned char)(e.address.port >> 8);
        if (++count == MASTER_LIST_PER_PACKET && !flush())
            return;
    }
    if (count || !sent_any)
        flush();
}

void master_handle(MASTER *master, const NET_ADDRESS *from, const void *data, int size) {
    const unsigned char *bytes = (const unsigned char *)data;
    if (!from || from->type != NET_ADDR_IPV4 || size < 8 || memcmp(bytes, magic, 4) != 0)
        return;
    if (size == 10 && memcmp(bytes + 4, "regs", 4) == 0) {
        on_heartbeat(master, from, bytes[8] | (bytes[9] << 8));
    } else if (size == 8 && memcmp(bytes + 4, "reqt", 4) == 0) {
        send_list(master, from);
    } else if (memcmp(bytes + 4, "inf2", 4) == 0 && answer_valid(master, from, bytes, size)) {
        on_answer(master, from);
    }
}

void master_update(MASTER *master) {
    unsigned char datagram[NET_MAX_PACKETSIZE];
    NET_ADDRESS from;
    // Bounded per pass, so a flood cannot keep expiry from running.
    for (int n = 0; n < 1024; n++) {
        int size = sys_udp_recv(master->sock, &from, datagram, sizeof(datagram));
        if (size <= 0)
            break;
        if (size < NET_CONNLESS_HEADER_SIZE || !(datagram[0] & (PACKET_FLAG_CONNLESS << 4)))
            continue;
        master_handle(master, &from, datagram + NET_CONNLESS_HEADER_SIZE, size - NET_CONNLESS_HEADER_SIZE);
    }
    int64_t now = sys_time_get();
    for (MASTER_ENTRY &e : master->entries) {
        if (e.address.type && now - e.last_heartbeat > seconds(MASTER_EXPIRE_SECONDS)) {
            char text[64];
            sys_addr_format(&e.address, text, sizeof(text));
            sys_log("master", "expired %s", text);
            memset(&e, 0, sizeof(e));
        }
    }
}
