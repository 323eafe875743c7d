// Map download time over a slow link, on the fake clock (runs in a moment).
// A 450 KiB map through the seeded relay with every datagram delayed 60 ms each way; the
// reference run has a steady link, the measured one lets 5 % of the datagrams be overtaken by
// later ones. Prints `ours reference ratio` in simulated seconds for each of five seeds.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/client/client.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"
#include "testkit/relay.h"

// Seconds from connect until the server saw the client enter, or -1.
static double download_seconds(CLIENT_HARNESS &harness, const std::vector<unsigned char> &bytes, unsigned crc,
                               double reorder, uint32_t seed) {
    TEST_SERVER server;
    if (server.open() != 0)
        return -1;
    server.map_crc = crc;
    server.map_data = bytes;
    RELAY relay;
    RELAY_CONFIG config = {0, 0, reorder, 0, 20, seed, 60};
    if (relay_open(&relay, server.port(), config) != 0)
        return -1;
    // Each run downloads again: an earlier run left the map in the download folder.
    char name[256];
    sys_str_format(name, sizeof(name), "/Pindrel/downloadedmaps/testmap_%08x.map", crc);
    sys_file_delete((harness.user_dir + name).c_str());
    client_connect(("127.0.0.1:" + std::to_string(relay_port(&relay))).c_str());
    int64_t start = CLIENT_HARNESS::now();
    for (int ms = 0; ms < 60000 && !server.client_entered; ms += 5) {
        CLIENT_HARNESS::advance_ms(5);
        relay_pump(&relay);
        server.pump();
        relay_pump(&relay);
        client_update();
        relay_pump(&relay);
    }
    double seconds =
        server.client_entered ? (double)(CLIENT_HARNESS::now() - start) / (double)sys_time_freq() : -1;
    client_disconnect();
    for (int i = 0; i < 20; i++) {
        CLIENT_HARNESS::advance_ms(5);
        client_update();
        relay_pump(&relay);
        server.pump();
    }
    relay_close(&relay);
    return seconds;
}

int main() {
    CLIENT_HARNESS harness;
    harness.game = gameclient_export();
    harness.start();
    std::vector<unsigned char> bytes;
    unsigned crc = harness.write_map("source.map", 450 * 1024, &bytes);
    printf("450 KiB map, 60 ms each way; seconds (simulated)\n");
    printf("%-6s %10s %12s %8s\n", "seed", "ours", "reference", "ratio");
    for (uint32_t seed = 1; seed <= 5; seed++) {
        double steady = download_seconds(harness, bytes, crc, 0, seed);
        double overtaken = download_seconds(harness, bytes, crc, 0.05, seed);
        printf("%-6u %10.2f %12.2f %8.2f   (goal: ours below 10 s)\n", seed, overtaken, steady,
               overtaken / steady);
    }
    return 0;
}
