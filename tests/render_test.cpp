// Render primitives and map layer drawing, checked on the vertices the batches send (graphics
// in null mode with a batch observer): sprite cells, rounded rectangles, poses, the pib's quads,
// envelopes with hostile points, and tile and quad layers with hostile numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/config.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/mapitems.h"

namespace {

struct QUAD_SEEN {
    GFX_VERTEX v[4];   // top-left, top-right, bottom-right, bottom-left
    float min_x() const { return std::fmin(std::fmin(v[0].x, v[1].x), std::fmin(v[2].x, v[3].x)); }
    float max_x() const { return std::fmax(std::fmax(v[0].x, v[1].x), std::fmax(v[2].x, v[3].x)); }
    float min_y() const { return std::fmin(std::fmin(v[0].y, v[1].y), std::fmin(v[2].y, v[3].y)); }
    float max_y() const { return std::fmax(std::fmax(v[0].y, v[1].y), std::fmax(v[2].y, v[3].y)); }
    // Signed area (shoelace): mirrored quads count negative.
    float area() const {
        float a = 0;
        for (int i = 0; i < 4; i++)
            a += v[i].x * v[(i + 1) % 4].y - v[(i + 1) % 4].x * v[i].y;
        return a / 2;
    }
};

class RenderTest : public ::testing::Test {
protected:
    std::vector<QUAD_SEEN> quads;
    int batches = 0;
    size_t quad_count = 0;
    bool keep = true;   // off: only count, for batches too large to keep

    static void observe(const GFX_VERTEX *v, int count, int is_quads, void *user) {
        RenderTest *self = (RenderTest *)user;
        self->batches++;
        if (is_quads)
            self->quad_count += count / 4;
        for (int i = 0; self->keep && is_quads && i + 4 <= count; i += 4) {
            QUAD_SEEN q;
            for (int k = 0; k < 4; k++)
                q.v[k] = v[i + k];
            self->quads.push_back(q);
        }
    }
    void SetUp() override {
        config_reset_defaults();
        setenv("PINDREL_NULL_GFX", "1", 1);
        ASSERT_EQ(gfx_init(), 0);
        gfx_set_batch_observer(observe, this);
        gfx_map_screen(0, 0, 800, 600);
    }
    void TearDown() override {
        gfx_set_batch_observer(nullptr, nullptr);
        gfx_shutdown();
        unsetenv("PINDREL_NULL_GFX");
    }
    // One quad drawn after the picks, returned.
    QUAD_SEEN draw_one(void (*pick)()) {
        quads.clear();
        gfx_quads_begin();
        pick();
        gfx_quads_draw_topleft(0, 0, 10, 10);
        gfx_quads_end();
        return quads.at(0);
    }
};

TEST_F(RenderTest, AtlasPicksTheSpriteCellsAndIgnoresNumbersOutsideTheTable) {
    // "weapon_gun_body": 2,4 4×2 of the 32×16 game grid.
    QUAD_SEEN q = draw_one([] { atlas_pick_number(SPRITE_WEAPON_GUN_BODY); });
    EXPECT_FLOAT_EQ(q.v[0].u, 2 / 32.0f);
    EXPECT_FLOAT_EQ(q.v[0].v, 4 / 16.0f);
    EXPECT_FLOAT_EQ(q.v[2].u, 6 / 32.0f);
    EXPECT_FLOAT_EQ(q.v[2].v, 6 / 16.0f);

    QUAD_SEEN flipped =
        draw_one([] { atlas_pick_number(SPRITE_WEAPON_GUN_BODY, SPRITE_FLAG_FLIP_X | SPRITE_FLAG_FLIP_Y); });
    EXPECT_FLOAT_EQ(flipped.v[0].u, 6 / 32.0f);
    EXPECT_FLOAT_EQ(flipped.v[0].v, 6 / 16.0f);

    for (int bad : {91, -1, 1 << 30}) {
        static int number;
        number = bad;
        QUAD_SEEN kept = draw_one([] {
            atlas_pick_number(SPRITE_WEAPON_GUN_BODY);
            atlas_pick_number(number);
        });
        EXPECT_FLOAT_EQ(kept.v[0].u, 2 / 32.0f) << bad;
        EXPECT_FLOAT_EQ(kept.v[2].v, 6 / 16.0f) << bad;
    }
}

TEST_F(RenderTest, AtlasDrawKeepsTheAspectWithTheDiagonalAsSize) {
    quads.clear();
    gfx_quads_begin();
    atlas_pick_number(SPRITE_HOOK_HEAD);   // 2×1 cells
    atlas_draw(100, 100, 64);
    gfx_quads_end();
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_NEAR(quads[0].max_x() - quads[0].min_x(), 57.24f, 0.01f);
    EXPECT_NEAR(quads[0].max_y() - quads[0].min_y(), 28.62f, 0.01f);
}

TEST_F(RenderTest, RoundedRectanglesCoverTheirRectangle) {
    struct {
        int corners;
        size_t quads;
    } cases[] = {{0, 9}, {CORNER_ALL, 21}, {CORNER_TL | CORNER_BR, 15}};
    for (auto &c : cases) {
        quads.clear();
        gfx_quads_begin();
        rounded_rect_quads(10, 20, 100, 50, 8, c.corners);
        gfx_quads_end();
        EXPECT_EQ(quads.size(), c.quads) << c.corners;
        float area = 0, min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
        for (auto &q : quads) {
            area += std::fabs(q.area());
            min_x = std::fmin(min_x, q.min_x());
            max_x = std::fmax(max_x, q.max_x());
            min_y = std::fmin(min_y, q.min_y());
            max_y = std::fmax(max_y, q.max_y());
        }
        EXPECT_FLOAT_EQ(min_x, 10) << c.corners;
        EXPECT_FLOAT_EQ(max_x, 110) << c.corners;
        EXPECT_FLOAT_EQ(min_y, 20) << c.corners;
        EXPECT_FLOAT_EQ(max_y, 70) << c.corners;
        // Each rounded corner gives up a little of its square (the fan is a polygon inside the arc).
        int rounded = __builtin_popcount(c.corners);
        float lost = rounded * (64 - 32 * 8 * sinf(3.1415926f / 16));   // 8 segments a corner
        EXPECT_LE(area, 5000.0f + 0.01f) << c.corners;
        EXPECT_GE(area, 5000.0f - lost - 0.01f) << c.corners;
        if (c.corners == 0) {
            EXPECT_NEAR(area, 5000.0f, 0.01f);
        }
    }
}

TEST_F(RenderTest, PosesSampleBlendAndIgnoreTimesOutsideTheirKeys) {
    const CONTENT_ANIMATION *walk = &content_data.animations[ANIM_WALK];
    ANIM_POSE pose = {};
    pose_sample(walk, 0.3f, &pose);
    // foot_back: (−8, 0, 0) at 0.2 and (−10, −4, 0.2) at 0.4.
    EXPECT_NEAR(pose.foot_back.x, -9.0f, 1e-5f);
    EXPECT_NEAR(pose.foot_back.y, -2.0f, 1e-5f);
    EXPECT_NEAR(pose.foot_back.angle, 0.1f, 1e-5f);

    // Tracks the hammer swing has no keys for, and times past every key, add nothing.
    ANIM_POSE base = *pose_standing();
    ANIM_POSE blended = base;
    pose_blend(&blended, &content_data.animations[ANIM_HAMMER_SWING], 0.4f, 1);
    EXPECT_EQ(blended.body.x, base.body.x);
    EXPECT_EQ(blended.foot_back.x, base.foot_back.x);
    EXPECT_NEAR(blended.held.angle, base.held.angle + 0.3f, 1e-5f);
    ANIM_POSE beyond = base;
    pose_blend(&beyond, walk, 1.5f, 1);
    EXPECT_EQ(beyond.foot_front.x, base.foot_front.x);
    EXPECT_EQ(beyond.body.y, base.body.y);

    // Standing: the base pose with the idle feet.
    EXPECT_EQ(base.body.y, -4.0f);
    EXPECT_EQ(base.foot_back.x, -7.0f);
    EXPECT_EQ(base.foot_front.x, 7.0f);
    EXPECT_EQ(base.foot_front.y, 10.0f);
}

TEST_F(RenderTest, APibIsOneBatchOfEightQuadsWithItsEmoteAndColours) {
    struct {
        int emote;
        float eye_height;
    } cases[] = {{EMOTE_NORMAL, 25.6f}, {EMOTE_BLINK, 9.6f}, {6, 25.6f}, {-100, 25.6f}};
    for (auto &c : cases) {
        PIB_LOOK look;
        look.color_body = VEC4(1, 0, 0, 1);
        look.color_feet = VEC4(0, 0, 1, 1);
        look.air_jump_ready = 0;
        quads.clear();
        batches = 0;
        draw_pib(pose_standing(), &look, c.emote, VEC2(1, 0), VEC2(200, 200));
        ASSERT_EQ(batches, 1);
        // back foot outline, body outline, front foot outline, back foot, body, eye, eye, front foot
        ASSERT_EQ(quads.size(), 8u) << c.emote;
        const QUAD_SEEN &body = quads[4];
        EXPECT_NEAR(body.max_x() - body.min_x(), 64.0f, 1e-3f);
        EXPECT_EQ(body.v[0].r, 1.0f);
        EXPECT_EQ(body.v[0].b, 0.0f);
        const QUAD_SEEN &eye = quads[5];
        EXPECT_NEAR(eye.max_y() - eye.min_y(), c.eye_height, 1e-3f) << c.emote;
        // The air jump is spent: the filled feet are darkened, the outlines are not.
        EXPECT_EQ(quads[3].v[0].b, 0.5f);
        EXPECT_EQ(quads[0].v[0].b, 1.0f);
    }
}

ENVPOINT point(int time, int curve, int v0, int v1 = 0, int v2 = 0, int v3 = 0) {
    return ENVPOINT{time, curve, {v0, v1, v2, v3}};
}

TEST(Envelope, SamplesCurvesAndSurvivesHostilePoints) {
    struct CASE {
        const char *what;
        std::vector<ENVPOINT> points;
        int channels;
        float time;
        float want[4];
    } cases[] = {
        {"no points", {}, 4, 1.0f, {0, 0, 0, 0}},
        {"one point", {point(500, 1, 1024, 2048, 512, -1024)}, 4, 3.0f, {1, 2, 0.5f, -1}},
        {"linear midpoint", {point(0, 1, 0), point(1000, 1, 1024)}, 4, 0.5f, {0.5f, 0, 0, 0}},
        {"wraps around", {point(0, 1, 0), point(1000, 1, 1024)}, 4, 1.5f, {0.5f, 0, 0, 0}},
        {"step", {point(0, 0, 0), point(1000, 1, 1024)}, 4, 0.75f, {0, 0, 0, 0}},
        {"slow", {point(0, 2, 0), point(1000, 1, 1024)}, 4, 0.5f, {0.125f, 0, 0, 0}},
        {"fast", {point(0, 3, 0), point(1000, 1, 1024)}, 4, 0.5f, {0.875f, 0, 0, 0}},
        {"smooth", {point(0, 4, 0), point(1000, 1, 1024)}, 4, 0.25f, {0.15625f, 0, 0, 0}},
        // Two points at one time: the first point's values, never 0/0.
        {"equal times", {point(0, 1, 1024), point(0, 1, 4096), point(1000, 1, 0)}, 4, 2.0f, {1, 0, 0, 0}},
        // Every time 0: the remainder would be NaN; the envelope stands at its first pair.
        {"all times zero", {point(0, 1, 1024), point(0, 1, 2048)}, 4, 12.5f, {1, 0, 0, 0}},
        {"negative last time", {point(0, 1, 1024), point(-50, 1, 2048)}, 4, 1.0f, {2, 0, 0, 0}},
        // Decreasing times find no pair: the last point.
        {"decreasing",
         {point(1000, 1, 1024), point(500, 1, 3072), point(800, 1, 2048)},
         4,
         0.1f,
         {2, 0, 0, 0}},
        // Times at both ends of the int range: no overflow between them.
        {"extreme times", {point(INT32_MIN, 1, 0), point(INT32_MAX, 1, 1024)}, 4, 0.0f, {0.5f, 0, 0, 0}},
        // Channels beyond 4 are cut to 4.
        {"seven channels",
         {point(0, 1, 0, 0, 0, 0), point(1000, 1, 1024, 1024, 1024, 1024)},
         7,
         0.5f,
         {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (auto &c : cases) {
        float result[6] = {0, 0, 0, 0, 42, 42};   // the last two are a fence
        envelope_sample(c.points.data(), (int)c.points.size(), c.channels, c.time, result);
        for (int i = 0; i < 4; i++) {
            EXPECT_TRUE(std::isfinite(result[i])) << c.what << " channel " << i;
            EXPECT_NEAR(result[i], c.want[i], 1e-4f) << c.what << " channel " << i;
        }
        EXPECT_EQ(result[4], 42) << c.what;
        EXPECT_EQ(result[5], 42) << c.what;
    }
    // Channels below the count keep what the result held.
    float result[4] = {9, 9, 9, 9};
    std::vector<ENVPOINT> two = {point(0, 1, 0, 0), point(1000, 1, 1024, 1024)};
    envelope_sample(two.data(), 2, 1, 0.5f, result);
    EXPECT_NEAR(result[0], 0.5f, 1e-5f);
    EXPECT_EQ(result[1], 9);
}

TEST_F(RenderTest, ViewRectKeepsItsAreaAndProportions) {
    struct {
        float aspect;
        float want_w, want_h;
    } cases[] = {{4.0f / 3, 1238.3f, 928.7f},
                 {16.0f / 9, 1429.9f, 804.3f},
                 {21.0f / 9, 1500, 642.9f},
                 {1.0f, 1050, 1050},
                 {0.0f, 1050, 1050}};
    for (auto &c : cases) {
        float r[4];
        map_view_rect(100, 50, 1, 1, 0, 0, c.aspect, 1, r);
        EXPECT_NEAR(r[2] - r[0], c.want_w, 0.5f) << c.aspect;
        EXPECT_NEAR(r[3] - r[1], c.want_h, 0.5f) << c.aspect;
        EXPECT_NEAR((r[0] + r[2]) / 2, 100, 1e-3f);
    }
    // Parallax 50 % and an offset: the view's centre moves at half the camera's speed.
    float r[4];
    map_view_rect(1000, 400, 0.5f, 0.5f, 32, -64, 4.0f / 3, 1, r);
    EXPECT_NEAR((r[0] + r[2]) / 2, 532, 1e-3f);
    EXPECT_NEAR((r[1] + r[3]) / 2, 136, 1e-3f);
}

struct TILE_GRID {
    int w, h;
    std::vector<TILE> tiles;
    TILE_GRID(int w_, int h_) : w(w_), h(h_), tiles(w_ * h_, TILE{0, 0, 0, 0}) {}
    TILE &at(int x, int y) { return tiles[y * w + x]; }
};

TEST_F(RenderTest, TileLayersCutTheirCellsAndRepeatTheirBorder) {
    TILE_GRID grid(4, 3);
    grid.at(0, 0) = TILE{17, 0, 0, 0};
    grid.at(1, 1) = TILE{1, TILEFLAG_FLIP_X, 0, 0};
    grid.at(2, 1) = TILE{2, TILEFLAG_OPAQUE, 0, 0};

    gfx_map_screen(0, 0, 800, 600);   // 25 × 18.75 tiles: the whole layer without the border
    quads.clear();
    tile_layer_draw(grid.tiles.data(), grid.w, grid.h, 32, VEC4(1, 1, 1, 1), TILERENDER_TRANSPARENT);
    ASSERT_EQ(quads.size(), 2u);
    // Index 17: column 1, row 1 of the 16 × 16 grid.
    EXPECT_NEAR(quads[0].v[0].u, 64 / 1024.0f, 0.002f);
    EXPECT_NEAR(quads[0].v[0].v, 64 / 1024.0f, 0.002f);
    EXPECT_EQ(quads[0].min_x(), 0);
    // Flipped: left and right texture coordinates swapped.
    EXPECT_GT(quads[1].v[0].u, quads[1].v[1].u);
    EXPECT_EQ(quads[1].min_x(), 32);
    EXPECT_EQ(quads[1].min_y(), 32);

    quads.clear();
    tile_layer_draw(grid.tiles.data(), grid.w, grid.h, 32, VEC4(1, 1, 1, 1), TILERENDER_OPAQUE);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].min_x(), 64);

    // Left of the layer with the border extended: column 0 repeats (only row 0 has a tile there).
    gfx_map_screen(-320, 0, 0, 96);
    quads.clear();
    tile_layer_draw(grid.tiles.data(), grid.w, grid.h, 32, VEC4(1, 1, 1, 1),
                    TILERENDER_TRANSPARENT | TILERENDER_EXTEND);
    int row0 = 0;
    for (auto &q : quads) {
        EXPECT_NEAR(q.v[0].u, 64 / 1024.0f, 0.002f);
        row0 += q.min_y() == 0;
    }
    EXPECT_GE(row0, 10);
    float x0, y0, x1, y1;
    gfx_get_screen(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, -320);   // the mapping is restored
}

TEST_F(RenderTest, TileLayersStayBoundedUnderAbsurdMappings) {
    TILE_GRID grid(8, 8);
    for (auto &t : grid.tiles)
        t = TILE{1, 0, 0, 0};
    struct {
        float x0, y0, x1, y1;
        int flags;
        size_t max_quads;
    } cases[] = {
        {-3e38f, -3e38f, 3e38f, 3e38f, TILERENDER_TRANSPARENT, 64},
        {-3e38f, -3e38f, 3e38f, 3e38f, TILERENDER_TRANSPARENT | TILERENDER_EXTEND, 2048u * 2048u},
        {2.1e9f, 2.1e9f, 2.2e9f, 2.2e9f, TILERENDER_TRANSPARENT | TILERENDER_EXTEND, 2048u * 2048u},
        {5, 5, 5, 5, TILERENDER_TRANSPARENT | TILERENDER_EXTEND, 9},
        {NAN, NAN, NAN, NAN, TILERENDER_TRANSPARENT | TILERENDER_EXTEND, 9},
    };
    keep = false;
    for (auto &c : cases) {
        gfx_map_screen(c.x0, c.y0, c.x1, c.y1);
        quad_count = 0;
        tile_layer_draw(grid.tiles.data(), grid.w, grid.h, 32, VEC4(1, 1, 1, 1), c.flags);
        EXPECT_LE(quad_count, c.max_quads) << c.x0 << " " << c.flags;
    }
}

struct ENV_FAKE {
    float values[4];
};
void fake_eval(float, int env, float result[4], void *user) {
    const ENV_FAKE *f = (const ENV_FAKE *)user;
    for (int i = 0; i < 4; i++)
        result[i] = env == 0 ? f->values[i] : 0;
}

QUAD square_quad(int x, int y, int size) {
    QUAD q = {};
    int s = size * 1024;
    q.points[0] = {x * 1024, y * 1024};
    q.points[1] = {x * 1024 + s, y * 1024};
    q.points[2] = {x * 1024, y * 1024 + s};
    q.points[3] = {x * 1024 + s, y * 1024 + s};
    q.points[4] = {x * 1024 + s / 2, y * 1024 + s / 2};
    for (auto &c : q.colors)
        c = {255, 255, 255, 255};
    q.pos_env = q.color_env = -1;
    return q;
}

TEST_F(RenderTest, QuadsMoveRotateAndFadeByTheirEnvelopes) {
    QUAD q = square_quad(100, 100, 32);
    q.pos_env = 0;
    ENV_FAKE env = {{10, -5, 90, 0}};
    quads.clear();
    quad_layer_draw(&q, 1, fake_eval, &env, QUADRENDER_NORMAL);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_NEAR(quads[0].min_x(), 110, 0.01f);
    EXPECT_NEAR(quads[0].min_y(), 95, 0.01f);
    // A quarter turn about the pivot: the top-left corner goes to the top-right.
    EXPECT_NEAR(quads[0].v[0].x, 142, 0.01f);
    EXPECT_NEAR(quads[0].v[0].y, 95, 0.01f);

    // A colour envelope that fades out moves the quad to the first pass.
    QUAD faded = square_quad(0, 0, 32);
    faded.color_env = 0;
    ENV_FAKE dark = {{1, 1, 1, 0.005f}};
    quads.clear();
    quad_layer_draw(&faded, 1, fake_eval, &dark, QUADRENDER_NORMAL);
    EXPECT_EQ(quads.size(), 0u);
    quad_layer_draw(&faded, 1, fake_eval, &dark, QUADRENDER_FAINT);
    EXPECT_EQ(quads.size(), 1u);
}

TEST_F(RenderTest, OpaqueQuadsSplitTheBatchButKeepTheirOrder) {
    std::vector<QUAD> layer;
    for (int i = 0; i < 6; i++)
        layer.push_back(square_quad(i * 40, 0, 32));
    layer[1].colors[2].a = 254;   // one translucent corner is enough
    layer[4].color_env = 0;       // an envelope below full alpha
    layer[5].color_env = 0;
    ENV_FAKE env = {{1, 1, 1, 0.5f}};
    quads.clear();
    quad_layer_draw(layer.data(), (int)layer.size(), fake_eval, &env, QUADRENDER_NORMAL);
    std::vector<QUAD_SEEN> plain = quads;
    quads.clear();
    batches = 0;
    quad_layer_draw(layer.data(), (int)layer.size(), fake_eval, &env, QUADRENDER_NORMAL | QUADRENDER_OPAQUE);
    ASSERT_EQ(quads.size(), plain.size());
    for (size_t i = 0; i < quads.size(); i++)
        EXPECT_EQ(memcmp(&quads[i], &plain[i], sizeof(QUAD_SEEN)), 0) << i;
    EXPECT_EQ(batches, 4);   // opaque, translucent, two opaque, two translucent
}

TEST_F(RenderTest, QuadsWithHostileNumbersDrawFinitely) {
    QUAD far = square_quad(0, 0, 32);
    far.points[0] = {INT32_MAX, INT32_MIN};
    far.points[4] = {INT32_MIN, INT32_MAX};
    far.pos_env = 0;
    QUAD nan_rot = square_quad(0, 0, 32);
    nan_rot.pos_env = 0;
    struct {
        QUAD quad;
        ENV_FAKE env;
    } cases[] = {
        {far, {{0, 0, 45, 0}}},
        {nan_rot, {{NAN, 0, NAN, 0}}},
        {nan_rot, {{0, 0, INFINITY, 0}}},
    };
    for (auto &c : cases) {
        quads.clear();
        quad_layer_draw(&c.quad, 1, fake_eval, &c.env, QUADRENDER_NORMAL);
        ASSERT_EQ(quads.size(), 1u);
        for (auto &v : quads[0].v) {
            EXPECT_TRUE(std::isfinite(v.x));
            EXPECT_TRUE(std::isfinite(v.y));
        }
    }
}

// An RGBA image of `w` × `h` whose every pixel's alpha is alpha(x, y).
template <typename F> std::vector<unsigned char> alpha_image(int w, int h, F alpha) {
    std::vector<unsigned char> rgba((size_t)w * h * 4, 200);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            rgba[((size_t)y * w + x) * 4 + 3] = (unsigned char)alpha(x, y);
    return rgba;
}

TEST_F(RenderTest, MapImagesAreJudgedByTheirPixels) {
    // 32 × 32: tiles of 2 × 2. Tile 0 opaque, tile 1 one texel short of it; rows 0-7 clear, 8-23
    // mixed, 24-31 opaque.
    auto pixels = alpha_image(32, 32, [](int x, int y) {
        if (y < 2 && x < 2)
            return 255;
        if (y < 2 && x < 4)
            return x == 3 && y == 1 ? 254 : 255;
        return y < 8 ? 0 : y < 24 ? (x % 2 ? 255 : 0) : 255;
    });
    MAP_IMAGE_ALPHA a;
    map_image_alpha_analyse(&a, 32, 32, IMG_RGBA, pixels.data());
    EXPECT_TRUE(a.opaque_tiles[0]);
    EXPECT_FALSE(a.opaque_tiles[1]);
    EXPECT_TRUE(a.opaque_tiles[12 * 16 + 5]);
    EXPECT_FALSE(a.opaque_tiles[4 * 16 + 5]);
    // Rows 0 and 1 hold the two tiles: mixed.
    ASSERT_EQ(a.num_runs, 4);
    const int want[4][3] = {
        {0, 2, MAP_ROWS_MIXED}, {2, 8, MAP_ROWS_EMPTY}, {8, 24, MAP_ROWS_MIXED}, {24, 32, MAP_ROWS_OPAQUE}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a.runs[i].first, want[i][0]) << i;
        EXPECT_EQ(a.runs[i].end, want[i][1]) << i;
        EXPECT_EQ(a.runs[i].kind, want[i][2]) << i;
    }

    // RGB is opaque throughout; sizes that do not divide into sixteenths have no opaque tiles;
    // rows that alternate past the runs that fit end in one mixed run; no pixels, nothing known.
    std::vector<unsigned char> rgb(16 * 16 * 3);
    map_image_alpha_analyse(&a, 16, 16, IMG_RGB, rgb.data());
    EXPECT_TRUE(a.opaque_tiles[255]);
    ASSERT_EQ(a.num_runs, 1);
    EXPECT_EQ(a.runs[0].kind, MAP_ROWS_OPAQUE);
    auto odd = alpha_image(30, 30, [](int, int) { return 255; });
    map_image_alpha_analyse(&a, 30, 30, IMG_RGBA, odd.data());
    EXPECT_FALSE(a.opaque_tiles[0]);
    auto stripes = alpha_image(4, 100, [](int, int y) { return y % 2 ? 255 : 0; });
    map_image_alpha_analyse(&a, 4, 100, IMG_RGBA, stripes.data());
    ASSERT_EQ(a.num_runs, MAP_ALPHA_MAX_RUNS);
    EXPECT_EQ(a.runs[MAP_ALPHA_MAX_RUNS - 1].kind, MAP_ROWS_MIXED);
    EXPECT_EQ(a.runs[MAP_ALPHA_MAX_RUNS - 1].end, 100);
    map_image_alpha_analyse(&a, 16, 16, IMG_RGBA, nullptr);
    EXPECT_EQ(a.height, 0);
    EXPECT_FALSE(a.opaque_tiles[0]);
}

TEST_F(RenderTest, TileOpacityComesFromTheImageNotTheMap) {
    // 32 × 32, tiles of 2 × 2: tile 2 opaque, every other clear.
    auto pixels = alpha_image(32, 32, [](int x, int y) { return x >= 4 && x < 6 && y < 2 ? 255 : 0; });
    MAP_IMAGE_ALPHA a;
    map_image_alpha_analyse(&a, 32, 32, IMG_RGBA, pixels.data());
    TILE_GRID grid(2, 1);
    grid.at(0, 0) = TILE{1, TILEFLAG_OPAQUE, 0, 0};   // says opaque, is not
    grid.at(1, 0) = TILE{2, 0, 0, 0};                 // says nothing, is opaque
    quads.clear();
    tile_layer_draw(grid.tiles.data(), grid.w, grid.h, 32, VEC4(1, 1, 1, 1), TILERENDER_OPAQUE, &a);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].min_x(), 32);
    quads.clear();
    tile_layer_draw(grid.tiles.data(), grid.w, grid.h, 32, VEC4(1, 1, 1, 1), TILERENDER_TRANSPARENT, &a);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].min_x(), 0);
}

// A quad over the whole image: 256 units square at (0, 0), texture coordinates 0..1.
QUAD image_quad() {
    QUAD q = square_quad(0, 0, 256);
    q.texcoords[1] = {1024, 0};
    q.texcoords[2] = {0, 1024};
    q.texcoords[3] = {1024, 1024};
    return q;
}

TEST_F(RenderTest, QuadsLeaveOutTheRowsThatShowNothing) {
    // 64 rows: 0-15 clear, 16-47 mixed, 48-63 opaque; drawn four pixels a texel.
    auto pixels = alpha_image(64, 64, [](int x, int y) { return y < 16 ? 0 : y < 48 ? x * 4 : 255; });
    MAP_IMAGE_ALPHA a;
    map_image_alpha_analyse(&a, 64, 64, IMG_RGBA, pixels.data());
    QUAD q = image_quad();
    quads.clear();
    batches = 0;
    quad_layer_draw(&q, 1, fake_eval, nullptr, QUADRENDER_NORMAL, &a);
    // A margin of 5 rows for the filter: rows 5-10 left out, 53-58 opaque.
    const float want[4][2] = {{0, 20}, {44, 212}, {212, 236}, {236, 256}};
    ASSERT_EQ(quads.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(quads[i].min_y(), want[i][0]) << i;
        EXPECT_EQ(quads[i].max_y(), want[i][1]) << i;
        EXPECT_EQ(quads[i].min_x(), 0) << i;
        EXPECT_EQ(quads[i].max_x(), 256) << i;
        EXPECT_FLOAT_EQ(quads[i].v[0].v, want[i][0] / 256) << i;
        EXPECT_FLOAT_EQ(quads[i].v[2].v, want[i][1] / 256) << i;
    }
    EXPECT_EQ(batches, 3);   // blended, opaque, blended

    // Cases drawn whole, as without the image: seen from far away (a small mipmap samples
    // everything), a quad that is no parallelogram, corners of different colours, the faint pass.
    QUAD skewed = image_quad();
    skewed.points[3].x += 1024;
    QUAD shaded = image_quad();
    shaded.colors[3].r = 0;
    struct {
        QUAD quad;
        float view_w;
        int flags;
    } whole[] = {
        {image_quad(), 80000, QUADRENDER_NORMAL},
        {skewed, 800, QUADRENDER_NORMAL},
        {shaded, 800, QUADRENDER_NORMAL},
        {image_quad(), 800, QUADRENDER_FAINT},
    };
    for (auto &c : whole) {
        gfx_map_screen(0, 0, c.view_w, c.view_w * 0.75f);
        quads.clear();
        quad_layer_draw(&c.quad, 1, fake_eval, nullptr, c.flags, nullptr);
        std::vector<QUAD_SEEN> plain = quads;
        quads.clear();
        quad_layer_draw(&c.quad, 1, fake_eval, nullptr, c.flags, &a);
        ASSERT_EQ(quads.size(), plain.size());
        for (size_t i = 0; i < quads.size(); i++)
            EXPECT_EQ(memcmp(&quads[i], &plain[i], sizeof(QUAD_SEEN)), 0) << c.view_w;
    }

    // An image with nothing to show draws nothing.
    auto clear = alpha_image(64, 64, [](int, int) { return 0; });
    map_image_alpha_analyse(&a, 64, 64, IMG_RGBA, clear.data());
    gfx_map_screen(0, 0, 800, 600);
    quads.clear();
    quad_layer_draw(&q, 1, fake_eval, nullptr, QUADRENDER_NORMAL, &a);
    EXPECT_EQ(quads.size(), 0u);
}

TEST_F(RenderTest, TheLastQuadThatHidesTheViewIsFound) {
    gfx_map_screen(0, 0, 800, 600);
    QUAD big = square_quad(-10, -10, 900);
    QUAD shaded = big;
    shaded.colors[2].g = 0;
    QUAD translucent = big;
    translucent.colors[1].a = 200;
    QUAD small = square_quad(0, 0, 500);
    QUAD turning = big;
    turning.pos_env = 0;
    ENV_FAKE still = {{0, 0, 0, 0}}, turned = {{0, 0, 10, 0}};
    struct {
        std::vector<QUAD> layer;
        bool opaque_texture;
        ENV_FAKE *env;
        int want;
        bool plain;
    } cases[] = {
        {{small, big, small}, true, &still, 1, true}, {{big, shaded, small}, true, &still, 1, false},
        {{big, translucent}, true, &still, 0, true},  {{big}, false, &still, -1, false},
        {{small}, true, &still, -1, false},           {{turning}, true, &still, 0, true},
        {{turning}, true, &turned, -1, false},
    };
    for (auto &c : cases) {
        bool plain = !c.plain;
        EXPECT_EQ(
            quad_layer_cover(c.layer.data(), (int)c.layer.size(), fake_eval, c.env, c.opaque_texture, &plain),
            c.want);
        if (c.want >= 0) {
            EXPECT_EQ(plain, c.plain);
        }
    }
}

}   // namespace
