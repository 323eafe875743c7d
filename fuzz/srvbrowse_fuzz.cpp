// Any connectionless packets from anyone (master lists, info and token info answers, version
// replies) must not crash, and the browser must stay within its bounds: at most the entry cap,
// player records within the 16 stored and the reported count, latencies 0..999, terminated
// texts, and no entry at an address that cannot be a server.
// Input: repeated [sender byte][length byte][packet bytes]; the sender byte picks one of four
// addresses (one of them the master's), the browse type and a clock step.
#include <cstring>

#include "client_fuzz_support.h"
#include "engine/client/serverbrowser.h"
#include "engine/client/client_config.h"

namespace {

void check_text(const char *text, size_t size) {
    if (memchr(text, 0, size) == nullptr)
        __builtin_trap();
    for (const char *p = text; *p; p++)
        if ((unsigned char)*p < 32)
            __builtin_trap();
}

void check_browser() {
    if (srvbrowse_num() > SRVBROWSE_MAX_ENTRIES || srvbrowse_sorted_num() > srvbrowse_num())
        __builtin_trap();
    for (int i = 0; i < srvbrowse_num(); i++) {
        const SERVER_INFO *info = srvbrowse_get(i);
        if (info->num_player_records < 0 || info->num_player_records > SERVER_MAX_PLAYERS ||
            info->num_player_records > info->num_players || info->latency < 0 ||
            info->latency > SERVER_LATENCY_UNKNOWN || srvbrowse_address_unusable(&info->address))
            __builtin_trap();
        check_text(info->name, sizeof(info->name));
        check_text(info->map, sizeof(info->map));
        check_text(info->game_type, sizeof(info->game_type));
        check_text(info->version, sizeof(info->version));
        for (int p = 0; p < info->num_player_records; p++)
            check_text(info->players[p].name, sizeof(info->players[p].name));
    }
    for (int i = 0; i < srvbrowse_sorted_num(); i++)
        if (srvbrowse_sorted_get(i) == nullptr)
            __builtin_trap();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = fuzz_client::setup();
    static int masters_ready = 0;
    if (!masters_ready) {
        SYS_FILE file = sys_file_open((dir + "/masters.cfg").c_str(), FILE_WRITE);
        const char line[] = "localhost 127.0.0.1\n";
        sys_file_write(file, line, sizeof(line) - 1);
        sys_file_close(file);
        masters_init_defaults();
        masters_load();
        masters_ready = 1;
    }
    client_config.b_filter_compatversion = 0;
    client_config.b_filter_pure = 0;
    client_config.b_filter_pure_map = 0;
    // Every refresh advances the token; 256 of them bring it back to 1, the token the corpus uses.
    for (int i = 0; i < 256; i++)
        srvbrowse_refresh(size > 0 ? data[0] % 3 : SRVBROWSE_LAN);
    static int first = 1;
    if (first) {
        srvbrowse_refresh(size > 0 ? data[0] % 3 : SRVBROWSE_LAN);
        first = 0;
    }

    static const char *const senders[] = {"127.0.0.1:8300", "127.0.0.1:8303", "10.0.0.1:8303", "127.0.0.2:9"};
    NET_ADDRESS joined;
    sys_zero_bytes(&joined, sizeof(joined));
    sys_addr_from_str(&joined, senders[3]);
    size_t pos = 1;
    while (pos + 2 <= size) {
        int selector = data[pos++];
        int length = data[pos++];
        if ((size_t)length > size - pos)
            length = (int)(size - pos);
        NET_ADDRESS sender;
        sys_zero_bytes(&sender, sizeof(sender));
        sys_addr_from_str(&sender, senders[selector & 3]);
        fuzz_client::advance((selector >> 2) * 40);

        SERVER_INFO info;
        int token;
        srvbrowse_process_packet(&sender, data + pos, length, &joined, &info);
        srvbrowse_parse_info(data + pos, length, selector & 1, &token, &info);
        if (info.num_player_records > SERVER_MAX_PLAYERS)
            __builtin_trap();
        char latest[16];
        if (client_version_reply_parse(data + pos, length, latest, sizeof(latest)) == 1)
            check_text(latest, sizeof(latest));
        // Favourites and the list request go the same way as any answer.
        if (selector == 0xff)
            srvbrowse_add_favorite(&sender);
        srvbrowse_update();
        check_browser();
        pos += (size_t)length;
    }
    return 0;
}
