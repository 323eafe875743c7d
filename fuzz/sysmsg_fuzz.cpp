// Any sequence of system messages from a server (map change, map data, rcon, ping, unknown ids)
// must not crash, must never leave a file outside "downloadedmaps/" of the user directory, must
// keep a download below its cap, and must leave no temporary map file once the client is
// offline again.
// Input: repeated [length byte][message bytes], each fed as one connected chunk while loading.
#include <cstring>

#include "client_fuzz_support.h"

namespace {

struct LISTING {
    std::string dir;
    int bad;
    int temporaries;
};

void check_top(const char *name, int is_dir, void *user) {
    LISTING *listing = (LISTING *)user;
    if (strcmp(name, "maps") != 0 && strcmp(name, "downloadedmaps") != 0)
        listing->bad++;
}

void clean_downloads(const char *name, int is_dir, void *user) {
    LISTING *listing = (LISTING *)user;
    std::string path = listing->dir + "/downloadedmaps/" + name;
    if (strstr(name, ".tmp"))
        listing->temporaries++;
    if (sys_dir_exists(path.c_str()))
        listing->bad++;
    else
        sys_file_delete(path.c_str());
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = fuzz_client::setup();
    client_set_state(CLIENT_LOADING);
    size_t pos = 0;
    while (pos < size) {
        int length = data[pos++];
        if ((size_t)length > size - pos)
            length = (int)(size - pos);
        fuzz_client::feed(data + pos, length);
        pos += (size_t)length;
        if (client_mapdownload_amount() > MAPDOWNLOAD_MAX_SIZE)
            __builtin_trap();
        if (client_connection_state() == CLIENT_OFFLINE)
            client_set_state(CLIENT_LOADING);
        fuzz_client::advance(20);
    }
    client_disconnect();

    LISTING listing = {dir, 0, 0};
    sys_dir_list(dir.c_str(), check_top, &listing);
    sys_dir_list((dir + "/downloadedmaps").c_str(), clean_downloads, &listing);
    if (listing.bad || listing.temporaries)
        __builtin_trap();
    return 0;
}
