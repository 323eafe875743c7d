// Playing against our own server on loopback: the client in a real (offscreen) window, steered
// by key, button and mouse events through the input layer for 30 seconds of walking, jumps, air
// jumps and hooks, with the prediction error check on. On a clean link the client predicts the
// server to the bit; behind a lossy relay the check must fire. And colour cycling seen from the
// server's side.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdlib>
#include <set>

#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "support/child_process.h"
#include "support/client_harness.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

namespace {

enum EXPECT_KIND { NOTHING, MOVES_RIGHT, MOVES_LEFT, RISES, HOOKS };

struct PHASE {
    const char *name;
    int ms;
    SDL_Keycode key;      // held through the phase
    int button;           // held through the phase
    float aim_x, aim_y;   // pushed towards at the phase's start
    EXPECT_KIND expect;
    int tap_ms;   // non-zero: the key goes down and up again every tap_ms instead of being held
};

const PHASE script[] = {
    {"walk right", 1200, SDLK_d, 0, 0, 0, MOVES_RIGHT},
    {"walk left", 1200, SDLK_a, 0, 0, 0, MOVES_LEFT},
    {"jump", 250, SDLK_SPACE, 0, 0, 0, RISES},
    {"fall", 450, 0, 0, 0, 0, NOTHING},
    {"air jump", 300, SDLK_SPACE, 0, 0, 0, RISES},
    {"land", 900, 0, 0, 0, 0, NOTHING},
    {"hook down left", 700, 0, SDL_BUTTON_RIGHT, -1, 1, HOOKS},
    {"let go", 600, 0, 0, 0, 0, NOTHING},
    {"hook down right", 700, 0, SDL_BUTTON_RIGHT, 1, 1, HOOKS},
    {"let go", 600, 0, 0, 0, 0, NOTHING},
    {"shuffle right", 3000, SDLK_d, 0, 0, 0, MOVES_RIGHT, 40},
};

struct PHASE_RESULT {
    const PHASE *phase;
    VEC2 start, end;
    float min_y;
    bool hooked;
};

class Play : public ::testing::Test {
protected:
    void SetUp() override {
        harness.game = gameclient_export();
        harness.start();
        // The client has the map already: joining through the lossy relay need not download it.
        sys_make_dir((harness.user_dir + "/Pindrel/maps").c_str());
        scratch_write(harness.user_dir + "/Pindrel/maps/dm1.map",
                      scratch_read(std::string(PINDREL_DATA_DIR) + "/maps/dm1.map"));
        std::string bin = PINDREL_BINARY_DIR;
        ASSERT_EQ(server.start(bin + "/pindrel-server",
                               {"-d", PINDREL_DATA_DIR, "sv_port 0", "sv_bindaddr 127.0.0.1"},
                               harness.scratch / "server.log", harness.scratch.path),
                  0);
        port = server.wait_for_number("listening on port ", 60);
        ASSERT_GT(port, 0) << server.output();
    }
    void TearDown() override { client_loop_stop(); }

    void start_client(int to_port, bool window) {
        if (window) {
            unsetenv("PINDREL_NULL_GFX");
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        client_config.gfx_fullscreen = 0;
        client_config.gfx_screen_width = 800;
        client_config.gfx_screen_height = 600;
        client_config.cl_cpu_throttle = 1;
        client_config.snd_enable = 0;
        sys_time_set_source(nullptr);
        ASSERT_EQ(client_loop_start(), 0);
        console_run_line(("connect 127.0.0.1:" + std::to_string(to_port)).c_str());
    }
    // Frames until `done` holds or `seconds` of real time passed.
    template <class F> bool frames_until(F done, double seconds) {
        int64_t end = sys_time_get() + (int64_t)(seconds * (double)sys_time_freq());
        while (sys_time_get() < end) {
            if (done())
                return true;
            if (client_frame())
                return false;
        }
        return done();
    }
    bool spawned() {
        return client_connection_state() == CLIENT_ONLINE && game_client.snap.my_character &&
               game_client.snap.my_character->health > 0;
    }
    static void push_key(Uint32 type, SDL_Keycode key) {
        SDL_Event e = {};
        e.type = type;
        e.key.keysym.sym = key;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
    static void push_button(Uint32 type, int button) {
        SDL_Event e = {};
        e.type = type;
        e.button.button = (Uint8)button;
        SDL_PushEvent(&e);
    }

    // Runs the script in a loop for `seconds` (or until `stop` holds), one result per phase.
    template <class F> std::vector<PHASE_RESULT> play(double seconds, F stop) {
        std::vector<PHASE_RESULT> results;
        int64_t end = sys_time_get() + (int64_t)(seconds * (double)sys_time_freq());
        for (int p = 0; sys_time_get() < end && !stop();
             p = (p + 1) % (int)(sizeof(script) / sizeof(script[0]))) {
            const PHASE &phase = script[p];
            PHASE_RESULT r = {&phase, game_client.local_pos, game_client.local_pos, game_client.local_pos.y,
                              false};
            if (phase.key)
                push_key(SDL_KEYDOWN, phase.key);
            if (phase.button)
                push_button(SDL_MOUSEBUTTONDOWN, phase.button);
            int64_t phase_end = sys_time_get() + (int64_t)phase.ms * sys_time_freq() / 1000;
            bool down = phase.key != 0;
            int64_t next_tap = sys_time_get() + (int64_t)phase.tap_ms * sys_time_freq() / 1000;
            for (int frame = 0; sys_time_get() < phase_end; frame++) {
                if (phase.tap_ms && sys_time_get() >= next_tap) {
                    down = !down;
                    push_key(down ? SDL_KEYDOWN : SDL_KEYUP, phase.key);
                    next_tap += (int64_t)phase.tap_ms * sys_time_freq() / 1000;
                }
                // The mouse moves like a hand would: a few strokes in the aim's direction.
                SDL_Window *window = SDL_GL_GetCurrentWindow();
                if ((phase.aim_x != 0 || phase.aim_y != 0) && frame < 6 && window)
                    SDL_WarpMouseInWindow(window, 400 + (int)(phase.aim_x * 150),
                                          300 + (int)(phase.aim_y * 150));
                if (client_frame())
                    return results;
                r.min_y = std::min(r.min_y, game_client.local_pos.y);
                r.hooked = r.hooked || (spawned() && game_client.predicted_now.hook_state == HOOK_GRABBED);
            }
            if (down)
                push_key(SDL_KEYUP, phase.key);
            if (phase.button)
                push_button(SDL_MOUSEBUTTONUP, phase.button);
            r.end = game_client.local_pos;
            results.push_back(r);
        }
        return results;
    }

    CLIENT_HARNESS harness;
    CHILD_PROCESS server;
    int port = 0;
};

TEST_F(Play, ThirtySecondsOfInputArePredictedToTheBitAndFollowed) {
    start_client(port, true);
    ASSERT_TRUE(frames_until([&] { return spawned(); }, 30)) << server.output();
    frames_until([] { return false; }, 1);   // settle
    config.debug = 1;
    std::vector<PHASE_RESULT> results = play(30, [] { return false; });
    config.debug = 0;

    // Comparisons happen only in frames where a snapshot came and the predicted tick stayed;
    // how many depends on the clocks' phase, but there must have been some.
    EXPECT_GT(game_client.counts.prediction_checks, 0);
    EXPECT_EQ(harness.count_log("prediction error"), 0);
    int expected[5] = {}, seen[5] = {};
    for (const PHASE_RESULT &r : results) {
        expected[r.phase->expect]++;
        if ((r.phase->expect == MOVES_RIGHT && r.end.x > r.start.x + 32) ||
            (r.phase->expect == MOVES_LEFT && r.end.x < r.start.x - 32) ||
            (r.phase->expect == RISES && r.min_y < r.start.y - 16) || (r.phase->expect == HOOKS && r.hooked))
            seen[r.phase->expect]++;
    }
    // Walls, pits and respawns may swallow a phase; the pib follows most of them.
    for (int kind : {MOVES_RIGHT, MOVES_LEFT, RISES}) {
        EXPECT_GE(expected[kind], 2) << kind;
        EXPECT_GE(seen[kind] * 2, expected[kind])
            << "kind " << kind << ": " << seen[kind] << " of " << expected[kind];
    }
    EXPECT_GE(seen[HOOKS], 1) << "of " << expected[HOOKS];
}

// A press polled in a frame is in the prediction of the first tick that starts from that frame
// on, however the frame and the tick fall: the frame's events are handled before its input is
// sent. Counted in frames, uncapped, for the latency figure.
TEST_F(Play, APressIsPredictedAtTheFirstTickAfterItIsPolled) {
    client_config.gfx_vsync = 0;
    start_client(port, true);
    console_run_line("cl_refresh_rate 1000");
    ASSERT_TRUE(frames_until([&] { return spawned(); }, 30)) << server.output();
    frames_until([] { return false; }, 1);   // settle
    const PIB_CORE &pib = game_client.predicted_now;
    int same_frame = 0, total_frames = 0;
    for (int trial = 0; trial < 12; trial++) {
        SDL_Keycode key = trial % 2 ? SDLK_a : SDLK_d;
        int direction = trial % 2 ? -1 : 1;
        ASSERT_TRUE(frames_until([&] { return pib.direction == 0; }, 5)) << trial;
        push_key(SDL_KEYDOWN, key);
        int frames = 0, tick;
        do {
            tick = client_predicted_tick();
            ASSERT_EQ(client_frame(), 0);
            frames++;
        } while (client_predicted_tick() == tick && frames < 1000);
        EXPECT_EQ(pib.direction, direction) << "trial " << trial << ", " << frames << " frames";
        same_frame += frames == 1;
        total_frames += frames;
        push_key(SDL_KEYUP, key);
    }
    printf("frames from the press to its prediction: %.2f on average, %d of 12 in the press's own frame\n",
           total_frames / 12.0, same_frame);
    console_run_line("cl_refresh_rate 0");
}

TEST_F(Play, BehindALossyRelayThePredictionCheckFires) {
    CHILD_PROCESS relay;
    std::string bin = PINDREL_BINARY_DIR;
    ASSERT_EQ(relay.start(bin + "/pindrel-load", {"relay", std::to_string(port), "0.5", "15"},
                          harness.scratch / "relay.log", harness.scratch.path),
              0);
    int relay_port = relay.wait_for_number("relay port ", 60);
    ASSERT_GT(relay_port, 0) << relay.output();
    // The check runs only when a snapshot lands in a frame whose predicted tick did not move. On a
    // steady link snapshots land in step with the predicted ticks, so the relay also holds each
    // datagram up to 15 ms, as a real lossy link does. A session without an error after 20
    // seconds is left and the same play starts again on a new one. At this loss the server may
    // drop a session whose first answers were all lost (its pending slot ends after 3 s): that
    // connect is tried again and is no session.
    start_client(relay_port, false);
    const std::string relay_address = "127.0.0.1:" + std::to_string(relay_port);
    int connects = 1;
    for (int session = 0; session < 4 && harness.count_log("prediction error") == 0; session++) {
        if (session > 0)
            client_connect(relay_address.c_str());
        while (frames_until([&] { return spawned() || client_connection_state() == CLIENT_OFFLINE; }, 60) &&
               !spawned() && connects < 10) {
            client_connect(relay_address.c_str());
            connects++;
        }
        ASSERT_TRUE(spawned()) << connects << " connects, " << client_error_string() << "\n"
                               << server.output();
        frames_until([] { return false; }, 1);   // settle, as on the clean link
        config.debug = 1;
        play(20, [&] { return harness.count_log("prediction error") > 0; });
        config.debug = 0;
    }
    EXPECT_GT(harness.count_log("prediction error"), 0) << game_client.counts.prediction_checks << " checks";
}

// Every 10 ticks (speed 100) the client moves its hue one step and tells the server, whose
// client_info for us then runs through the hues in the same steps.
TEST_F(Play, HueLoopRunsThroughTheServer) {
    game_config.cl_hueloop_color = 1;
    game_config.cl_hueloop_color_speed = 100;
    start_client(port, false);
    ASSERT_TRUE(frames_until(
        [&] { return client_connection_state() == CLIENT_ONLINE && game_client.snap.my_client_id >= 0; },
        30));
    int me = game_client.snap.my_client_id;
    int first_step = hue_cycle_hue();
    std::set<int> hues;
    int steps_back = 0, last = -1;
    frames_until(
        [&] {
            const CLIENT_SLOT &slot = game_client.clients[me];
            if (slot.use_custom_color) {
                int hue = packed_color_hue(slot.color_body);
                if (last >= 0 && hue != last && hue != (last + 1) % 256)
                    steps_back++;
                hues.insert(hue);
                last = hue;
            }
            return false;
        },
        3);
    int steps = (hue_cycle_hue() - first_step + 256) % 256;
    EXPECT_GE(steps, 12);   // 150 ticks
    EXPECT_LE(steps, 17);
    EXPECT_GE((int)hues.size(), steps - 3);
    EXPECT_EQ(steps_back, 0);
    EXPECT_EQ(packed_color_hue(game_client.clients[me].color_feet), last);
}

// The game clock runs a tick behind the newest snapshot, so other pibs are drawn between two
// received states in most frames rather than jumping from one to the next.
TEST_F(Play, TheWorldIsDrawnBetweenSnapshots) {
    start_client(port, false);
    ASSERT_TRUE(frames_until(
        [&] { return client_connection_state() == CLIENT_ONLINE && game_client.snap.my_client_id >= 0; },
        30));
    frames_until([] { return false; }, 1);   // settle
    int frames = 0, between = 0;
    frames_until(
        [&] {
            float t = client_intra_tick();
            frames++;
            between += t > 0.05f && t < 0.95f;
            return false;
        },
        2);
    EXPECT_GT(frames, 50);
    EXPECT_GE(between * 3, frames) << between << " of " << frames << " frames between snapshots";
}

}   // namespace
