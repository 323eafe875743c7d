/*
 * Keeps a short list of master servers and sends each one whose address is known a periodic packet
 * naming the game port. An entry starts with a finished address, a failed one or a pending lookup,
 * and heartbeat_update polls the pending ones until they settle. heartbeat_init must run first;
 * the list is then read by the first update that finds sv_register on, and is kept until the next
 * heartbeat_init.
 */
#include "engine/server/heartbeat.h"

#include <cstring>

#include "engine/config.h"
#include "engine/engine.h"
#include "engine/master_protocol.h"
#include "engine/storage.h"
#include "engine/server/server_config.h"

enum { LOOKUP_NONE, LOOKUP_PENDING, LOOKUP_DONE, LOOKUP_FAILED };

struct HEARTBEAT_MASTER {
    char hostname[128];
    // While a lookup is pending only the port in here counts.
    NET_ADDRESS address;
    int state;
    HOST_LOOKUP lookup;
    // Clock value of the latest heartbeat; 0 means none yet, which makes the first one due at
    // once.
    int64_t last_sent;
};

static HEARTBEAT_MASTER masters[HEARTBEAT_MAX_MASTERS];
static int num_masters;
static int masters_loaded;

static const char *const default_masters[HEARTBEAT_MAX_MASTERS] = {
    "master1.pindrel.invalid", "master2.pindrel.invalid", "master3.pindrel.invalid",
    "master4.pindrel.invalid"};

static void add_master(const char *hostname, const char *address) {
    if (num_masters >= HEARTBEAT_MAX_MASTERS || !hostname[0])
        return;
    // The entry is taken before its address is parsed, so a line with a bad address still uses one
    // of the places.
    HEARTBEAT_MASTER *m = &masters[num_masters++];
    m->address = NET_ADDRESS();
    sys_str_copy(m->hostname, hostname, sizeof(m->hostname));
    if (address && address[0]) {
        if (sys_addr_from_str(&m->address, address) != 0 || m->address.type != NET_ADDR_IPV4) {
            sys_log("server", "masters.cfg: '%s' is no IPv4 address", address);
            m->state = LOOKUP_FAILED;
            return;
        }
        if (!m->address.port)
            m->address.port = MASTER_PORT;
        // 0.0.0.0 is how the client's list marks a master it could not look up: look it up here,
        // keeping the port it names.
        static const unsigned char unknown[4] = {0, 0, 0, 0};
        if (memcmp(m->address.ip, unknown, 4) != 0) {
            m->state = LOOKUP_DONE;
            return;
        }
    } else {
        m->address.port = MASTER_PORT;
    }
    // Reached without a usable ip: either no address was given or it was all zeros. A lookup that
    // cannot start counts as failed and is not tried again.
    m->state = engine_host_lookup(&m->lookup, m->hostname) == 0 ? LOOKUP_PENDING : LOOKUP_FAILED;
}

void heartbeat_init() {
    // The lookup records of an earlier run must be finished before they are reused.
    for (int i = 0; i < num_masters; i++)
        if (masters[i].state == LOOKUP_PENDING)
            while (engine_host_lookup_result(&masters[i].lookup) == HOST_LOOKUP_PENDING)
                sys_sleep(1);
    for (HEARTBEAT_MASTER &m : masters) {
        m.hostname[0] = 0;
        m.address = NET_ADDRESS();
        m.state = LOOKUP_NONE;
        m.last_sent = 0;
    }
    num_masters = 0;
    masters_loaded = 0;
}

// Only a server that registers looks its masters up: a private one asks no name server.
static void load_masters() {
    // Set before reading, so a missing file or failed lookups do not cause another read on the
    // next update.
    masters_loaded = 1;
    SYS_FILE file = storage_open("masters.cfg", FILE_READ);
    if (file) {
        LINE_READER reader;
        line_reader_init(&reader, file);
        for (char *line; (line = line_reader_get(&reader));) {
            char hostname[128] = "", address[64] = "";
            const char *p = line;
            while (*p == ' ' || *p == '\t')
                p++;
            int n = 0;
            // Stops one byte short of the buffer, which was zeroed, so the text stays terminated.
            // A blank line leaves the host name empty and add_master ignores it.
            while (*p && *p != ' ' && *p != '\t' && n < (int)sizeof(hostname) - 1)
                hostname[n++] = *p++;
            while (*p == ' ' || *p == '\t')
                p++;
            n = 0;
            while (*p && *p != ' ' && *p != '\t' && n < (int)sizeof(address) - 1)
                address[n++] = *p++;
            add_master(hostname, address);
        }
        sys_file_close(file);
    } else {
        for (const char *name : default_masters)
            add_master(name, nullptr);
    }
}

// Pending and failed entries are left out, so the count can grow while lookups finish.
int heartbeat_master_count() {
    int n = 0;
    for (int i = 0; i < num_masters; i++)
        if (masters[i].state == LOOKUP_DONE)
            n++;
    return n;
}

void heartbeat_update(NET_SERVER *net) {
    if (!server_config.sv_register)
        return;
    if (!masters_loaded)
        load_masters();
    int64_t now = sys_time_get();
    for (int i = 0; i < num_masters; i++) {
        HEARTBEAT_MASTER *m = &masters[i];
        if (m->state == LOOKUP_PENDING) {
            int result = engine_host_lookup_result(&m->lookup);
            if (result == HOST_LOOKUP_PENDING)
                continue;
            if (result == HOST_LOOKUP_OK) {
                // The looked-up address replaces the whole record, so the port chosen in
                // add_master is saved and put back.
                unsigned short port = m->address.port;
                m->address = m->lookup.address;
                m->address.port = port;
                m->state = LOOKUP_DONE;
            } else {
                m->state = LOOKUP_FAILED;
                sys_log("server", "could not find the address of master server '%s'", m->hostname);
            }
        }
        // Without a socket the lookups above are still polled; just the sending is left out.
        if (m->state != LOOKUP_DONE || !net)
            continue;
        if (m->last_sent && now - m->last_sent < sys_time_freq() * MASTER_HEARTBEAT_SECONDS)
            continue;
        if (!m->last_sent) {
            char text[64];
            sys_addr_format(&m->address, text, sizeof(text));
            sys_log("server", "registering with master server '%s' at %s", m->hostname, text);
        }
        m->last_sent = now;
        unsigned char packet[10];
        // The announced port may differ from the bound one, for example behind port forwarding; 0
        // means they are the same.
        int port = server_config.sv_external_port ? server_config.sv_external_port : netserver_port(net);
        NET_CHUNK chunk = {};
        chunk.client_id = -1;
        chunk.address = m->address;
        chunk.flags = SEND_FLAG_CONNLESS;
        chunk.data = packet;
        chunk.data_size = master_heartbeat_packet(packet, port);
        netserver_send(net, &chunk);
    }
}
