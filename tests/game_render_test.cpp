// The whole client, drawing with OpenGL (SDL's offscreen driver) against the real server on
// loopback, checked on its own screenshots: pibs in their skins and custom colours on dm1, and a
// background group that scrolls at its parallax factor while the camera moves.
//
// The engine is process-wide, so each test starts it once: under ctest every test runs in a
// process of its own. PINDREL_SCREENSHOT_DIR, when set, receives a copy of every shot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/client/components/camera.h"
#include "game/client/components/controls.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "game/entities.h"
#include "game/mapitems.h"
#include "support/child_process.h"
#include "testkit/map_writer.h"
#include "support/real_client.h"
#include "support/scratch_dir.h"

namespace {

bool engine_started = false;

struct SHOT {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    const unsigned char *at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

class GameScene : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    CHILD_PROCESS server;
    std::vector<CHILD_PROCESS> bots = std::vector<CHILD_PROCESS>(4);
    int port = 0;
    int shots_taken = 0;

    void dm1_scene(int width, int height);

    void SetUp() override {
        if (engine_started)
            GTEST_SKIP() << "the engine runs once per process: run this test on its own";
        unsetenv("PINDREL_NULL_GFX");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override {
        if (engine_started)
            client_loop_stop();
    }

    void start_server(const std::string &map, int dummies, const std::string &map_bytes) {
        ASSERT_FALSE(map_bytes.empty());
        sys_make_dir((dir / "server").c_str());
        sys_make_dir((dir / "server/maps").c_str());
        sys_make_dir((dir / "server_home").c_str());
        scratch_write(dir / ("server/maps/" + map + ".map"), map_bytes);
        ASSERT_EQ(server.start(std::string(PINDREL_BINARY_DIR) + "/pindrel-server",
                               {"-d", dir / "server", "sv_port 0", "sv_bindaddr 127.0.0.1", "sv_map " + map,
                                "sv_max_clients 16",   // the dummies take slots too
                                "dbg_dummies " + std::to_string(dummies)},
                               dir / "server.log", dir / "server_home"),
                  0);
        port = server.wait_for_number("listening on port ", 60);
        ASSERT_GT(port, 0) << server.output();
    }

    // A windowless client of the real program that joins with a look of its own and stands still.
    void start_bot(int n, const std::string &skin, int custom, int color) {
        std::string home = dir / ("bot" + std::to_string(n));
        sys_make_dir(home.c_str());
        setenv("PINDREL_NULL_GFX", "1", 1);
        bots[n].start(std::string(PINDREL_BINARY_DIR) + "/pindrel",
                      {"-d", PINDREL_DATA_DIR, "cl_version_server \"\"", "player_name " + skin,
                       "player_skin " + skin, "player_use_custom_color " + std::to_string(custom),
                       "player_color_body " + std::to_string(color),
                       "player_color_feet " + std::to_string(color),
                       "connect 127.0.0.1:" + std::to_string(port)},
                      home + "/log.txt", home);
        unsetenv("PINDREL_NULL_GFX");
    }

    void start_client(int width, int height, const std::vector<std::string> &settings) {
        setenv("APPDATA", (dir / "client").c_str(), 1);
        std::vector<std::string> args = {"-d",
                                         PINDREL_DATA_DIR,
                                         "cl_version_server \"\"",
                                         "gfx_fullscreen 0",
                                         "gfx_vsync 0",
                                         "snd_enable 0",
                                         "gfx_screen_width " + std::to_string(width),
                                         "gfx_screen_height " + std::to_string(height)};
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back("connect 127.0.0.1:" + std::to_string(port));
        engine_started = true;
        real_client_start(args);
        ASSERT_EQ(client_loop_start(), 0);
    }

    // Frames until `done` holds, at most `seconds` of real time.
    template <class F> bool run_until(F done, float seconds) { return real_client_run_until(done, seconds); }

    int active_characters() const {
        int n = 0;
        for (const CHARACTER_STATE &s : game_client.snap.character_states)
            n += s.active;
        return n;
    }

    // The next frame as a screenshot, decoded; copied out when PINDREL_SCREENSHOT_DIR is set.
    SHOT screenshot(const std::string &label) {
        console_run_line("screenshot");
        client_frame();
        char name[64];
        sys_str_format(name, sizeof(name), "screenshots/screenshot%04d.png", shots_taken++);
        SHOT shot;
        IMAGE_INFO image;
        if (!gfx_load_png(&image, name)) {
            ADD_FAILURE() << "no screenshot " << name;
            return shot;
        }
        shot.w = image.width;
        shot.h = image.height;
        int bpp = image.format == IMG_RGBA ? 4 : 3;
        shot.rgba.resize((size_t)shot.w * shot.h * 4);
        for (int i = 0; i < shot.w * shot.h; i++) {
            for (int c = 0; c < 3; c++)
                shot.rgba[i * 4 + c] = ((unsigned char *)image.data)[i * bpp + c];
            shot.rgba[i * 4 + 3] = 255;
        }
        sys_free(image.data);
        if (const char *out = getenv("PINDREL_SCREENSHOT_DIR")) {
            char user_path[512];
            storage_user_path(name, user_path, sizeof(user_path));
            std::string dst = std::string(out) + "/" + label + ".png";
            scratch_write(dst, scratch_read(user_path));
        }
        return shot;
    }

    // Window pixel of a world point as the game group's view shows it this frame.
    VEC2 world_to_screen(VEC2 world) const {
        const MAPITEM_GROUP *group = layer_index_game_group();
        VEC2 c = game_client.camera->center;
        float r[4];
        map_view_rect(c.x, c.y, group->parallax_x / 100.0f, group->parallax_y / 100.0f,
                      (float)group->offset_x, (float)group->offset_y, gfx_screen_aspect(), 1, r);
        return VEC2((world.x - r[0]) / (r[2] - r[0]) * gfx_screen_width(),
                    (world.y - r[1]) / (r[3] - r[1]) * gfx_screen_height());
    }
};

// A fully saturated green at lightness 0.5.
const int GREEN = packed_color(85, 255, 0);

// dm1 with dummies that walk and hook, and windowless players in other skins and colours; the
// local pib stands in a custom green.
void GameScene::dm1_scene(int width, int height) {
    start_server("dm1", 6, scratch_read(std::string(PINDREL_DATA_DIR) + "/maps/dm1.map"));
    start_bot(0, "cherry", 0, 0);
    start_bot(1, "ocean", 1, packed_color(150, 200, 40));
    start_bot(2, "tiger", 0, 0);
    start_bot(3, "coal", 1, packed_color(20, 255, 60));
    start_client(width, height,
                 {"player_name shooter", "player_skin mint", "player_use_custom_color 1",
                  "player_color_body " + std::to_string(GREEN), "player_color_feet " + std::to_string(GREEN),
                  "cl_nameplates 1", "cl_nameplates_always 1"});

    ASSERT_TRUE(run_until(
        [&] { return client_connection_state() == CLIENT_ONLINE && active_characters() >= 11; }, 20))
        << "online: " << client_connection_state() << ", characters: " << active_characters() << "\n"
        << server.output();
    // Settle on the ground, then wait for a moment with a hook out.
    const SNAP_STATE &snap = game_client.snap;
    run_until(
        [&] {
            return snap.my_character && snap.my_character->core.vel_x == 0 &&
                   snap.my_character->core.vel_y == 0;
        },
        5);
    auto on_screen = [&](int x, int y) {
        VEC2 p = world_to_screen(VEC2((float)x, (float)y));
        return p.x >= 0 && p.y >= 0 && p.x < gfx_screen_width() && p.y < gfx_screen_height();
    };
    auto hook_out = [&] {
        for (const CHARACTER_STATE &s : snap.character_states)
            if (s.active && s.cur.core.hook_state == HOOK_GRABBED && s.prev.core.hook_state == HOOK_GRABBED &&
                on_screen(s.cur.core.x, s.cur.core.y) && on_screen(s.cur.core.hook_x, s.cur.core.hook_y) &&
                distance(VEC2((float)s.cur.core.x, (float)s.cur.core.y),
                         VEC2((float)s.cur.core.hook_x, (float)s.cur.core.hook_y)) > 100)
                return true;
        return false;
    };
    EXPECT_TRUE(run_until(hook_out, 15)) << "no dummy hooked in view";
    // Aim up and to the right, inside the dead zone: the cursor leaves the body, the view stays.
    game_client.controls->mouse_pos = VEC2(200, -100);
    SHOT shot = screenshot("dm1_" + std::to_string(width) + "x" + std::to_string(height));
    ASSERT_EQ(shot.w, width);
    ASSERT_EQ(shot.h, height);

    // The local pib's body, below its eyes, shows the custom green over the grey of its skin.
    ASSERT_TRUE(snap.my_character);
    VEC2 body = world_to_screen(game_client.local_pos);
    int green = 0, samples = 0;
    for (int dy = 2; dy <= 10; dy += 4)
        for (int dx = -8; dx <= 8; dx += 4) {
            int x = (int)body.x + dx, y = (int)body.y + dy;
            if (x < 0 || y < 0 || x >= shot.w || y >= shot.h)
                continue;
            const unsigned char *p = shot.at(x, y);
            samples++;
            green += p[1] > 90 && p[1] > 2 * p[0] && p[1] > 2 * p[2];
        }
    EXPECT_GE(green * 4, samples * 3)
        << "body at " << body.x << "," << body.y << ": " << green << " of " << samples;
}

// A map of two groups: at parallax 50 % a magenta square centred on (400, 200), at 100 % a cyan
// one centred on (1000, 500) beside the game layer (60 × 40 tiles, a floor and a spawn).
std::string parallax_map(const std::string &path) {
    TEST_MAP_WRITER map;
    map.group(50, 50);
    map.quads({test_quad(400, 200, 64, {255, 0, 255, 255})});
    map.group(100, 100);
    map.quads({test_quad(1000, 500, 64, {0, 255, 255, 255})});
    enum { W = 60, H = 40 };
    std::vector<TILE> tiles(W * H, TILE{0, 0, 0, 0});
    for (int x = 0; x < W; x++)
        tiles[(H - 2) * W + x].index = 1;
    tiles[(H - 3) * W + W / 2].index = ENTITY_SPAWN;
    map.tiles(W, H, tiles, -1, true);
    return map.write(path) == 0 ? scratch_read(path) : "";
}

// The centre of the pixels matching `match`, (-1, -1) when there are none.
template <class F> VEC2 centroid(const SHOT &shot, F match) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < shot.h; y++)
        for (int x = 0; x < shot.w; x++)
            if (match(shot.at(x, y))) {
                sx += x;
                sy += y;
                n++;
            }
    return n ? VEC2((float)(sx / n), (float)(sy / n)) : VEC2(-1, -1);
}

TEST_F(GameScene, BackgroundGroupMovesAtItsParallaxFactor) {
    std::string map = parallax_map(dir / "parallax.map");
    // Players join as spectators: the camera is wherever the view position is put.
    start_server("parallax", 0, map);
    start_client(800, 600, {"gfx_clear 1"});   // the map has no backdrop of its own
    ASSERT_TRUE(run_until(
        [&] { return client_connection_state() == CLIENT_ONLINE && game_client.counts.new_snapshots > 0; },
        20));
    console_run_line("team -1");
    ASSERT_TRUE(
        run_until([&] { return game_client.snap.spectating && game_client.snap.my_client_id >= 0; }, 10));
    client_frame();   // the controls put the view at its spectating start in the first frame they see it

    auto magenta = [](const unsigned char *p) { return p[0] > 200 && p[1] < 60 && p[2] > 200; };
    auto cyan = [](const unsigned char *p) { return p[0] < 60 && p[1] > 200 && p[2] > 200; };
    VEC2 back[2], front[2];
    const float camera_x[2] = {800, 1000};
    for (int i = 0; i < 2; i++) {
        game_client.controls->mouse_pos = VEC2(camera_x[i], 400);
        client_frame();
        SHOT shot = screenshot("parallax_" + std::to_string(i));
        back[i] = centroid(shot, magenta);
        front[i] = centroid(shot, cyan);
        ASSERT_GE(back[i].x, 0) << i;
        ASSERT_GE(front[i].x, 0) << i;
    }
    // 4:3 shows 1238.3 world units across 800 pixels; the camera moved 200 units.
    float pixels_per_unit = 800 / 1238.3f;
    EXPECT_NEAR(back[0].x, 400, 1.5f);   // the view centre of that group is the camera × 0.5
    EXPECT_NEAR(back[1].x - back[0].x, -200 * 0.5f * pixels_per_unit, 1.5f);
    EXPECT_NEAR(front[1].x - front[0].x, -200 * pixels_per_unit, 1.5f);
    EXPECT_NEAR(back[1].y, back[0].y, 0.5f);
}

TEST_F(GameScene, AMapWithoutABackdropLeavesNoOldPixels) {
    // What test play from the editor gives: a map that covers only part of the view, drawn over
    // whatever the frame held before (here red; the editor's last frame, the connecting panel).
    start_server("parallax", 0, parallax_map(dir / "parallax.map"));
    start_client(800, 600, {});
    ASSERT_TRUE(run_until(
        [&] { return client_connection_state() == CLIENT_ONLINE && game_client.counts.new_snapshots > 0; },
        20));
    console_run_line("team -1");
    ASSERT_TRUE(
        run_until([&] { return game_client.snap.spectating && game_client.snap.my_client_id >= 0; }, 10));
    game_client.controls->mouse_pos = VEC2(800, 400);
    client_frame();
    gfx_clear(1, 0, 0);
    SHOT shot = screenshot("no_backdrop");
    ASSERT_GT(shot.w, 0);
    int red = 0;
    for (int y = 0; y < shot.h; y++)
        for (int x = 0; x < shot.w; x++) {
            const unsigned char *p = shot.at(x, y);
            red += p[0] > 200 && p[1] < 40 && p[2] < 40;
        }
    EXPECT_EQ(red, 0) << "of " << shot.w * shot.h << " pixels";
}

TEST_F(GameScene, Dm1At800x600) { dm1_scene(800, 600); }
TEST_F(GameScene, Dm1At1920x1080) { dm1_scene(1920, 1080); }

}   // namespace
