// The map renderers over maps written for the purpose (graphics in null mode, batches observed):
// image names and indices from the map, envelopes referenced out of range, clip rectangles, and
// which layers each of the two instances draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/client/components/mapimages.h"
#include "game/client/components/maplayers.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "testkit/map_writer.h"
#include "support/media.h"
#include "support/scratch_dir.h"
#include "game/client/game_config.h"

namespace {

// Loads a written map into the layer index, collision and images, then records what the renderers
// send to the graphics. Tests give each quad its own red value and read the drawing order back
// from tags.
class MapRender : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    MAPIMAGES images;
    DATAFILE *loaded = nullptr;   // the map the index was built from
    std::vector<float> tags;      // the red of every quad drawn, × 255

    // Static because it is passed as a plain callback; user brings the fixture back. Batches that
    // are not quads are skipped, and of four vertices the first one's red is kept. Rounding undoes
    // the float division, so a red of 10 comes back as exactly 10.
    static void observe(const GFX_VERTEX *v, int count, int quads, void *user) {
        for (int i = 0; quads && i + 4 <= count; i += 4)
            ((MapRender *)user)->tags.push_back(std::round(v[i].r * 255));
    }
    void SetUp() override {
        config_reset_defaults();
        // Has to be set before gfx_init() for the null mode to be in force when graphics start.
        setenv("PINDREL_NULL_GFX", "1", 1);
        ASSERT_EQ(gfx_init(), 0);
        gfx_set_batch_observer(observe, this);
        storage_set_data_dir((dir / "data").c_str());
        sys_make_dir((dir / "data").c_str());
        sys_make_dir((dir / "data/mapres").c_str());
        game_client.mapimages = &images;
        // Log lines from earlier tests would otherwise satisfy this test's log checks.
        media_log_lines().clear();
    }
    void TearDown() override {
        // The index goes before the datafile it was built from. The observer is removed because it
        // holds a pointer to this fixture, which is about to be destroyed.
        layer_index_reset();
        datafile_close(loaded);
        gfx_set_batch_observer(nullptr, nullptr);
        gfx_shutdown();
    }
    // Can be called again within a test: the index is reset before the previous map is closed, and
    // loaded stays open because the tests evaluate envelopes from it and the index was built from
    // it.
    void load(const TEST_MAP_WRITER &map) {
        ASSERT_EQ(map.write(dir / "test.map"), 0);
        layer_index_reset();
        datafile_close(loaded);
        loaded = datafile_open((dir / "test.map").c_str());
        ASSERT_TRUE(loaded);
        // Collision and tile runs are worked out only from an index that was built. A map that
        // fails here is still loaded as far as its images go, so tests can draw it.
        if (layer_index_build(loaded) == 0) {
            collision_build();
            tiles_compute_runs();
        }
        images.map_loaded(loaded);
    }
    // A map needs a game layer to be drawn: a small empty one.
    static void game_layer(TEST_MAP_WRITER &map) {
        map.tiles(4, 4, std::vector<TILE>(16, TILE{0, 0, 0, 0}), -1, true);
    }
};

// The image order fixes the indices checked below: 0 is the good file, 1 to 6 the refused names, 7
// the missing file, 8 the good embedded image, 9 the short one and 10 to 73 the small ones. That
// makes 74 in all, so 74 is the first index out of range.
TEST_F(MapRender, MapImagesLookUpPlainNamesOnlyAndCheckEveryIndex) {
    scratch_write(dir / "data/mapres/grass.png",
                  media_encode_png(2, 2, 6, 8, std::vector<unsigned char>(16, 200)));
    TEST_MAP_WRITER map;
    const char *refused[] = {"../grass", "sub/grass", "a\\b", "c:grass", ".grass", ""};
    map.external_image("grass");
    for (const char *name : refused)
        map.external_image(name);
    map.external_image("missing");
    map.embedded_image(2, 2, std::vector<unsigned char>(16, 100));
    // 64x64 pixels of 4 bytes need 16384 bytes, and the block has 16.
    map.embedded_image(64, 64, std::vector<unsigned char>(16, 100));   // the block is short
    for (int i = 0; i < 64; i++)   // more than any fixed table of 64 would hold
        map.embedded_image(1, 1, std::vector<unsigned char>(4, 50));
    map.group();
    game_layer(map);
    load(map);

    ASSERT_EQ(images.count(), 1 + 6 + 1 + 2 + 64);
    // Two failures are told apart: an image the map has but that could not be loaded gives the
    // invalid texture, while an index the map does not have gives -1.
    int invalid = gfx_invalid_texture();
    EXPECT_GE(images.map_texture(0), 0);
    EXPECT_NE(images.map_texture(0), invalid);
    for (int i = 1; i <= 6; i++)
        EXPECT_EQ(images.map_texture(i), invalid) << refused[i - 1];
    EXPECT_TRUE(media_log_contains("map image name refused"));
    EXPECT_EQ(images.map_texture(7), invalid);   // missing file
    EXPECT_NE(images.map_texture(8), invalid);
    EXPECT_EQ(images.map_texture(9), invalid);
    EXPECT_NE(images.map_texture(73), invalid);
    for (int bad : {-1, -2, 74, 999, 1 << 30}) {
        EXPECT_EQ(images.map_texture(bad), -1) << bad;
        EXPECT_EQ(images.alpha(bad), nullptr) << bad;
    }
    // What the pixels allow is known of the images that loaded, and of no stand-in checker.
    for (int i : {0, 8, 73})
        EXPECT_GT(images.alpha(i)->height, 0) << i;
    // The entry exists for a failed image, so the pointer is not null; a height of 0 is what says
    // nothing is known about its pixels.
    for (int i : {1, 6, 7, 9})
        EXPECT_EQ(images.alpha(i)->height, 0) << i;
    // Every byte of grass.png is 200, alpha included, so its pixels are neither fully opaque nor
    // fully clear.
    EXPECT_EQ(images.alpha(0)->runs[0].kind, MAP_ROWS_MIXED);
}

TEST_F(MapRender, EnvelopesNamedOutOfRangeEvaluateToZero) {
    TEST_MAP_WRITER map;
    // Values are stored in steps of 1/1024, so 1024 and 4096 read as 1.0 and 4.0 below.
    map.envelope(4, {{0, CURVE_STEP, {1024, 2048, 3072, 4096}}, {1000, CURVE_STEP, {0, 0, 0, 0}}});
    map.envelope(4, {{0, CURVE_STEP, {1024, 1024, 1024, 1024}}});
    // Changed after the envelope was added, so the writer's own valid start is replaced by a false
    // one.
    map.envelopes[1].start_point = 1000;   // beyond the points item
    map.envelope(4, {{0, CURVE_STEP, {1024, 1024, 1024, 1024}}});
    map.envelopes[2].num_points = 1 << 30;   // runs past it
    map.group();
    game_layer(map);
    load(map);

    float r[4];
    envelope_eval(0, 0, r, loaded);
    EXPECT_EQ(r[0], 1.0f);
    EXPECT_EQ(r[3], 4.0f);
    // Envelope 1 exists but starts beyond the points, and 3 is one past the last envelope.
    for (int env : {-1, -5, 1, 3, 1 << 30}) {
        // Filled with 9 so that a channel left unwritten does not pass for a zero.
        float z[4] = {9, 9, 9, 9};
        envelope_eval(0, env, z, loaded);
        for (float v : z)
            EXPECT_EQ(v, 0.0f) << env;
    }
    // A range cut to the points item samples what is there: the third envelope's one point.
    envelope_eval(0, 2, r, loaded);
    EXPECT_TRUE(std::isfinite(r[0]));
}

TEST(MapClip, RectanglesAreCutToTheWindowOrHideTheGroup) {
    // View and window are both 800 by 600 where the view is valid, so world units equal pixels.
    // "half outside" spans x from -100 to 200 and y from 500 to 800, which leaves 200 by 100 at
    // (0, 500). 3e9 is beyond int's range, so cutting must come before conversion to whole pixels.
    // A result of -1 means nothing of the group is to be drawn.
    struct {
        const char *what;
        float view[4];
        float x, y, w, h;
        int result;
        int rect[4];
    } cases[] = {
        {"inside", {0, 0, 800, 600}, 100, 50, 200, 100, 0, {100, 50, 200, 100}},
        {"half outside", {0, 0, 800, 600}, -100, 500, 300, 300, 0, {0, 500, 200, 100}},
        {"negative size", {0, 0, 800, 600}, 100, 100, -1000, 50, -1, {}},
        {"zero size", {0, 0, 800, 600}, 100, 100, 0, 50, -1, {}},
        {"far away", {0, 0, 800, 600}, 3e9f, 0, 100, 100, -1, {}},
        {"huge", {0, 0, 800, 600}, -1e38f, -1e38f, 3e38f, 3e38f, 0, {0, 0, 800, 600}},
        {"degenerate view", {5, 5, 5, 5}, 0, 0, 100, 100, -1, {}},
        {"inverted view", {800, 600, 0, 0}, 0, 0, 100, 100, -1, {}},
    };
    for (auto &c : cases) {
        int rect[4] = {-7, -7, -7, -7};
        ASSERT_EQ(map_clip_rect(c.view, c.x, c.y, c.w, c.h, 800, 600, rect), c.result) << c.what;
        // The rectangle is compared only when the call returned 0; the hidden cases list no
        // expected values.
        for (int i = 0; c.result == 0 && i < 4; i++)
            EXPECT_EQ(rect[i], c.rect[i]) << c.what << " " << i;
    }
}

// The game layer sits between reds 20 and 30 in the second group, so that one group is shared: the
// background stops at the layer and the foreground goes on after it. Turning detail off drops 15
// and 30. Red 50 is expected in no list because its group's clip width is negative.
TEST_F(MapRender, TheInstancesSplitAtTheGameLayerAndSkipDetailLayersOnRequest) {
    TEST_MAP_WRITER map;
    map.group(50, 50);
    map.quads({test_quad(0, 0, 64, {10, 0, 0, 255})});
    map.quads({test_quad(0, 0, 64, {15, 0, 0, 255})}, -1, 1);   // detail
    map.group();
    map.quads({test_quad(0, 0, 64, {20, 0, 0, 255})});
    game_layer(map);
    map.quads({test_quad(0, 0, 64, {30, 0, 0, 255})}, -1, 1);   // detail
    map.quads({test_quad(0, 0, 64, {40, 0, 0, 255})});
    // The group's index is kept so that its clip fields can be set once all layers are added.
    int clipped = map.group();
    map.quads({test_quad(0, 0, 64, {50, 0, 0, 255})});
    map.group();
    map.quads({test_quad(0, 0, 64, {60, 0, 0, 255})});
    map.groups[clipped].use_clipping = 1;
    map.groups[clipped].clip_w = -1000;   // hides the group
    map.groups[clipped].clip_h = 100;
    load(map);

    MAPLAYERS background(MAPLAYERS::BACKGROUND), foreground(MAPLAYERS::FOREGROUND);
    struct {
        int high_detail;
        std::vector<float> back, front;
    } cases[] = {{1, {10, 15, 20}, {30, 40, 60}}, {0, {10, 20}, {40, 60}}};
    const VEC2 center(300, 200);
    for (auto &c : cases) {
        game_config.gfx_high_detail = c.high_detail;
        gfx_map_screen(0, 0, 800, 600);
        // Cleared before each draw, so each list holds the quads of one instance only.
        tags.clear();
        background.draw(center);
        EXPECT_EQ(tags, c.back) << c.high_detail;
        // The world is drawn next, in the game group's view.
        float r[4], want[4];
        // The first group was made with other values than the game group, so this also shows that
        // the background does not leave the view of a group it drew earlier.
        gfx_get_screen(&r[0], &r[1], &r[2], &r[3]);
        map_view_rect(center.x, center.y, 1, 1, 0, 0, gfx_screen_aspect(), 1, want);
        for (int i = 0; i < 4; i++)
            EXPECT_FLOAT_EQ(r[i], want[i]) << i;

        // A view no group would set. The foreground has to put it back after drawing, which the
        // first and last values confirm.
        gfx_map_screen(1, 2, 3, 4);
        tags.clear();
        foreground.draw(center);
        EXPECT_EQ(tags, c.front) << c.high_detail;
        gfx_get_screen(&r[0], &r[1], &r[2], &r[3]);
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(r[3], 4);
    }
}

// Without a game layer there is no point to split at, so neither instance takes the quad, although
// its group and layer are otherwise valid.
TEST_F(MapRender, AMapWithoutAGameLayerDrawsNothing) {
    TEST_MAP_WRITER map;
    map.group();
    map.quads({test_quad(0, 0, 64, {10, 0, 0, 255})});
    load(map);
    MAPLAYERS background(MAPLAYERS::BACKGROUND), foreground(MAPLAYERS::FOREGROUND);
    tags.clear();
    background.draw(VEC2(0, 0));
    foreground.draw(VEC2(0, 0));
    EXPECT_TRUE(tags.empty());
}

}   // namespace
