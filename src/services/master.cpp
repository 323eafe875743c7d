/*
 * Keeps a table of game servers that proved they answer at the address they announced, and sends
 * that table to browsers. A heartbeat stores nothing; it only causes an info request carrying a
 * token computed from the address. The first right answer makes the address an unlisted candidate,
 * and master_update later sends a second probe whose right answer lists it. Later heartbeats lead
 * to new probes, and right answers to those keep the entry from expiring. Wrong answers put the
 * address in a growing back-off. All state sits in the MASTER struct, which master_open must set
 * up before master_update runs.
 */
#include "services/master.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/packer.h"

static const unsigned char magic[4] = {0xff, 0xff, 0xff, 0xff};

// Converts seconds to clock ticks, so the result can be compared with differences of sys_time_get
// values.
static int64_t seconds(int n) { return sys_time_freq() * n; }

void master_init(MASTER *master) {
    // Zero also marks every entry and back-off slot as free, since an address type of 0 means
    // unused.
    memset(master, 0, sizeof(*master));
    // Zero could be a real descriptor, so "no socket" is -1, which master_close and ask_info test
    // for.
    master->sock = -1;
    master->per_address = MASTER_PER_ADDRESS;
    replylimit_init(&master->list_limit, MASTER_LIST_BYTES, MASTER_LIST_TOTAL_BYTES, 2000);
    std::random_device random;
    // random_device gives 32 bits a call, so two draws fill the 64-bit secret. A new secret on
    // each start makes tokens from an earlier run worthless.
    master->secret = (uint64_t)random() << 32 | random();
    master->last_summary = sys_time_get();
}

int master_open(MASTER *master, NET_ADDRESS bind_address) {
    master_init(master);
    bind_address.type = NET_ADDR_IPV4;
    master->sock = sys_udp_open(bind_address);
    if (master->sock < 0) {
        sys_log("master", "could not open the socket on port %d", bind_address.port);
        return -1;
    }
    sys_log("master", "listening on port %d", sys_udp_port(master->sock));
    return 0;
}

// Resetting the socket to -1 makes a second close do nothing.
void master_close(MASTER *master) {
    if (master->sock >= 0)
        sys_udp_close(master->sock);
    master->sock = -1;
}

int master_port(const MASTER *master) { return sys_udp_port(master->sock); }

int master_listed_count(const MASTER *master) {
    int n = 0;
    for (const MASTER_ENTRY &e : master->entries)
        if (e.address.type && e.listed)
            n++;
    return n;
}

// Compares the IP without the port, so servers on different ports of one machine count together
// towards the per-address cap.
static int same_host(const NET_ADDRESS *a, const NET_ADDRESS *b) { return memcmp(a->ip, b->ip, 4) == 0; }

static MASTER_ENTRY *find_entry(MASTER *master, const NET_ADDRESS *address) {
    for (MASTER_ENTRY &e : master->entries)
        if (e.address.type && sys_addr_compare(&e.address, address) == 0)
            return &e;
    return nullptr;
}

static const MASTER_ENTRY *find_entry(const MASTER *master, const NET_ADDRESS *address) {
    return find_entry((MASTER *)master, address);
}

// A full 64-bit mix, so the byte kept tells nothing about the secret, other addresses, stages
// or rounds.
static int make_token(const MASTER *master, const NET_ADDRESS *address, int stage, int64_t round) {
    // The IP fills bits 16 to 47 and the port bits 0 to 15, so no two addresses give the same
    // input to the mix.
    uint64_t h =
        master->secret ^ ((uint64_t)address->ip[0] << 40 | (uint64_t)address->ip[1] << 32 |
                          (uint64_t)address->ip[2] << 24 | (uint64_t)address->ip[3] << 16 | address->port);
    h += (uint64_t)round * 0x9e3779b97f4a7c15ull + (uint64_t)stage * 0xd1b54a32d192ed03ull;
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    // One byte gives a blind guess a 1 in 256 chance, and two stages in a row 1 in 65536.
    return (int)(h & 0xff);
}

// Dividing the clock gives the same number throughout a round, so tokens can be computed again
// when an answer comes and need not be stored.
static int64_t current_round() { return sys_time_get() / seconds(MASTER_ROUND_SECONDS); }

// Stage 1 for a first probe and for the probes that keep a listed server listed; stage 2 for
// the second probe of a candidate.
static int probe_stage(const MASTER *master, const NET_ADDRESS *address) {
    const MASTER_ENTRY *e = find_entry(master, address);
    return e && !e->listed ? 2 : 1;
}

// Used both to send a probe and to check its answer. The stage is read from the table, so the
// check must come before the answer changes the entry.
int master_token(const MASTER *master, const NET_ADDRESS *address) {
    return make_token(master, address, probe_stage(master, address), current_round());
}

static void ask_info(MASTER *master, const NET_ADDRESS *address) {
    // The request is smaller than the heartbeat that caused it: no amplification either way.
    unsigned char request[9];
    memcpy(request, magic, 4);
    memcpy(request + 4, "gie2", 4);
    request[8] = (unsigned char)master_token(master, address);
    master->probes++;
    if (master->sock >= 0)
        net_packet_send_connless(master->sock, address, request, sizeof(request));
}

static MASTER_BACKOFF *find_backoff(MASTER *master, const NET_ADDRESS *address) {
    for (MASTER_BACKOFF &b : master->backoffs)
        if (b.address.type && sys_addr_compare(&b.address, address) == 0)
            return &b;
    return nullptr;
}

// A record whose time has passed is kept, so the next wrong answer still finds the longer wait.
static int in_backoff(MASTER *master, const NET_ADDRESS *address) {
    MASTER_BACKOFF *b = find_backoff(master, address);
    return b && sys_time_get() < b->until;
}

// A wrong answer: this probe is over, and the next one waits longer each time.
static void start_backoff(MASTER *master, const NET_ADDRESS *address) {
    master->wrong++;
    MASTER_BACKOFF *b = find_backoff(master, address);
    if (!b) {
        // Takes a free slot if there is one, otherwise the record whose back-off ends soonest, as
        // it has the least left to enforce.
        for (MASTER_BACKOFF &c : master->backoffs)
            if (!b || !c.address.type || (b->address.type && c.until < b->until))
                b = &c;
        memset(b, 0, sizeof(*b));
        b->address = *address;
        b->seconds = MASTER_BACKOFF_SECONDS;
    }
    b->until = sys_time_get() + seconds(b->seconds);
    // Doubled after use: the first wrong answer waits the starting time, the second twice that,
    // the third four times, up to the maximum.
    b->seconds = b->seconds * 2 > MASTER_BACKOFF_MAX_SECONDS ? MASTER_BACKOFF_MAX_SECONDS : b->seconds * 2;
}

// Candidates count as well as listed servers, so unproven addresses also use up the cap.
static int entries_of_host(const MASTER *master, const NET_ADDRESS *address) {
    int n = 0;
    for (const MASTER_ENTRY &e : master->entries)
        if (e.address.type && same_host(&e.address, address))
            n++;
    return n;
}

static void on_heartbeat(MASTER *master, const NET_ADDRESS *from, int port) {
    if (port <= 0 || port > 65535)
        return;
    NET_ADDRESS address = *from;
    address.port = (unsigned short)port;
    // A known address skips the cap, otherwise a host at its limit could no longer refresh the
    // servers it already has.
    if (!find_entry(master, &address) && entries_of_host(master, &address) >= master->per_address) {
        master->refused++;
        return;
    }
    if (in_backoff(master, &address)) {
        master->refused++;
        return;
    }
    ask_info(master, &address);
}

static void format(const NET_ADDRESS *address, char *text, int size) { sys_addr_format(address, text, size); }

static void on_right_answer(MASTER *master, const NET_ADDRESS *from) {
    // A right answer clears the back-off record, so a later mistake starts again from the shortest
    // wait.
    MASTER_BACKOFF *b = find_backoff(master, from);
    if (b)
        memset(b, 0, sizeof(*b));
    char text[64];
    format(from, text, sizeof(text));
    if (MASTER_ENTRY *e = find_entry(master, from)) {
        e->last_confirmed = sys_time_get();
        if (!e->listed) {
            e->listed = 1;
            sys_log("master", "listed %s", text);
        }
        return;
    }
    // The cap is checked again because heartbeats for several ports may all have passed it before
    // any of them had an entry.
    if (entries_of_host(master, from) >= master->per_address) {
        master->refused++;
        return;
    }
    for (MASTER_ENTRY &e : master->entries) {
        if (e.address.type)
            continue;
        memset(&e, 0, sizeof(e));
        e.address = *from;
        e.since = e.last_confirmed = sys_time_get();
        // Counted after the address is stored, so the new entry is included and the message comes
        // when the last place is taken.
        if (entries_of_host(master, from) == master->per_address)
            sys_log("master",
                    "%d.%d.%d.%d has reached its cap of %d servers; further heartbeats from it are refused",
                    from->ip[0], from->ip[1], from->ip[2], from->ip[3], master->per_address);
        return;   // the second probe follows in master_update
    }
    master->refused++;
    // Logged once until master_update clears the flag with the summary, so a full table does not
    // flood the log.
    if (!master->full_logged) {
        master->full_logged = 1;
        sys_log("master", "the table is full (%d servers); %s waits for a free entry", MASTER_MAX_SERVERS,
                text);
    }
}

// An answer must carry our token for the sender and then parse as the client would read it.
static int answer_token(const unsigned char *data, int size) {
    unsigned char copy[NET_MAX_PACKETSIZE];   // the reader sanitises strings in place
    if (size - 8 > (int)sizeof(copy))
        return -1;
    memcpy(copy, data + 8, (size_t)(size - 8));
    MSG_UNPACKER unpacker;
    msgunpacker_reset(&unpacker, copy, size - 8);
    const char *token = msgunpacker_get_string(&unpacker);
    int value = -1;
    // At most three digits, so atoi cannot overflow. Values such as 999 get through here but match
    // no token, which is at most 255.
    if (token[0] && strlen(token) <= 3 && strspn(token, "0123456789") == strlen(token))
        value = atoi(token);
    // Reads on past the token only to make the unpacker report an answer that is cut short.
    for (int i = 0; i < 8; i++)
        msgunpacker_get_string(&unpacker);
    return unpacker.error ? -1 : value;
}

static void on_answer(MASTER *master, const NET_ADDRESS *from, const unsigned char *data, int size) {
    // An address in back-off gets no hearing at all: one guess per back-off.
    if (in_backoff(master, from))
        return;
    const MASTER_ENTRY *candidate = find_entry(master, from);
    if (candidate && !candidate->listed && !candidate->second_probe_sent)
        return;   // nothing asked yet: a late duplicate of the first answer, or a guess
    int token = answer_token(data, size);
    if (token >= 0 && token == master_token(master, from)) {
        on_right_answer(master, from);
        return;
    }
    MASTER_ENTRY *e = find_entry(master, from);
    // Only a candidate is erased. A listed server stays listed after a wrong answer and drops out
    // only if no right one follows before it expires.
    if (e && !e->listed)
        memset(e, 0, sizeof(*e));   // the candidate starts over
    start_backoff(master, from);
}

static void send_list(MASTER *master, const NET_ADDRESS *to) {
    // The whole list or nothing: a browser that got part of it would show a wrong list.
    int listed = master_listed_count(master);
    // Rounds up: if a packet held 100 records, 250 servers would need 349 / 100 = 3 packets. An
    // empty list still costs one, the header alone.
    int packets = listed ? (listed + MASTER_LIST_PER_PACKET - 1) / MASTER_LIST_PER_PACKET : 1;
    int bytes = packets * (NET_CONNLESS_HEADER_SIZE + 8) + listed * 6;
    if (!replylimit_take(&master->list_limit, to, bytes))
        return;
    unsigned char packet[8 + MASTER_LIST_PER_PACKET * 6];
    memcpy(packet, MASTER_HEADER_LIST, MASTER_HEADER_SIZE);
    int count = 0, sent = 0;
    for (const MASTER_ENTRY &e : master->entries) {
        if (!e.address.type || !e.listed)
            continue;
        unsigned char *r = packet + 8 + count * 6;
        memcpy(r, e.address.ip, 4);
        // Low byte first, as in the heartbeat: port 8303 (0x206f) goes out as 6f 20.
        r[4] = (unsigned char)(e.address.port & 0xff);
        r[5] = (unsigned char)(e.address.port >> 8);
        if (++count == MASTER_LIST_PER_PACKET) {
            net_packet_send_connless(master->sock, to, packet, 8 + count * 6);
            count = 0;
            sent++;
        }
    }
    // Sends the partly filled last packet, or an empty list if nothing went out. When the last
    // packet was exactly full, nothing more is sent, which matches the budgeted count.
    if (count || !sent)
        net_packet_send_connless(master->sock, to, packet, 8 + count * 6);
}

void master_handle(MASTER *master, const NET_ADDRESS *from, const void *data, int size) {
    const unsigned char *bytes = (const unsigned char *)data;
    // The 8-byte minimum covers the magic and the four-letter type, so the comparisons below stay
    // within the data.
    if (!from || from->type != NET_ADDR_IPV4 || size < 8 || memcmp(bytes, magic, 4) != 0)
        return;
    if (size == 10 && memcmp(bytes + 4, "regs", 4) == 0) {
        on_heartbeat(master, from, bytes[8] | (bytes[9] << 8));
    } else if (size == 8 && memcmp(bytes + 4, "reqt", 4) == 0) {
        send_list(master, from);
    } else if (memcmp(bytes + 4, "inf2", 4) == 0) {
        on_answer(master, from, bytes, size);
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
    // Read after the socket is drained, so an answer that was already waiting renews its entry
    // before expiry is judged.
    int64_t now = sys_time_get();
    for (MASTER_ENTRY &e : master->entries) {
        if (!e.address.type)
            continue;
        char text[64];
        format(&e.address, text, sizeof(text));
        if (e.listed && now - e.last_confirmed > seconds(MASTER_EXPIRE_SECONDS)) {
            sys_log("master", "expired %s", text);
            memset(&e, 0, sizeof(e));
        } else if (!e.listed && now - e.since > seconds(MASTER_CANDIDATE_SECONDS)) {
            memset(&e, 0, sizeof(e));
        } else if (!e.listed && !e.second_probe_sent &&
                   now - e.since >= seconds(MASTER_SECOND_PROBE_SECONDS)) {
            // Not at once: a game server answers one full info per second and address.
            e.second_probe_sent = 1;
            // The entry is still unlisted, so this probe carries the stage 2 token. on_answer
            // ignores the candidate's answers until the flag above is set.
            ask_info(master, &e.address);
        }
    }
    if (now - master->last_summary >= seconds(MASTER_SUMMARY_SECONDS)) {
        sys_log("master",
                "%d servers listed; last minute: %d probes, %d heartbeats refused, %d wrong answers",
                master_listed_count(master), master->probes, master->refused, master->wrong);
        master->last_summary = now;
        master->probes = master->refused = master->wrong = master->full_logged = 0;
    }
}
