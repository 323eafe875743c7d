// Server browser and master servers.
#include "engine/client/serverbrowser.h"

#include <algorithm>
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/client_internal.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/master_protocol.h"
#include "engine/memheap.h"
#include "engine/network.h"
#include "engine/packer.h"
#include "engine/storage.h"
#include "engine/client/client_config.h"

namespace {

// Keeps one set of game server entries per listing and turns it into a filtered, sorted view.
// srvbrowse_refresh empties the set and fixes the listing type. Discoveries then pass through
// srvbrowse_set, new Internet and favourite entries wait in a request queue, and srvbrowse_update
// sends requests from its head and rebuilds the view when something changed. Received packets
// enter through srvbrowse_process_packet, which parses them before touching an entry. The master
// server half resolves host names in the background; an Internet listing holds its list request
// until masters_update has set the state to 0.
const unsigned char HEADER_LAN_REQUEST[8] = {0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '2'};
const unsigned char HEADER_TOKEN_INFO[8] = {0xff, 0xff, 0xff, 0xff, 'i', 'n', 'f', '2'};
const unsigned char HEADER_INFO_REQUEST[8] = {0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', 'f'};
const unsigned char HEADER_INFO[8] = {0xff, 0xff, 0xff, 0xff, 'i', 'n', 'f', 'o'};
enum { HEADER_SIZE = MASTER_HEADER_SIZE, LIST_RECORD_SIZE = MASTER_LIST_RECORD_SIZE };

// Matched whole and case-sensitively by is_pure_map, so "DM1" or "dm1_x" does not count as pure.
const char *const PURE_MAPS[] = {"dm1",  "dm2",  "dm6",  "dm7",  "dm8", "dm9",
                                 "ctf1", "ctf2", "ctf3", "ctf4", "ctf5"};

// Lives in browser.heap, which srvbrowse_refresh destroys as a whole, so no pointer to an entry or
// its info may be kept across a refresh. next_ip chains entries of one bucket; prev_req and
// next_req mean something only while queued is 1.
struct SERVER_ENTRY {
    NET_ADDRESS address;
    int64_t request_time;   // 0: not asked yet
    SERVER_INFO info;
    SERVER_ENTRY *next_ip;   // same first address byte
    SERVER_ENTRY *prev_req;
    SERVER_ENTRY *next_req;
    int queued;
};

// entries[] is in order of discovery and only grows between refreshes, so an index into it stays
// valid that long. sorted[] holds such indices, not pointers. broadcast_time is 0 when this
// listing sent no LAN broadcast, and token stays within one byte because the LAN request carries
// it as one.
struct BROWSER {
    MEMHEAP *heap;
    SERVER_ENTRY *entries[SRVBROWSE_MAX_ENTRIES];
    int num_entries;
    int sorted[SRVBROWSE_MAX_ENTRIES];
    int num_sorted;
    SERVER_ENTRY *buckets[256];
    SERVER_ENTRY *first_req;
    SERVER_ENTRY *last_req;
    int type;
    int token;
    int need_list_request;
    int64_t broadcast_time;
    int dirty;   // an entry changed since the last sort
    int sorted_once;
    int last_filter_word;
    char last_filter_string[sizeof(client_config.b_filter_string)];
    char last_filter_gametype[sizeof(client_config.b_filter_gametype)];
    NET_ADDRESS favorites[SRVBROWSE_MAX_FAVORITES];
    int num_favorites;
};

BROWSER browser;

// lookups[i] and looking_up[i] belong to servers[i]. looking_up is 1 only for a lookup that really
// started, so masters_update never waits for one that did not.
struct MASTERS {
    MASTER_SERVER servers[MASTERS_MAX];
    HOST_LOOKUP lookups[MASTERS_MAX];
    int looking_up[MASTERS_MAX];
    int state = -1;   // -1 before the refresh, 1 while looking up, 0 when done
};

MASTERS masters;

// ---- sending ----

void send_connless(const NET_ADDRESS *address, const void *data, int size) {
    NET_CLIENT *net = client_net();
    // Without a network client the packet is dropped silently. Callers still mark the request as
    // made, so a queued entry then simply times out.
    if (!net)
        return;
    NET_CHUNK chunk;
    sys_zero_bytes(&chunk, sizeof(chunk));
    chunk.client_id = -1;
    chunk.address = *address;
    chunk.flags = SEND_FLAG_CONNLESS;
    chunk.data = data;
    chunk.data_size = size;
    netclient_send(net, &chunk);
}

void format_ipv4(const NET_ADDRESS *address, char *buffer, int size) {
    const unsigned char *ip = address->ip;
    sys_str_format(buffer, size, "%d.%d.%d.%d:%d", ip[0], ip[1], ip[2], ip[3], address->port);
}

int same_address(const NET_ADDRESS *a, const NET_ADDRESS *b) { return sys_addr_compare(a, b) == 0; }

// ---- entries ----

SERVER_ENTRY *find_entry(const NET_ADDRESS *address) {
    // The buckets hold IPv4 entries only, because every path to add_entry rejects other types
    // through srvbrowse_address_unusable first.
    if (address->type != NET_ADDR_IPV4)
        return nullptr;
    for (SERVER_ENTRY *e = browser.buckets[address->ip[0]]; e; e = e->next_ip)
        if (same_address(&e->address, address))
            return e;
    return nullptr;
}

void queue_remove(SERVER_ENTRY *entry) {
    // An entry outside the queue has null links, so unlinking it would look like removing the only
    // element and would clear both first_req and last_req. This check lets answer_received call
    // here for entries that timed out earlier or, on a LAN, were never queued.
    if (!entry->queued)
        return;
    if (entry->prev_req)
        entry->prev_req->next_req = entry->next_req;
    else
        browser.first_req = entry->next_req;
    if (entry->next_req)
        entry->next_req->prev_req = entry->prev_req;
    else
        browser.last_req = entry->prev_req;
    entry->prev_req = entry->next_req = nullptr;
    entry->queued = 0;
}

// The entry must not be queued already, or its old neighbours would keep pointing at it. The one
// caller passes entries fresh from add_entry. Appending at the tail keeps the requests already
// sent at the head, which srvbrowse_update relies on.
void queue_append(SERVER_ENTRY *entry) {
    entry->prev_req = browser.last_req;
    entry->next_req = nullptr;
    if (browser.last_req)
        browser.last_req->next_req = entry;
    else
        browser.first_req = entry;
    browser.last_req = entry;
    entry->queued = 1;
}

// Null when the listing is full or the heap gave out.
SERVER_ENTRY *add_entry(const NET_ADDRESS *address) {
    // The heap is null until the first srvbrowse_refresh, so nothing can be added before it.
    if (browser.num_entries >= SRVBROWSE_MAX_ENTRIES || !browser.heap)
        return nullptr;
    SERVER_ENTRY *entry = (SERVER_ENTRY *)memheap_allocate(browser.heap, (int)sizeof(SERVER_ENTRY));
    if (!entry)
        return nullptr;
    sys_zero_bytes(entry, sizeof(*entry));
    entry->address = *address;
    SERVER_INFO &info = entry->info;
    info.address = *address;
    info.latency = SERVER_LATENCY_UNKNOWN;
    format_ipv4(address, info.address_text, sizeof(info.address_text));
    // 0xAD sorts after every name a server reports in plain text.
    sys_str_format(info.name, sizeof(info.name), "\xad%s", info.address_text);
    info.favorite = srvbrowse_is_favorite(address);
    entry->next_ip = browser.buckets[address->ip[0]];
    browser.buckets[address->ip[0]] = entry;
    info.server_index = browser.num_entries;
    browser.entries[browser.num_entries++] = entry;
    browser.dirty = 1;
    return entry;
}

// A start 250 ms ago gives 250, one 3 seconds ago gives 999, and a start of 0, meaning never
// asked, gives 999 as well. The lower clamp keeps a clock that stepped back from giving a negative
// latency.
int latency_since(int64_t start) {
    if (start <= 0)
        return SERVER_LATENCY_UNKNOWN;
    int64_t ms = (sys_time_get() - start) * 1000 / sys_time_freq();
    return (int)std::min<int64_t>(std::max<int64_t>(ms, 0), SERVER_LATENCY_UNKNOWN);
}

// Replaces the whole record with the parsed one, then puts back what the browser itself owns: the
// favourite mark, both indices and the address, none of which the parser fills in. The old
// quick-search hits are lost, but marking the view dirty makes passes_filters set them anew.
void set_entry_info(SERVER_ENTRY *entry, const SERVER_INFO *info) {
    int favorite = entry->info.favorite;
    int server_index = entry->info.server_index;
    int sorted_index = entry->info.sorted_index;
    entry->info = *info;
    entry->info.favorite = favorite;
    entry->info.server_index = server_index;
    entry->info.sorted_index = sorted_index;
    entry->info.address = entry->address;
    format_ipv4(&entry->address, entry->info.address_text, sizeof(entry->info.address_text));
    static const char *const names[] = {"DM", "TDM", "CTF"};
    // A game type sent as the single digit "0", "1" or "2" becomes "DM", "TDM" or "CTF". Doing
    // this as the answer is stored lets the pure filter, the game type filter and the sort compare
    // names only.
    for (int i = 0; i < 3; i++) {
        char digit[2] = {(char)('0' + i), 0};
        if (strcmp(entry->info.game_type, digit) == 0)
            sys_str_copy(entry->info.game_type, names[i], sizeof(entry->info.game_type));
    }
    browser.dirty = 1;
}

void answer_received(SERVER_ENTRY *entry, const SERVER_INFO *info, int64_t start) {
    // This has to come before the latency is set, because the parsed record carries
    // SERVER_LATENCY_UNKNOWN and would overwrite the measured value.
    set_entry_info(entry, info);
    entry->info.latency = latency_since(start);
    queue_remove(entry);
}

// ---- filtering and sorting ----

int filter_word() {
    return (client_config.b_sort & 0xf) | client_config.b_filter_empty << 4 |
           client_config.b_filter_full << 5 | client_config.b_filter_pw << 6 |
           client_config.b_sort_order << 7 | client_config.b_filter_compatversion << 8 |
           client_config.b_filter_pure << 9 | client_config.b_filter_pure_map << 10 |
           client_config.b_filter_ping << 16;
}

int is_pure_game_type(const char *type) {
    return strcmp(type, "DM") == 0 || strcmp(type, "TDM") == 0 || strcmp(type, "CTF") == 0;
}

int is_pure_map(const char *map) {
    for (const char *pure : PURE_MAPS)
        if (strcmp(map, pure) == 0)
            return 1;
    return 0;
}

// 1 when the entry passes; sets its quick-search hits.
int passes_filters(SERVER_INFO *info) {
    // Cleared before any early return, so an entry that fails a filter does not keep hits from an
    // earlier search.
    info->quicksearch_hit = 0;
    if (client_config.b_filter_empty && info->num_players == 0)
        return 0;
    // An entry that has not answered yet has 0 of 0 players, so both this filter and the empty
    // filter hide it until its answer arrives.
    if (client_config.b_filter_full && info->num_players == info->max_players)
        return 0;
    if (client_config.b_filter_pw && (info->flags & SERVER_FLAG_PASSWORD))
        return 0;
    if (client_config.b_filter_pure && !is_pure_game_type(info->game_type))
        return 0;
    if (client_config.b_filter_pure_map && !is_pure_map(info->map))
        return 0;
    // Servers without a measured latency stand at 999, so a limit below 999 hides them too: with
    // 300, an unanswered entry is dropped because 999 > 300.
    if (info->latency > client_config.b_filter_ping)
        return 0;
    // Only the first three characters of the version have to agree, so versions that differ later
    // in the string still pass.
    if (client_config.b_filter_compatversion && strncmp(info->version, CLIENT_NET_VERSION, 3) != 0)
        return 0;
    if (client_config.b_filter_string[0]) {
        // All three fields are tested even after a hit, because quicksearch_hit has to name each
        // place where the text was found. One matching player is enough, hence the break.
        if (sys_str_find_nocase(info->name, client_config.b_filter_string))
            info->quicksearch_hit |= QUICKSEARCH_NAME;
        for (int i = 0; i < info->num_player_records; i++)
            if (sys_str_find_nocase(info->players[i].name, client_config.b_filter_string)) {
                info->quicksearch_hit |= QUICKSEARCH_PLAYER;
                break;
            }
        if (sys_str_find_nocase(info->map, client_config.b_filter_string))
            info->quicksearch_hit |= QUICKSEARCH_MAP;
        if (!info->quicksearch_hit)
            return 0;
    }
    if (client_config.b_filter_gametype[0] &&
        !sys_str_find_nocase(info->game_type, client_config.b_filter_gametype))
        return 0;
    return 1;
}

// Strict orders over terminated fields: equal keys keep the entry order (stable sort).
struct SORT_BY {
    int key;
    bool operator()(int a, int b) const {
        const SERVER_INFO &x = browser.entries[a]->info;
        const SERVER_INFO &y = browser.entries[b]->info;
        switch (key) {
        case SRVBROWSE_SORT_NAME:
            return strcmp(x.name, y.name) < 0;
        case SRVBROWSE_SORT_PING:
            return x.latency < y.latency;
        case SRVBROWSE_SORT_MAP:
            return strcmp(x.map, y.map) < 0;
        case SRVBROWSE_SORT_GAMETYPE:
            return strcmp(x.game_type, y.game_type) < 0;
        case SRVBROWSE_SORT_PROGRESSION:
            return x.progression < y.progression;
        case SRVBROWSE_SORT_NUMPLAYERS:
            return x.num_players < y.num_players;
        default:
            return false;
        }
    }
};

void filter_and_sort() {
    browser.num_sorted = 0;
    for (int i = 0; i < browser.num_entries; i++)
        if (passes_filters(&browser.entries[i]->info))
            browser.sorted[browser.num_sorted++] = i;
    // A sort key outside the known range skips the sort and leaves the order of discovery, which
    // the reversal below still turns round.
    if (client_config.b_sort >= SRVBROWSE_SORT_NAME && client_config.b_sort <= SRVBROWSE_SORT_NUMPLAYERS)
        std::stable_sort(browser.sorted, browser.sorted + browser.num_sorted, SORT_BY{client_config.b_sort});
    // Reversing after the sort also reverses ties: entries 3 and 7 with the same ping are listed
    // as 3, 7 ascending and as 7, 3 descending.
    if (client_config.b_sort_order == 1)
        std::reverse(browser.sorted, browser.sorted + browser.num_sorted);
    // First every entry is marked as not shown, then those in the view get their position. An
    // entry that dropped out of the view would otherwise keep its old position.
    for (int i = 0; i < browser.num_entries; i++)
        browser.entries[i]->info.sorted_index = -1;
    for (int i = 0; i < browser.num_sorted; i++)
        browser.entries[browser.sorted[i]]->info.sorted_index = i;

    // Remembers the settings this view was built with. filters_changed compares against them, so
    // they have to be stored on every rebuild, or the view would be sorted again each frame.
    browser.last_filter_word = filter_word();
    sys_str_copy(browser.last_filter_string, client_config.b_filter_string,
                 sizeof(browser.last_filter_string));
    sys_str_copy(browser.last_filter_gametype, client_config.b_filter_gametype,
                 sizeof(browser.last_filter_gametype));
    browser.dirty = 0;
    browser.sorted_once = 1;
}

// sorted_once forces the first build; until then the remembered settings are just zeros and could
// match the real ones by chance.
int filters_changed() {
    return !browser.sorted_once || browser.last_filter_word != filter_word() ||
           strcmp(browser.last_filter_string, client_config.b_filter_string) != 0 ||
           strcmp(browser.last_filter_gametype, client_config.b_filter_gametype) != 0;
}

// ---- reply parsing ----

// Peer text is shown on one line: no tab or line break survives.
void copy_field(char *dst, const char *src, int size) {
    sys_str_copy(dst, src, size);
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // 32 and turn every non-ASCII letter of a name into spaces.
    for (char *p = dst; *p; p++)
        if ((unsigned char)*p < 32)
            *p = ' ';
}

// A field that is not there at all is an error; the unpacker alone reads "" past the end.
const char *next_field(MSG_UNPACKER *up) {
    // The error sticks in the unpacker, so the parser can read all its fields in a row and check
    // once at the end. A field that is present but empty still has its terminator left to read and
    // is no error.
    if (msgunpacker_remaining(up) <= 0) {
        up->error = 1;
        return "";
    }
    return msgunpacker_get_string(up);
}

// Clamps instead of rejecting: with limits 0 and 999, a reported 5000 becomes 999 and -3 becomes
// 0.
int next_number(MSG_UNPACKER *up, int min, int max) {
    int value = console_str_to_int(next_field(up));
    return std::min(std::max(value, min), max);
}

void con_add_favorite(const CONSOLE_RESULT *result, void *user) {
    NET_ADDRESS address;
    sys_zero_bytes(&address, sizeof(address));
    const char *text = console_arg_str(result, 0);
    // Only text that does not parse or is not IPv4 is refused here. Port 0, multicast and
    // duplicates are left to srvbrowse_add_favorite.
    if (sys_addr_from_str(&address, text) != 0 || address.type != NET_ADDR_IPV4) {
        sys_log("client", "invalid address '%s'", text);
        return;
    }
    srvbrowse_add_favorite(&address);
}

CONSOLE_COMMAND add_favorite_command = {
    "add_favorite", "s", CMD_CLIENT, con_add_favorite, nullptr, "Add a server as a favorite", nullptr};

}   // namespace

// ---- parsers ----

int srvbrowse_parse_info(const void *data, int size, int with_token, int *token, SERVER_INFO *info) {
    // On failure the record may be partly filled and the token already written, so a caller must
    // use neither after -1.
    sys_zero_bytes(info, sizeof(*info));
    // The unpacker cleans strings in place; a datagram never needs more than this.
    unsigned char copy[NET_MAX_PACKETSIZE];
    if (size < 0 || size > (int)sizeof(copy))
        return -1;
    memcpy(copy, data, (size_t)size);
    MSG_UNPACKER up;
    msgunpacker_reset(&up, copy, size);
    if (with_token) {
        int value = console_str_to_int(next_field(&up));
        if (token)
            *token = value;
    }
    copy_field(info->version, next_field(&up), sizeof(info->version));
    copy_field(info->name, next_field(&up), sizeof(info->name));
    copy_field(info->map, next_field(&up), sizeof(info->map));
    copy_field(info->game_type, next_field(&up), sizeof(info->game_type));
    info->flags = console_str_to_int(next_field(&up));
    info->progression = console_str_to_int(next_field(&up));
    info->num_players = next_number(&up, 0, 999);
    info->max_players = next_number(&up, 0, 999);
    // A server may report more players than there are records: for 40 players only the first 16
    // are read, and the rest of the packet is ignored. num_players keeps the reported 40 for
    // display.
    info->num_player_records = std::min(info->num_players, (int)SERVER_MAX_PLAYERS);
    for (int i = 0; i < info->num_player_records; i++) {
        copy_field(info->players[i].name, next_field(&up), sizeof(info->players[i].name));
        info->players[i].score = console_str_to_int(next_field(&up));
    }
    info->latency = SERVER_LATENCY_UNKNOWN;
    if (up.error)
        return -1;
    // Runs only after the error check, on complete records. Being stable, it keeps players with
    // equal scores in the order the server sent them.
    std::stable_sort(info->players, info->players + info->num_player_records,
                     [](const SERVER_PLAYER &a, const SERVER_PLAYER &b) { return a.score > b.score; });
    return 0;
}

int srvbrowse_parse_list(const void *data, int size, NET_ADDRESS *addresses, int capacity) {
    if (size < 0)
        return 0;
    const unsigned char *p = (const unsigned char *)data;
    // Integer division drops an incomplete record at the end: 20 bytes hold three 6-byte records
    // and 2 bytes are ignored. The result can exceed `capacity`, so the caller has to clamp it
    // before walking the array.
    int count = size / LIST_RECORD_SIZE;
    for (int i = 0; i < count && i < capacity; i++, p += LIST_RECORD_SIZE) {
        NET_ADDRESS &a = addresses[i];
        sys_zero_bytes(&a, sizeof(a));
        a.type = NET_ADDR_IPV4;
        memcpy(a.ip, p, 4);
        // The port comes low byte first: the bytes 0x6f 0x20 give 0x206f, which is 8303.
        a.port = (unsigned short)(p[4] | p[5] << 8);
    }
    return count;
}

int srvbrowse_address_unusable(const NET_ADDRESS *address) {
    if (address->type != NET_ADDR_IPV4 || address->port == 0)
        return 1;
    const unsigned char *ip = address->ip;
    // OR-ing the bytes gives 0 only when all four are 0. The AND below gives 0xff only when all
    // four are 255.
    if ((ip[0] | ip[1] | ip[2] | ip[3]) == 0)
        return 1;
    if ((ip[0] & ip[1] & ip[2] & ip[3]) == 0xff)
        return 1;
    return (ip[0] & 0xf0) == 0xe0;   // multicast
}

// ---- listing ----

void srvbrowse_refresh(int type) {
    // Destroying the heap frees every entry at once, so the counts, buckets and queue ends below
    // must be reset before anything looks at them again.
    memheap_destroy(browser.heap);
    browser.heap = memheap_create();
    browser.num_entries = 0;
    browser.num_sorted = 0;
    sys_zero_bytes(browser.buckets, sizeof(browser.buckets));
    browser.first_req = browser.last_req = nullptr;
    // A new token per refresh makes "inf2" answers to an earlier broadcast fail the comparison in
    // srvbrowse_set. It wraps from 255 to 0.
    browser.token = (browser.token + 1) & 0xff;
    browser.type = type;
    browser.need_list_request = 0;
    browser.broadcast_time = 0;
    browser.dirty = 1;

    if (type == SRVBROWSE_LAN) {
        NET_ADDRESS address;
        sys_zero_bytes(&address, sizeof(address));
        // When the address is refused, broadcast_time stays 0. The LAN listing then stays empty,
        // since srvbrowse_set creates entries only after a broadcast.
        if (sys_addr_from_str(&address, client_config.b_lan_address) != 0 || address.type != NET_ADDR_IPV4) {
            sys_log("client", "invalid LAN search address '%s'", client_config.b_lan_address);
            return;
        }
        unsigned char packet[HEADER_SIZE + 1];
        memcpy(packet, HEADER_LAN_REQUEST, HEADER_SIZE);
        packet[HEADER_SIZE] = (unsigned char)browser.token;
        for (int i = 0; i < SRVBROWSE_LAN_PORTS; i++) {
            address.port = (unsigned short)(client_config.b_lan_port + i);
            // Sent directly and not through srvbrowse_request_info, which would refuse a broadcast
            // address such as 255.255.255.255.
            send_connless(&address, packet, sizeof(packet));
        }
        browser.broadcast_time = sys_time_get();
        if (config.debug)
            sys_log("client", "broadcasting for servers");
    } else if (type == SRVBROWSE_INTERNET) {
        browser.need_list_request = 1;
    } else if (type == SRVBROWSE_FAVORITES) {
        // srvbrowse_set accepts these only while browser.type is SRVBROWSE_FAVORITES, so the type
        // has to be set before this loop.
        for (int i = 0; i < browser.num_favorites; i++)
            srvbrowse_set(&browser.favorites[i], SRVBROWSE_SET_FAV_ADD, -1, nullptr);
    }
}

int srvbrowse_type() { return browser.type; }

void srvbrowse_request_info(const NET_ADDRESS *address) {
    if (srvbrowse_address_unusable(address))
        return;
    if (config.debug) {
        const unsigned char *ip = address->ip;
        sys_log("client", "requesting server info from %d.%d.%d.%d:%d", ip[0], ip[1], ip[2], ip[3],
                address->port);
    }
    send_connless(address, HEADER_INFO_REQUEST, sizeof(HEADER_INFO_REQUEST));
}

void srvbrowse_update() {
    int64_t now = sys_time_get();
    int64_t freq = sys_time_freq();

    if (browser.need_list_request && masters.state == 0) {
        browser.need_list_request = 0;
        for (const MASTER_SERVER &m : masters.servers)
            if (!srvbrowse_address_unusable(&m.address))
                send_connless(&m.address, MASTER_HEADER_LIST_REQUEST, sizeof(MASTER_HEADER_LIST_REQUEST));
        if (config.debug)
            sys_log("client", "requesting server list");
    }

    // Drops entries asked more than a second ago, freq being the clock's ticks per second. They
    // stay listed with unknown latency and are not asked again in this listing, but a late answer
    // is still taken. The next pointer is read first because queue_remove clears it.
    for (SERVER_ENTRY *e = browser.first_req; e;) {
        SERVER_ENTRY *next = e->next_req;
        if (e->request_time && e->request_time + freq < now)
            queue_remove(e);
        e = next;
    }

    int count = 0;
    // Looks only at the first b_max_requests entries of the queue, counting those already asked,
    // so that many are in flight at most. With a limit of 10 and 10 waiting, 3 answers move 3 new
    // entries into the window and they are asked on the next update.
    for (SERVER_ENTRY *e = browser.first_req; e && count < client_config.b_max_requests;
         e = e->next_req, count++) {
        if (e->request_time == 0) {
            srvbrowse_request_info(&e->address);
            e->request_time = now;
        }
    }

    // However many answers came in since the last update, the view is rebuilt once for all of
    // them.
    if (browser.dirty || filters_changed())
        filter_and_sort();
}

void srvbrowse_set(const NET_ADDRESS *address, int kind, int token, const SERVER_INFO *info) {
    SERVER_ENTRY *entry = nullptr;
    switch (kind) {
    case SRVBROWSE_SET_MASTER_ADD:
    case SRVBROWSE_SET_FAV_ADD: {
        int wanted = kind == SRVBROWSE_SET_MASTER_ADD ? SRVBROWSE_INTERNET : SRVBROWSE_FAVORITES;
        // The type check drops a master's list that arrives after the user switched to another
        // listing. find_entry drops servers that several masters report or that one list repeats.
        if (browser.type != wanted || srvbrowse_address_unusable(address) || find_entry(address))
            return;
        entry = add_entry(address);
        if (entry)
            queue_append(entry);
        return;
    }
    case SRVBROWSE_SET_TOKEN: {
        // A packet without a token comes with -1, which can never match, as browser.token stays
        // within 0 to 255.
        if (!info || token != browser.token)
            return;
        entry = find_entry(address);
        int64_t start;
        if (browser.type == SRVBROWSE_LAN) {
            // Only a fresh broadcast may create entries, or anyone could fill the list.
            if (!entry && browser.broadcast_time > 0 &&
                sys_time_get() - browser.broadcast_time <= sys_time_freq() * SRVBROWSE_LAN_WINDOW_SECONDS &&
                !srvbrowse_address_unusable(address))
                entry = add_entry(address);
            // LAN servers are not asked one by one, so their latency counts from the broadcast
            // they all answer.
            start = browser.broadcast_time;
        } else {
            start = entry ? entry->request_time : 0;
        }
        if (entry)
            answer_received(entry, info, start);
        return;
    }
    // An "info" answer only updates an entry already listed and never creates one, so a server
    // nobody asked about is ignored.
    case SRVBROWSE_SET_INFO:
        entry = find_entry(address);
        if (entry && info)
            answer_received(entry, info,
                            browser.type == SRVBROWSE_LAN ? browser.broadcast_time : entry->request_time);
        return;
    default:
        return;
    }
}

int srvbrowse_process_packet(const NET_ADDRESS *sender, const void *data, int size,
                             const NET_ADDRESS *current_server, SERVER_INFO *info) {
    if (size < HEADER_SIZE)
        return 0;
    const unsigned char *bytes = (const unsigned char *)data;
    if (memcmp(bytes, MASTER_HEADER_LIST, HEADER_SIZE) == 0) {
        int from_master = 0;
        // Masters with an unknown address are left out of the comparison; only a sender matching a
        // known master may add servers.
        for (const MASTER_SERVER &m : masters.servers)
            from_master |= !srvbrowse_address_unusable(&m.address) && same_address(&m.address, sender);
        if (!from_master)
            return 0;
        NET_ADDRESS addresses[NET_MAX_PACKETSIZE / LIST_RECORD_SIZE];
        int count = srvbrowse_parse_list(bytes + HEADER_SIZE, size - HEADER_SIZE, addresses,
                                         (int)(sizeof(addresses) / sizeof(addresses[0])));
        // srvbrowse_parse_list returns how many records the packet held, not how many it wrote, so
        // the count is cut to the array before the loop reads it.
        count = std::min(count, (int)(sizeof(addresses) / sizeof(addresses[0])));
        for (int i = 0; i < count; i++)
            srvbrowse_set(&addresses[i], SRVBROWSE_SET_MASTER_ADD, -1, nullptr);
        return 0;
    }

    int with_token = memcmp(bytes, HEADER_TOKEN_INFO, HEADER_SIZE) == 0;
    if (!with_token && memcmp(bytes, HEADER_INFO, HEADER_SIZE) != 0)
        return 0;
    SERVER_INFO parsed;
    int token = -1;
    if (srvbrowse_parse_info(bytes + HEADER_SIZE, size - HEADER_SIZE, with_token, &token, &parsed) != 0)
        return 0;
    parsed.address = *sender;
    format_ipv4(sender, parsed.address_text, sizeof(parsed.address_text));
    // An answer from the server the client is on goes to the caller alone; its entry in the
    // listing, if there is one, is not updated.
    if (current_server && current_server->type == NET_ADDR_IPV4 && same_address(sender, current_server)) {
        if (info)
            *info = parsed;
        return 1;
    }
    srvbrowse_set(sender, with_token ? SRVBROWSE_SET_TOKEN : SRVBROWSE_SET_INFO, token, &parsed);
    return 0;
}

int srvbrowse_num() { return browser.num_entries; }
int srvbrowse_sorted_num() { return browser.num_sorted; }

// `index` is a row of the current view and may mean another server after the next
// srvbrowse_update. The pointer itself stays valid until the next srvbrowse_refresh.
const SERVER_INFO *srvbrowse_sorted_get(int index) {
    if (index < 0 || index >= browser.num_sorted)
        return nullptr;
    return &browser.entries[browser.sorted[index]]->info;
}

const SERVER_INFO *srvbrowse_get(int index) {
    if (index < 0 || index >= browser.num_entries)
        return nullptr;
    return &browser.entries[index]->info;
}

int srvbrowse_refreshing_masters() { return masters.state != 0; }

// LAN entries never enter the request queue, so a LAN listing counts as busy only while the master
// lookups run.
int srvbrowse_busy() { return browser.first_req || browser.need_list_request || masters.state == 1; }

// ---- favourites ----

int srvbrowse_is_favorite(const NET_ADDRESS *address) {
    for (int i = 0; i < browser.num_favorites; i++)
        if (same_address(&browser.favorites[i], address))
            return 1;
    return 0;
}

void srvbrowse_add_favorite(const NET_ADDRESS *address) {
    if (srvbrowse_address_unusable(address)) {
        sys_log("client", "invalid address");
        return;
    }
    if (browser.num_favorites >= SRVBROWSE_MAX_FAVORITES || srvbrowse_is_favorite(address))
        return;
    browser.favorites[browser.num_favorites++] = *address;
    // A server already in the current listing gets its mark at once. One that is not listed
    // appears in the favourites listing only at the next refresh.
    if (SERVER_ENTRY *entry = find_entry(address)) {
        entry->info.favorite = 1;
        browser.dirty = 1;
    }
    char text[32];
    format_ipv4(address, text, sizeof(text));
    sys_log("", "added fav, %s", text);
}

void srvbrowse_remove_favorite(const NET_ADDRESS *address) {
    for (int i = 0; i < browser.num_favorites; i++) {
        if (!same_address(&browser.favorites[i], address))
            continue;
        // Closes the gap so the order survives: removing index 1 of 4 moves the 4 - 1 - 1 = 2
        // records behind it down by one. One match is enough, because srvbrowse_add_favorite keeps
        // out duplicates.
        memmove(&browser.favorites[i], &browser.favorites[i + 1],
                sizeof(NET_ADDRESS) * (size_t)(browser.num_favorites - i - 1));
        browser.num_favorites--;
        if (SERVER_ENTRY *entry = find_entry(address)) {
            entry->info.favorite = 0;
            browser.dirty = 1;
        }
        return;
    }
}

int srvbrowse_num_favorites() { return browser.num_favorites; }

const NET_ADDRESS *srvbrowse_favorite(int index) {
    return index >= 0 && index < browser.num_favorites ? &browser.favorites[index] : nullptr;
}

// Each line is a command in the form con_add_favorite reads back, so the text format and the
// command name must change together.
void srvbrowse_save_favorites() {
    for (int i = 0; i < browser.num_favorites; i++) {
        char text[32], line[64];
        format_ipv4(&browser.favorites[i], text, sizeof(text));
        sys_str_format(line, sizeof(line), "add_favorite %s", text);
        config_write_line(line);
    }
}

void srvbrowse_register_commands() { console_add_command(&add_favorite_command); }

// ---- master servers ----

namespace {

// Decimal 0..255 at *p; advances past it.
int read_octet(const char **p, int *value) {
    const char *s = *p;
    int v = 0, digits = 0;
    // Reads up to four digits although three are the limit, so "1234" is refused instead of being
    // taken as 123 with a stray 4. The cap also keeps the value far from overflow. On failure *p
    // and *value stay untouched.
    while (*s >= '0' && *s <= '9' && digits < 4) {
        v = v * 10 + (*s++ - '0');
        digits++;
    }
    if (digits == 0 || digits > 3 || v > 255)
        return -1;
    *value = v;
    *p = s;
    return 0;
}

int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}   // namespace

// The outputs are written only once the whole line has parsed, so after -1 the caller's buffers
// are as they were.
int masters_parse_line(const char *line, char *hostname, int hostname_size, NET_ADDRESS *address) {
    const char *p = line;
    while (is_space(*p))
        p++;
    const char *word = p;
    while (*p && !is_space(*p))
        p++;
    int length = (int)(p - word);
    if (length == 0 || length >= (int)sizeof(MASTER_SERVER::hostname) || length >= hostname_size)
        return -1;

    while (is_space(*p))
        p++;
    int octets[4];
    for (int i = 0; i < 4; i++) {
        if (i > 0 && *p++ != '.')
            return -1;
        if (read_octet(&p, &octets[i]) != 0)
            return -1;
    }
    int port = MASTERS_DEFAULT_PORT;
    if (*p == ':') {
        p++;
        int value = 0, digits = 0;
        // Six digits at most keep the value below 1000000, so it cannot overflow. A longer number
        // either exceeds 65535 or leaves a digit behind, which the end-of-line check refuses.
        for (; *p >= '0' && *p <= '9' && digits < 6; p++, digits++)
            value = value * 10 + (*p - '0');
        if (digits == 0 || value < 1 || value > 65535)
            return -1;
        port = value;
    }
    while (is_space(*p))
        p++;
    if (*p)
        return -1;

    memcpy(hostname, word, (size_t)length);
    hostname[length] = 0;
    sys_zero_bytes(address, sizeof(*address));
    address->type = NET_ADDR_IPV4;
    for (int i = 0; i < 4; i++)
        address->ip[i] = (unsigned char)octets[i];
    address->port = (unsigned short)port;
    return 0;
}

// Has to run before masters_load, which overwrites slots from the first on and leaves the others
// as set here. The addresses have a port but no IP, so they count as unusable until a file or a
// lookup fills them in.
void masters_init_defaults() {
    sys_zero_bytes(masters.servers, sizeof(masters.servers));
    for (int i = 0; i < MASTERS_MAX; i++) {
        MASTER_SERVER &m = masters.servers[i];
        sys_str_format(m.hostname, sizeof(m.hostname), "master%d.pindrel.invalid", i + 1);
        m.address.type = NET_ADDR_IPV4;
        m.address.port = MASTERS_DEFAULT_PORT;
    }
}

void masters_load() {
    SYS_FILE file = storage_open("masters.cfg", FILE_READ);
    if (!file)
        return;
    LINE_READER reader;
    line_reader_init(&reader, file);
    int count = 0;
    while (char *line = line_reader_get(&reader)) {
        const char *p = line;
        while (is_space(*p))
            p++;
        if (!*p)   // blank lines, and the empty line between CR and LF
            continue;
        char hostname[sizeof(MASTER_SERVER::hostname)];
        NET_ADDRESS address;
        if (masters_parse_line(line, hostname, sizeof(hostname), &address) != 0) {
            sys_log("engine/mastersrv", "warning: couldn't parse master server '%s'", line);
            continue;
        }
        // Only lines that parsed count towards the limit. A file with two good lines replaces
        // slots 0 and 1, and slots 2 and 3 keep their defaults.
        if (count == MASTERS_MAX) {
            sys_log("engine/mastersrv", "warning: skipped master server '%s' due to limit of %d", line,
                    MASTERS_MAX);
            continue;
        }
        MASTER_SERVER &m = masters.servers[count++];
        sys_str_copy(m.hostname, hostname, sizeof(m.hostname));
        m.address = address;   // 0.0.0.0 is "unknown": never asked
    }
    sys_file_close(file);
}

void masters_refresh() {
    // Only the first call does anything, as the state never returns to -1. The names must be
    // loaded before it, because the lookups start from them.
    if (masters.state != -1)
        return;
    sys_log("engine/mastersrv", "refreshing master server addresses");
    for (int i = 0; i < MASTERS_MAX; i++) {
        sys_zero_bytes(&masters.lookups[i], sizeof(masters.lookups[i]));
        masters.looking_up[i] = engine_host_lookup(&masters.lookups[i], masters.servers[i].hostname) == 0;
    }
    masters.state = 1;
}

void masters_update() {
    if (masters.state != 1)
        return;
    // Returns at the first unfinished job, so no result is read and no address changes until all
    // lookups are done.
    for (int i = 0; i < MASTERS_MAX; i++)
        if (masters.looking_up[i] && sys_job_status(&masters.lookups[i].job) != JOB_DONE)
            return;
    for (int i = 0; i < MASTERS_MAX; i++) {
        MASTER_SERVER &m = masters.servers[i];
        // A failed lookup keeps the address the file gave: it is the fallback for a day without DNS.
        if (masters.looking_up[i] && engine_host_lookup_result(&masters.lookups[i]) == HOST_LOOKUP_OK) {
            // The port is taken out first because the next line replaces the whole address, and a
            // looked-up host name says nothing about the port.
            unsigned short port = m.address.port ? m.address.port : (unsigned short)MASTERS_DEFAULT_PORT;
            m.address = masters.lookups[i].address;
            m.address.port = port;
        }
        masters.looking_up[i] = 0;
    }
    // Set before saving, so a failed save is not tried again every frame. This is also what
    // releases the list request waiting in srvbrowse_update.
    masters.state = 0;
    sys_log("engine/mastersrv", "saving addresses");
    masters_save();
}

// Writes everything to a temporary file, syncs it and only then renames it over the old one, so a
// crash or a full disk midway leaves the previous "masters.cfg" in place.
int masters_save() {
    char temp_path[STORAGE_MAX_PATH], path[STORAGE_MAX_PATH];
    if (!storage_user_path("masters.cfg.tmp", temp_path, sizeof(temp_path)) ||
        !storage_user_path("masters.cfg", path, sizeof(path)))
        return -1;
    SYS_FILE file = sys_file_open(temp_path, FILE_WRITE);
    if (!file) {
        sys_log("engine/mastersrv", "couldn't save master servers");
        return -1;
    }
    int ok = 1;
    for (const MASTER_SERVER &m : masters.servers) {
        char line[256];
        const unsigned char *ip = m.address.ip;
        // The standard port goes unsaid, so the file keeps its plain form.
        char port[8] = "";
        if (m.address.port != MASTERS_DEFAULT_PORT)
            sys_str_format(port, sizeof(port), ":%d", m.address.port);
        sys_str_format(line, sizeof(line), "%s %d.%d.%d.%d%s\n", m.hostname, ip[0], ip[1], ip[2], ip[3],
                       port);
        // A short write only clears ok and the loop goes on, so the file is closed on one path
        // before it is renamed or deleted.
        if (sys_file_write(file, line, (unsigned)strlen(line)) != (unsigned)strlen(line))
            ok = 0;
    }
    if (sys_file_sync(file) != 0)
        ok = 0;
    sys_file_close(file);
    // The rename is tried only when every write and the sync succeeded; otherwise the temporary
    // file is deleted.
    if (!ok || sys_file_rename(temp_path, path) != 0) {
        sys_file_delete(temp_path);
        sys_log("engine/mastersrv", "couldn't save master servers");
        return -1;
    }
    return 0;
}

const MASTER_SERVER *masters_get(int index) {
    return index >= 0 && index < MASTERS_MAX ? &masters.servers[index] : nullptr;
}
