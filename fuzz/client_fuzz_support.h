// Shared set-up of the client fuzz targets: the client engine with the real game client, without a
// network endpoint (so nothing is sent), a fake clock, and a private user directory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/network.h"
#include "engine/storage.h"
#include "game/client/gameclient.h"

namespace fuzz_client {

inline int64_t fake_now = 1;
inline int64_t fake_clock() { return fake_now; }
inline void advance(int ms) { fake_now += (int64_t)ms * sys_time_freq() / 1000; }

inline const std::string &setup() {
    static std::string dir;
    if (!dir.empty())
        return dir;
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : P_tmpdir) + "/pindrel_fuzz_XXXXXX";
    char buffer[1024];
    snprintf(buffer, sizeof(buffer), "%s", templ.c_str());
    if (!mkdtemp(buffer))
        abort();
    dir = buffer;
    atexit([] { std::filesystem::remove_all(dir); });
    sys_make_dir((dir + "/maps").c_str());
    sys_make_dir((dir + "/downloadedmaps").c_str());
    storage_set_user_dir(dir.c_str());
    sys_time_set_source(fake_clock);
    client_register_game(gameclient_export());
    config_register_commands();
    config_reset_defaults();
    gameclient_export()->register_commands();
    setenv("PINDREL_NULL_GFX", "1", 1);
    gfx_init();
    gameclient_export()->init();
    return dir;
}

// Feeds one connected chunk as if the server had sent it.
inline void feed(const void *data, int size) {
    static unsigned char copy[NET_MAX_PAYLOAD];
    if (size < 0 || size > (int)sizeof(copy))
        return;
    sys_copy_bytes(copy, data, (size_t)size);
    NET_CHUNK chunk;
    sys_zero_bytes(&chunk, sizeof(chunk));
    chunk.client_id = 0;
    chunk.data = copy;
    chunk.data_size = size;
    client_handle_packet(&chunk);
}

}   // namespace fuzz_client
