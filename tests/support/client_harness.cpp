/*
 * Drives the client engine and a test server in one thread, on a clock that moves when a test
 * moves it. start() prepares the directory, environment and clock before the engine comes up, and
 * frame() is the step that the joining methods repeat through run_until. The clock, the log lines
 * and the started flag belong to the process, while the directory belongs to the harness object.
 */
#include "support/client_harness.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/client/client.h"
#include "engine/client/client_internal.h"
#include "engine/client/graphics.h"
#include "engine/client/sound.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "engine/client/client_config.h"

namespace {

int64_t fake_now = 1000000;
int64_t fake_clock() { return fake_now; }
int started = 0;

void capture(const char *line) { CLIENT_HARNESS::log_lines().push_back(line); }

}   // namespace

std::vector<std::string> &CLIENT_HARNESS::log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// The 64-bit product comes before the division, so no fraction is lost early: at a frequency of
// 1000000, 20 ms add 20000.
void CLIENT_HARNESS::advance_ms(int ms) { fake_now += (int64_t)ms * sys_time_freq() / 1000; }
int64_t CLIENT_HARNESS::now() { return fake_now; }
void CLIENT_HARNESS::advance_to(int64_t counter) {
    if (counter > fake_now)
        fake_now = counter;
}

void CLIENT_HARNESS::start(const std::string &autoexec, bool real_graphics) {
    user_dir = scratch.path;
    setenv("APPDATA", user_dir.c_str(), 1);
    if (!autoexec.empty()) {
        std::string dir = user_dir + "/Pindrel";
        sys_make_dir(dir.c_str());
        SYS_FILE file = sys_file_open((dir + "/autoexec.cfg").c_str(), FILE_WRITE);
        if (file) {
            sys_file_write(file, autoexec.data(), (unsigned)autoexec.size());
            sys_file_close(file);
        }
    }
    // Set before client_start, so that no engine start-up code reads the real time first.
    sys_time_set_source(fake_clock);
    // A later start() skips this block: it gets a new directory and autoexec file, but its game,
    // editor and real_graphics are ignored.
    if (!started) {
        started = 1;
        client_register_game(game);
        client_register_editor(editor);
        const char *argv[] = {"pindrel"};
        client_start(1, (char **)argv);
        sys_log_add_sink(capture);
        // The game loads its content into textures: graphics run in null mode, no window, unless
        // the test looks at the picture.
        if (real_graphics) {
            unsetenv("PINDREL_NULL_GFX");
            setenv("PINDREL_NULL_SND", "1", 1);
            gfx_init();
            snd_init();
        } else {
            setenv("PINDREL_NULL_GFX", "1", 1);
            gfx_init();
        }
        game->init();
        client_network_open();
        client_config.cl_version_server[0] = 0;   // tests never ask a name server
    }
    // Start-up lines are dropped, so a test counts what was logged after this call.
    log_lines().clear();
}

void CLIENT_HARNESS::frame(TEST_SERVER &server, int ms) {
    advance_ms(ms);
    // The first pump lets the server act at the new time before the client updates; the second
    // lets it take what the client sent in this same frame.
    server.pump();
    client_update();
    server.pump();
}

bool CLIENT_HARNESS::join(TEST_SERVER &server) {
    client_connect(server.address().c_str());
    return run_until(server, [&] { return server.client_entered != 0; });
}

bool CLIENT_HARNESS::join_online(TEST_SERVER &server, int *tick) {
    if (!join(server))
        return false;
    return run_until(server, [&] {
        // The tick is sent from inside the condition, which runs before each frame, so even the
        // successful check uses one up. On return *tick is the next unused tick.
        server.send_world_tick((*tick)++);
        return client_connection_state() == CLIENT_ONLINE;
    });
}

unsigned CLIENT_HARNESS::write_map(const std::string &relative_name, int payload_bytes,
                                   std::vector<unsigned char> *bytes) {
    std::string path = std::string(storage_user_dir()) + "/" + relative_name;
    DATAFILE_WRITER *writer = datafile_writer_create(path.c_str());
    if (!writer)
        return 0;
    int version[1] = {1};
    datafile_add_item(writer, 0, 0, sizeof(version), version);
    std::vector<unsigned char> payload((size_t)payload_bytes);
    // The fixed seed gives the same payload, and so the same crc, on each run; random bytes also
    // hardly compress, which keeps the file near the size asked for.
    std::mt19937 random(7);
    for (unsigned char &b : payload)
        b = (unsigned char)random();
    if (payload_bytes > 0)
        datafile_add_data(writer, payload_bytes, payload.data());
    if (datafile_finish(writer) != 0)
        return 0;
    if (bytes) {
        SYS_FILE file = sys_file_open(path.c_str(), FILE_READ);
        long length = file ? sys_file_length(file) : 0;
        bytes->resize((size_t)length);
        if (file) {
            sys_file_read(file, bytes->data(), (unsigned)length);
            sys_file_close(file);
        }
    }
    // The crc is taken from the finished file. A return of 0 stands for a failed write.
    return datafile_crc(path.c_str());
}

int CLIENT_HARNESS::count_log(const std::string &needle) const {
    int n = 0;
    // Counts lines, not occurrences: a line holding the needle twice adds one.
    for (const std::string &line : log_lines())
        n += line.find(needle) != std::string::npos;
    return n;
}
