// Graphics against a real OpenGL context (SDL's offscreen driver or a display), read back as
// pixels; the texture table and null mode also without any window.
#include <GL/gl.h>
#include <SDL.h>
#include <png.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "support/deadline.h"
#include "support/media.h"
#include "support/scratch_dir.h"
#include "engine/client/client_config.h"

namespace {

// The channels are ints, so that near can subtract two of them and get a negative difference.
// Alpha is left out: pixels are compared by colour alone.
struct PIXEL {
    int r, g, b;
    bool operator==(const PIXEL &o) const { return r == o.r && g == o.g && b == o.b; }
};

// GoogleTest finds this operator by the argument's type and uses it to print both colours when a
// comparison fails.
std::ostream &operator<<(std::ostream &os, const PIXEL &p) {
    return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// Sampled texels may be off by a unit or two from their exact colour.
bool near(PIXEL p, PIXEL want, int tolerance = 3) {
    // The tolerance is inclusive and holds for each channel by itself: with 3, a red of 252 passes
    // for 255 and 251 does not, however exact the other two are.
    return abs(p.r - want.r) <= tolerance && abs(p.g - want.g) <= tolerance && abs(p.b - want.b) <= tolerance;
}

const PIXEL BLACK{0, 0, 0}, WHITE{255, 255, 255}, RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255},
    YELLOW{255, 255, 0};

// Starts the graphics anew for each test, with default settings and a scratch user folder, and
// shuts them down afterwards, so textures, counters and settings don't carry over. The drawing
// helpers leave the mapping, texture and blending as the test set them.
class GraphicsTest : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    // Read once, by SetUp, to choose the environment for gfx_init. A derived fixture has to set it
    // before it calls the base SetUp.
    bool null_mode = false;

    void SetUp() override {
        config_reset_defaults();
        client_config.gfx_fullscreen = 0;
        client_config.gfx_vsync = 0;
        client_config.snd_enable = 0;
        storage_set_user_dir(dir.path.c_str());
        storage_set_data_dir("");
        sys_make_dir((dir / "screenshots").c_str());
        // Cleared before the start, so a test sees the lines of its own start and nothing from an
        // earlier test in the same process.
        media_log_lines().clear();
        // Both branches touch the variable, because the environment outlives a test: without the
        // unset, a value left behind would turn real rendering off here.
        if (null_mode)
            setenv("PINDREL_NULL_GFX", "1", 1);
        else
            unsetenv("PINDREL_NULL_GFX");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test draws without a
        // started renderer. TearDown still runs.
        ASSERT_EQ(gfx_init(), 0);
        gfx_clear(0, 0, 0);
    }
    void TearDown() override { gfx_shutdown(); }

    // Window pixel from the top-left corner, read from the frame being drawn.
    PIXEL pixel(int x, int y) {
        // OpenGL counts rows from the bottom, so y is turned over: in a 600 pixel window row 0 is
        // read at 599. The height is asked for each time, which keeps this right after a resize.
        // It has to come before gfx_swap, since the back buffer's content is undefined after a
        // swap.
        unsigned char rgba[4];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, gfx_screen_height() - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return PIXEL{rgba[0], rgba[1], rgba[2]};
    }

    // Draws one opaque rectangle as a batch of its own, so it is finished under the mapping and
    // clip in force now, and the caller may change either straight afterwards. The position is in
    // units of the current mapping, not in pixels.
    void quad(float x, float y, float w, float h, float r, float g, float b) {
        gfx_quads_begin();
        gfx_quads_setcolor(r, g, b, 1);
        gfx_quads_draw_topleft(x, y, w, h);
        gfx_quads_end();
    }
};

class NullGraphicsTest : public GraphicsTest {
protected:
    void SetUp() override {
        // Both this flag and the driver name must be in place before the base SetUp, which is what
        // starts the graphics.
        null_mode = true;
        // No video driver at all: null mode must not need one.
        setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
        GraphicsTest::SetUp();
    }
    void TearDown() override {
        // Shut down while still in null mode, and only then put the environment back, so that
        // later tests in this process start on the offscreen driver again.
        GraphicsTest::TearDown();
        unsetenv("PINDREL_NULL_GFX");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    }
};

TEST_F(GraphicsTest, QuadsLandWhereTheScreenMappingSays) {
    // The pixel positions in this test are literals worked out for 800 × 600, so another window
    // size ends it here and not in a row of confusing colour failures.
    ASSERT_EQ(gfx_screen_width(), 800);
    ASSERT_EQ(gfx_screen_height(), 600);
    gfx_texture_set(-1);
    gfx_map_screen(0, 0, 400, 300);   // two pixels per unit
    quad(100, 50, 50, 25, 1, 0, 0);
    gfx_map_screen(100, 100, 500, 400);   // shifted by 100 units
    quad(200, 200, 10, 10, 0, 0, 1);

    // The red quad spans units 100 to 150 and 50 to 75, which at two pixels per unit is x 200 to
    // 299 and y 100 to 149. The blue one starts at (200 - 100) × 2 = 200 and is 20 pixels wide, so
    // it ends at 219. The cases sit on both sides of the edges: the first row and column belong to
    // a quad, the one after its end does not.
    struct {
        int x, y;
        PIXEL want;
    } cases[] = {
        {200, 100, RED},   {299, 149, RED},  {199, 100, BLACK}, {300, 100, BLACK}, {200, 99, BLACK},
        {200, 150, BLACK}, {200, 200, BLUE}, {219, 219, BLUE},  {220, 200, BLACK}, {199, 219, BLACK},
    };
    for (auto &c : cases)
        EXPECT_EQ(pixel(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(GraphicsTest, CornerColoursFreeformAndLines) {
    gfx_texture_set(-1);
    gfx_blend_none();
    gfx_quads_begin();
    // The vertex numbers run clockwise from the top-left: 0 top-left, 1 top-right, 2 bottom-right,
    // 3 bottom-left. That differs from the free-form call below, whose last two points come the
    // other way round.
    gfx_quads_setcolorvertex(0, 1, 0, 0, 1);
    gfx_quads_setcolorvertex(1, 0, 1, 0, 1);
    gfx_quads_setcolorvertex(2, 0, 0, 1, 1);
    gfx_quads_setcolorvertex(3, 1, 1, 0, 1);
    gfx_quads_draw_topleft(0, 0, 100, 100);
    // Free-form points go top-left, top-right, bottom-left, bottom-right.
    gfx_quads_setcolor(1, 1, 1, 1);
    gfx_quads_draw_freeform(300, 0, 400, 0, 300, 100, 400, 100);
    // A quarter turn about the centre turns a wide quad into a tall one.
    gfx_quads_setrotation(3.14159265f / 2);
    // Unturned, this covers x 500 to 600 and y 40 to 60 around (550, 50). Turned, it covers x 540
    // to 560 and y 0 to 100, which is why (550, 5) is white and (505, 50) stays black.
    gfx_quads_draw_topleft(500, 40, 100, 20);
    gfx_quads_end();
    gfx_lines_begin();
    // The half-pixel coordinates run the line through the pixel centres of row 300, so which row
    // it lights does not hang on rounding. No mapping is set in this test: it relies on one unit
    // being one window pixel after a start.
    gfx_lines_draw(0.5f, 300.5f, 799.5f, 300.5f);
    gfx_lines_end();

    // The samples lie a pixel or so inside the corners, where the neighbouring corners' colours
    // are already mixed in a little; hence the wide tolerance of 40.
    EXPECT_TRUE(near(pixel(1, 1), RED, 40)) << pixel(1, 1);
    EXPECT_TRUE(near(pixel(98, 1), GREEN, 40)) << pixel(98, 1);
    EXPECT_TRUE(near(pixel(98, 98), BLUE, 40)) << pixel(98, 98);
    EXPECT_TRUE(near(pixel(1, 98), YELLOW, 40)) << pixel(1, 98);
    EXPECT_EQ(pixel(350, 50), WHITE);
    EXPECT_EQ(pixel(399, 99), WHITE);
    EXPECT_EQ(pixel(550, 5), WHITE);    // inside the turned quad, outside the unturned one
    EXPECT_EQ(pixel(505, 50), BLACK);   // inside the unturned quad only
    EXPECT_EQ(pixel(400, 300), WHITE);
    EXPECT_EQ(pixel(400, 302), BLACK);
}

TEST_F(GraphicsTest, ClippingCutsAtThePixel) {
    gfx_texture_set(-1);
    gfx_clip_enable(10, 20, 100, 50);
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // The clip is given from the top-left, the scissor box from the bottom-left: 600 - 20 - 50 =
    // 530.
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{10, 530, 100, 50}));
    // The quad covers the whole window, so a black pixel afterwards can only come from the clip.
    // The clip leaves x 10 to 109 and y 20 to 69, and the cases step one pixel over each edge.
    quad(0, 0, 800, 600, 1, 1, 1);
    gfx_clip_disable();
    struct {
        int x, y;
        PIXEL want;
    } cases[] = {
        {10, 20, WHITE}, {109, 69, WHITE}, {9, 20, BLACK},
        {10, 19, BLACK}, {110, 69, BLACK}, {109, 70, BLACK},
    };
    for (auto &c : cases)
        EXPECT_EQ(pixel(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(GraphicsTest, MissingAndBrokenImagesShowTheInvalidTexture) {
    // A failed load still returns a texture that can be drawn. Its handle is kept to check that a
    // broken file gives the very same one.
    int invalid = gfx_load_texture("does_not_exist.png", IMG_AUTO, 0);
    EXPECT_TRUE(media_log_contains("failed to open file. filename='does_not_exist.png'"));
    // The bytes begin with a real PNG signature, so a check of the signature alone would let them
    // through; the decoder has to fail on what follows.
    scratch_write(dir / "broken.png", "\x89PNG\r\n\x1a\n this is not an image");
    EXPECT_EQ(gfx_load_texture("broken.png", IMG_AUTO, 0), invalid);
    EXPECT_TRUE(media_log_contains("invalid format. filename='broken.png'"));
    // A two-character name is answered with -1, the handle that stands for no texture, and not
    // with the invalid texture.
    EXPECT_EQ(gfx_load_texture("ab", IMG_AUTO, 0), -1);

    gfx_texture_set(invalid);
    // No colour is set after this, so the batch has to begin white; any other colour would tint
    // the texels. The samples lie well inside the four quarters, away from the middle where
    // filtering mixes them.
    gfx_quads_begin();
    gfx_quads_draw_topleft(0, 0, 400, 400);
    gfx_quads_end();
    EXPECT_TRUE(near(pixel(50, 50), RED)) << pixel(50, 50);
    EXPECT_TRUE(near(pixel(350, 50), GREEN)) << pixel(350, 50);
    EXPECT_TRUE(near(pixel(50, 350), BLUE)) << pixel(50, 350);
    EXPECT_TRUE(near(pixel(350, 350), YELLOW)) << pixel(350, 350);
}

TEST_F(GraphicsTest, PngTexturesKeepTheirPixels) {
    // 2×2 RGB drawn over 200×200 pixels: each texel's colour at its centre.
    std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    scratch_write(dir / "four.png", media_encode_png(2, 2, PNG_COLOR_TYPE_RGB, 8, rgb));
    int texture = gfx_load_texture("four.png", IMG_AUTO, 0);
    ASSERT_GT(texture, 0);
    gfx_texture_set(texture);
    gfx_quads_begin();
    gfx_quads_draw_topleft(0, 0, 200, 200);
    gfx_quads_end();
    // Each texel covers 100 × 100 pixels, so 50 and 150 are texel centres, where linear filtering
    // gives the texel's own colour. Halfway between, at 100, it would be a mix.
    EXPECT_TRUE(near(pixel(50, 50), RED)) << pixel(50, 50);
    EXPECT_TRUE(near(pixel(150, 50), GREEN)) << pixel(150, 50);
    EXPECT_TRUE(near(pixel(50, 150), BLUE)) << pixel(50, 150);
    EXPECT_TRUE(near(pixel(150, 150), WHITE)) << pixel(150, 150);
}

TEST_F(GraphicsTest, TextureMemoryIsAccountedPerMipmapLevel) {
    std::vector<unsigned char> pixels(256 * 256 * 4, 128);
    // Usage is compared as a difference, so textures that exist since the start don't disturb the
    // sums.
    int before = gfx_memory_usage();
    int big = gfx_load_texture_raw(256, 256, IMG_RGBA, pixels.data(), IMG_RGBA, TEXLOAD_NORESAMPLE);
    // The squares of 256, 128, 64, 32, 16, 8, 4 and 2 add up to 87380 texels, times 4 bytes makes
    // 349520. The 1×1 level is not counted; with it the sum would be 349524.
    EXPECT_EQ(gfx_memory_usage() - before, 349520);

    // Unloading twice, unloading the invalid texture or a stray handle changes nothing more.
    gfx_unload_texture(big);
    EXPECT_EQ(gfx_memory_usage(), before);
    // The first handle is the one just unloaded. If a second unload put its slot on the free list
    // again, the next two loads would share one slot, which the checks on a and b below would
    // show.
    for (int handle : {big, -1, 0, 4096, 100000, -7})
        gfx_unload_texture(handle);
    EXPECT_EQ(gfx_memory_usage(), before);
    // The freed slot is handed out exactly once more.
    int a = gfx_load_texture_raw(4, 4, IMG_RGBA, pixels.data(), IMG_RGBA, 0);
    int b = gfx_load_texture_raw(4, 4, IMG_RGBA, pixels.data(), IMG_RGBA, 0);
    EXPECT_EQ(a, big);
    EXPECT_NE(a, b);

    // At quality 0 the 17×17 RGBA texture is halved, with the odd side rounded down. The others
    // keep their size: 16×64 although its height is over 16, one 32×32 because it is RGB, one
    // because of TEXLOAD_NORESAMPLE and one because the quality is 1. Levels are counted down to
    // the last one with both sides above 1, so 16×64 ends at 2×8.
    struct {
        int w, h, format, quality, flags, bytes;
    } cases[] = {
        {17, 17, IMG_RGBA, 0, 0, 8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4},   // halved to 8×8
        {16, 64, IMG_RGBA, 0, 0, (16 * 64 + 8 * 32 + 4 * 16 + 2 * 8) * 4},
        {32, 32, IMG_RGB, 0, 0, (32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2) * 3},
        {32, 32, IMG_RGBA, 0, TEXLOAD_NORESAMPLE, (32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2) * 4},
        {32, 32, IMG_RGBA, 1, 0, (32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2) * 4},
    };
    for (auto &c : cases) {
        // Set before the load, because that is when a texture is halved and its levels are
        // counted.
        client_config.gfx_texture_quality = c.quality;
        int used = gfx_memory_usage();
        int handle = gfx_load_texture_raw(c.w, c.h, c.format, pixels.data(), c.format, c.flags);
        EXPECT_EQ(gfx_memory_usage() - used, c.bytes) << c.w << "x" << c.h << " format " << c.format;
        gfx_unload_texture(handle);
    }
}

TEST_F(GraphicsTest, OpaqueTexturesAreKnownAndDrawTheSamePixelsUnblended) {
    // holed is copied while solid is still all 0xff, so it does not get the pattern written below.
    std::vector<unsigned char> solid(16 * 16 * 4, 0xff), holed = solid, clear(16 * 16 * 4, 0);
    for (size_t i = 0; i < solid.size(); i += 4)
        solid[i + 1] = (unsigned char)i;   // a pattern to sample
    // Byte 31 is the alpha of texel 7. One step below full in a single texel is enough to make the
    // whole texture not opaque.
    holed[7 * 4 + 3] = 0xfe;
    unsigned char rgb[16 * 16 * 3] = {};
    struct {
        const char *name;
        // format describes the bytes passed in, store what the texture keeps. The third case
        // passes data with the lowered alpha but stores RGB, which drops it, so that texture
        // counts as opaque.
        int format, store;
        const void *data;
        int opaque;
    } cases[] = {
        {"rgba, all alpha 1", IMG_RGBA, IMG_RGBA, solid.data(), 1},
        {"rgba, one texel below", IMG_RGBA, IMG_RGBA, holed.data(), 0},
        {"rgba stored as rgb", IMG_RGBA, IMG_RGB, holed.data(), 1},
        {"rgb", IMG_RGB, IMG_RGB, rgb, 1},
        {"alpha", IMG_ALPHA, IMG_ALPHA, clear.data(), 0},
    };
    for (auto &c : cases) {
        int handle = gfx_load_texture_raw(16, 16, c.format, c.data, c.store, TEXLOAD_NORESAMPLE);
        EXPECT_EQ(gfx_texture_opaque(handle) != 0, c.opaque != 0) << c.name;
        gfx_unload_texture(handle);
    }
    // Drawing without a texture and drawing the invalid texture both count as opaque, so a caller
    // can ask about either handle without a case of its own.
    EXPECT_TRUE(gfx_texture_opaque(-1));
    EXPECT_TRUE(gfx_texture_opaque(gfx_invalid_texture()));

    // The same opaque quad, rotated so its edges are sampled too, blended and then unblended.
    int texture = gfx_load_texture_raw(16, 16, IMG_RGBA, solid.data(), IMG_RGBA, 0);
    std::vector<unsigned char> frames[2];
    for (int pass = 0; pass < 2; pass++) {
        // Both passes start from the same background. A pixel that let some of it through in the
        // blended pass only would make the frames differ.
        gfx_clear(0.2f, 0.4f, 0.6f);
        gfx_texture_set(texture);
        if (pass == 0)
            gfx_blend_normal();
        else
            gfx_blend_opaque();
        gfx_quads_begin();
        gfx_quads_setrotation(0.3f);
        // The colour's alpha has to be 1: an opaque texture under a translucent colour is still
        // translucent, and the two passes could not match.
        gfx_quads_setcolor(0.9f, 0.5f, 1, 1);
        gfx_quads_draw(400, 300, 300, 200);
        gfx_quads_end();
        frames[pass].resize(800 * 600 * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, frames[pass].data());
    }
    // Exact equality is asked for: where alpha is 1, blending must leave the source colour as it
    // is. The replay test below allows for rounding, as its scene is partly transparent.
    EXPECT_TRUE(frames[0] == frames[1]);
    gfx_unload_texture(texture);

    // Back to blending the alpha test is on again: a fully transparent texel leaves the background.
    int transparent = gfx_load_texture_raw(16, 16, IMG_RGBA, clear.data(), IMG_RGBA, 0);
    gfx_clear(0, 0, 1);
    // Without blending, a texel that gets through is written as it is, here as black. The pixel
    // can stay blue only if the alpha test throws the texel away.
    gfx_blend_none();
    gfx_texture_set(transparent);
    quad(0, 0, 100, 100, 1, 1, 1);
    EXPECT_EQ(pixel(50, 50), BLUE);
    gfx_unload_texture(transparent);
    gfx_blend_normal();
}

// A scene that uses every piece of state a recording keeps.
void draw_stateful_scene(int texture, float red) {
    // Two batches whose mapping, texture, blending and clip all differ, which makes the two draw
    // calls the recording test counts. The second is clipped to x 100 to 399 and lies partly over
    // the first, so replaying them in the wrong order would show. Blending and clip are put back
    // at the end; the mapping and the texture are not.
    gfx_map_screen(0, 0, 400, 300);
    gfx_texture_set(texture);
    gfx_quads_begin();
    gfx_quads_setrotation(0.4f);
    gfx_quads_setcolor(red, 0.8f, 0.6f, 0.7f);
    gfx_quads_draw(200, 150, 180, 120);
    gfx_quads_end();
    gfx_clip_enable(100, 100, 300, 200);
    gfx_map_screen(0, 0, 800, 600);
    gfx_texture_set(-1);
    gfx_blend_opaque();
    gfx_quads_begin();
    gfx_quads_setcolor(0.1f, 0.9f, 0.3f, 1);
    gfx_quads_draw_topleft(50, 250, 600, 40);
    gfx_quads_end();
    gfx_blend_normal();
    gfx_clip_disable();
}

// Reads the whole 800 × 600 frame, bottom row first. The frames are only compared with each other,
// so the rows are not turned over.
std::vector<unsigned char> read_frame() {
    std::vector<unsigned char> frame(800 * 600 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

TEST_F(GraphicsTest, RecordedBatchesReplayTheSamePixelsAndTellWhatChanged) {
    std::vector<unsigned char> texels(16 * 16 * 4);
    // The step of 7 wraps round at 256 and reaches the alpha bytes too, so the texels vary in
    // colour as well as in transparency.
    for (size_t i = 0; i < texels.size(); i++)
        texels[i] = (unsigned char)(i * 7);
    int texture = gfx_load_texture_raw(16, 16, IMG_RGBA, texels.data(), IMG_RGBA, 0);
    gfx_clear(0.2f, 0.4f, 0.6f);
    draw_stateful_scene(texture, 1);
    std::vector<unsigned char> direct = read_frame();

    gfx_clear(0.2f, 0.4f, 0.6f);
    // Copied as a number, because gfx_stats points at counters that go on counting.
    int64_t draws = gfx_stats()->draw_calls;
    gfx_record_begin();
    draw_stateful_scene(texture, 1);
    gfx_record_end();
    EXPECT_EQ(gfx_stats()->draw_calls, draws + 2);       // counted once, when recorded
    EXPECT_EQ(pixel(200, 150), (PIXEL{51, 102, 153}));   // kept, not drawn
    gfx_record_replay();
    // The scene is partly transparent, so a replay may round a blended channel differently from
    // the direct drawing; MEDIA_BLEND_ROUNDING is the allowance for that.
    EXPECT_LE(media_largest_difference(read_frame(), direct), MEDIA_BLEND_ROUNDING);

    // Against the recording before: the same, a colour changed, a texture loaded meanwhile.
    struct {
        const char *name;
        float red;
        bool load;
        bool unchanged;
    } cases[] = {{"same", 1, false, true},
                 {"same again", 1, false, true},
                 {"one colour", 0.5f, false, false},
                 {"colour back", 1, false, false},
                 {"a texture loaded", 1, true, false},
                 {"the first after it", 1, false, false},
                 {"settled", 1, false, true}};
    // Each recording is compared with the one just before it, not with the first. That is why
    // "colour back" counts as changed: it follows the one with red at 0.5. Loading a texture
    // spoils two comparisons, the recording it happened in and the next one, even though the scene
    // never uses that texture and it is unloaded at once.
    for (auto &c : cases) {
        gfx_record_begin();
        draw_stateful_scene(texture, c.red);
        if (c.load)
            gfx_unload_texture(gfx_load_texture_raw(16, 16, IMG_RGBA, texels.data(), IMG_RGBA, 0));
        gfx_record_end();
        EXPECT_EQ(gfx_record_unchanged() != 0, c.unchanged) << c.name;
        // Dropped without being drawn, yet the next recording is still compared with it.
        gfx_record_drop();
    }

    // A copy of the screen drawn back over the whole window, unblended, is the same frame.
    gfx_clear(0.2f, 0.4f, 0.6f);
    draw_stateful_scene(texture, 1);
    float u_max = 0, v_max = 0;
    // Passing -1 asks for a new texture, passing a handle refills that one. u_max and v_max
    // receive how far the screen reaches into the texture, which the quad below needs to show the
    // screen and nothing beyond it.
    int copy = gfx_texture_from_screen(-1, &u_max, &v_max);
    ASSERT_GE(copy, 0);
    EXPECT_TRUE(gfx_texture_opaque(copy));
    EXPECT_EQ(gfx_texture_from_screen(copy, &u_max, &v_max), copy);   // refilled in place
    // Wiped first, so a match with the direct frame can only come from the copy.
    gfx_clear(0, 0, 0);
    gfx_map_screen(0, 0, 800, 600);
    gfx_texture_set(copy);
    gfx_blend_opaque();
    gfx_quads_begin();
    // The copy keeps OpenGL's order, bottom row first, so the top of the window lies at v_max.
    // Passing v from v_max down to 0 draws it upright.
    gfx_quads_setsubset(0, v_max, u_max, 0);
    gfx_quads_draw_topleft(0, 0, 800, 600);
    gfx_quads_end();
    gfx_blend_normal();
    gfx_texture_set(-1);
    EXPECT_LE(media_largest_difference(read_frame(), direct), MEDIA_BLEND_ROUNDING);
    gfx_unload_texture(copy);
    gfx_unload_texture(texture);
}

TEST_F(GraphicsTest, HalvingAveragesFourPixelsRoundingDown) {
    // 32×32 RGBA at low quality becomes the 16×16 level 0; its first texel averages the block
    // 10, 11, 12, 14 (11.75) down to 11.
    client_config.gfx_texture_quality = 0;
    std::vector<unsigned char> pixels(32 * 32 * 4, 255);
    const int block[4][3] = {{0, 0, 10}, {1, 0, 11}, {0, 1, 12}, {1, 1, 14}};
    // Sets only the three colour bytes of each texel; alpha stays 255. A row is 32 texels long, so
    // the texel at (1, 1) starts at byte (32 + 1) × 4 = 132.
    for (auto &b : block)
        for (int c = 0; c < 3; c++)
            pixels[(b[1] * 32 + b[0]) * 4 + c] = (unsigned char)b[2];
    int texture = gfx_load_texture_raw(32, 32, IMG_RGBA, pixels.data(), IMG_RGBA, 0);
    gfx_texture_set(texture);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    // This has to be fatal: level0 has room for 16×16 texels, and glGetTexImage would write past
    // its end if the texture had kept its 32×32.
    ASSERT_EQ(width, 16);
    std::vector<unsigned char> level0(16 * 16 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0.data());
    EXPECT_EQ(level0[0], 11);
    // The second texel averages a block of pure white, so 255 shows that the first block's values
    // did not spill into it.
    EXPECT_EQ(level0[4], 255);
}

TEST_F(GraphicsTest, DebugTextUsesTheCharacterGrid) {
    // A 16×16 grid whose cell (col, row) is coloured (col × 16, row × 16, 0).
    std::vector<unsigned char> grid(256 * 256 * 3);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            // The integer division drops the remainder, so a whole cell has one colour: x from 32
            // to 47 gives 32.
            grid[(y * 256 + x) * 3] = (unsigned char)(x / 16 * 16);
            grid[(y * 256 + x) * 3 + 1] = (unsigned char)(y / 16 * 16);
        }
    int texture = gfx_load_texture_raw(256, 256, IMG_RGB, grid.data(), IMG_RGB, TEXLOAD_NORESAMPLE);
    gfx_texture_set(texture);
    gfx_quads_text(0, 0, 64, 1, 1, 1, 1, "AB\nC");
    // 'A' (65) is column 1, row 4; the pen advances half the size; a newline returns to x.
    EXPECT_TRUE(near(pixel(16, 32), PIXEL{16, 64, 0}, 2)) << pixel(16, 32);
    // Each glyph is 64 pixels wide but the pen moves on by 32, so 'B' overlaps the right half of
    // 'A'. At x 60 the later 'B' (66, column 2) shows; at x 16 only 'A' is there. The second line
    // starts 64 pixels down, so y 96 is its middle.
    EXPECT_TRUE(near(pixel(60, 32), PIXEL{32, 64, 0}, 2)) << pixel(60, 32);
    EXPECT_TRUE(near(pixel(16, 96), PIXEL{48, 64, 0}, 2)) << pixel(16, 96);
}

TEST_F(GraphicsTest, EightThousandQuadsFlushOnceWhenFull) {
    // Copied by value, since the pointer leads to the live counters.
    GFX_STATS before = *gfx_stats();
    gfx_quads_begin();
    for (int i = 0; i < 8192; i++)
        gfx_quads_draw(i % 800, i / 800, 1, 1);
    gfx_quads_end();
    // 8192 quads of four vertices make 32768. They take two draw calls: one when the buffer fills
    // up on the way, one for what gfx_quads_end finds left.
    EXPECT_EQ(gfx_stats()->vertices - before.vertices, 32768);
    EXPECT_EQ(gfx_stats()->draw_calls - before.draw_calls, 2);
}

TEST_F(GraphicsTest, ScreenshotsTakeTheNextFreeNumberAndDecode) {
    // The file's content is text and no image, so reading it back later shows whether a screenshot
    // overwrote it.
    scratch_write(dir / "screenshots/screenshot0000.png", "taken");
    gfx_texture_set(-1);
    quad(0, 0, 10, 10, 0, 1, 0);
    gfx_screenshot();
    gfx_swap();
    gfx_screenshot();
    // Only the second shot's name is checked, not its picture, because nothing was drawn again
    // after the first swap.
    gfx_swap();
    EXPECT_EQ(scratch_read(dir / "screenshots/screenshot0000.png"), "taken");
    EXPECT_TRUE(media_log_contains("saved screenshot to '" + (dir / "screenshots/screenshot0001.png") + "'"));
    EXPECT_TRUE(media_log_contains("screenshot0002.png"));

    std::string png = scratch_read(dir / "screenshots/screenshot0001.png");
    IMAGE_INFO image;
    ASSERT_EQ(gfx_decode_png(&image, png.data(), (int)png.size(), "shot"), 1);
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
    EXPECT_EQ(image.format, IMG_RGBA);
    const unsigned char *p = (const unsigned char *)image.data;
    EXPECT_EQ(PIXEL({p[0], p[1], p[2]}), GREEN);   // top-left: rows were flipped
    // The last pixel of the last row, at (599 × 800 + 799) × 4 = 1919996. The green quad covers
    // just the top-left 10 × 10 pixels, so this one keeps the black of the clear.
    size_t last = ((size_t)599 * 800 + 799) * 4;
    EXPECT_EQ(PIXEL({p[last], p[last + 1], p[last + 2]}), BLACK);
    // The decoder allocates the pixels and hands them to the caller, who frees them with sys_free
    // after a success.
    sys_free(image.data);
}

TEST_F(GraphicsTest, ScreenshotFailuresAreSkippedAndReported) {
    // Takes every name from 0000 to 0999. The four-digit format has to match the one screenshots
    // use, or a name would still be free.
    for (int i = 0; i < 1000; i++) {
        char name[64];
        snprintf(name, sizeof(name), "screenshots/screenshot%04d.png", i);
        scratch_write(dir / name, "x");
    }
    gfx_screenshot();
    gfx_swap();
    EXPECT_TRUE(media_log_contains("no free screenshot name"));
    EXPECT_EQ(scratch_read(dir / "screenshots/screenshot0999.png"), "x");

    // No screenshots folder to write into.
    SCRATCH_DIR other;
    storage_set_user_dir(other.path.c_str());
    // The log is emptied so that the check for no "saved" line covers just this second failure.
    media_log_lines().clear();
    gfx_screenshot();
    gfx_swap();
    EXPECT_TRUE(media_log_contains("failed to save screenshot"));
    EXPECT_FALSE(media_log_contains("saved screenshot to"));
}

TEST_F(GraphicsTest, VideoModesListTheFixedTableOnRequest) {
    client_config.gfx_display_all_modes = 1;
    VIDEO_MODE modes[64];
    // The table holds 56 entries; index 27 is a 2048 wide mode and the next one has 6 bits of
    // green, so the two indexes check the seam between its parts.
    ASSERT_EQ(gfx_get_video_modes(modes, 64), 56);
    EXPECT_EQ(modes[0].width, 320);
    EXPECT_EQ(modes[27].width, 2048);
    EXPECT_EQ(modes[28].green, 6);
    EXPECT_EQ(gfx_get_video_modes(modes, 5), 5);
    client_config.gfx_display_all_modes = 0;
    // Without the setting the number depends on the display, so only the limit of the caller's
    // array can be checked.
    EXPECT_LE(gfx_get_video_modes(modes, 64), 64);
}

TEST_F(GraphicsTest, AspectSurvivesAZeroHeight) {
    EXPECT_FLOAT_EQ(gfx_screen_aspect(), 800.0f / 600.0f);
    // The size settings are used when the graphics start, so they are changed between a shutdown
    // and a new start. TearDown then ends the second one.
    gfx_shutdown();
    client_config.gfx_screen_width = 0;   // from a config file: the defaults are used instead
    client_config.gfx_screen_height = 0;
    ASSERT_EQ(gfx_init(), 0);
    EXPECT_EQ(gfx_screen_width(), 800);
    EXPECT_FLOAT_EQ(gfx_screen_aspect(), 800.0f / 600.0f);
}

TEST_F(GraphicsTest, AResizedWindowMapsToItsNewSize) {
    SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 400, 300);
    // The swap is where the new window size is taken over; the sizes are checked only after it.
    gfx_swap();
    ASSERT_EQ(gfx_screen_width(), 400);
    ASSERT_EQ(gfx_screen_height(), 300);
    gfx_clear(0, 0, 0);
    gfx_texture_set(-1);
    gfx_map_screen(0, 0, 100, 100);
    quad(50, 50, 50, 50, 1, 1, 1);   // the bottom-right quarter of the new window
    // With 100 units across 400 × 300 pixels, unit 50 falls on (200, 150). The samples keep a
    // pixel or so away from that corner and reach the window's last pixel at (399, 299).
    EXPECT_EQ(pixel(201, 151), WHITE);
    EXPECT_EQ(pixel(399, 299), WHITE);
    EXPECT_EQ(pixel(198, 148), BLACK);
}

TEST_F(GraphicsTest, RawUploadsRefuseImpossibleSizes) {
    unsigned char pixels[16] = {};
    int invalid = gfx_load_texture("nothing-here.png", IMG_AUTO, 0);
    // The buffer holds just four RGBA texels, so the large sizes have to be refused before any
    // pixel is read.
    for (auto size : {std::pair<int, int>{0, 4}, {4, 0}, {-1, 4}, {8193, 1}, {1, 100000}})
        EXPECT_EQ(gfx_load_texture_raw(size.first, size.second, IMG_RGBA, pixels, IMG_RGBA, 0), invalid)
            << size.first << "x" << size.second;
    EXPECT_TRUE(media_log_contains("invalid texture size 0x4"));
}

// PNG decoding: every colour type and depth arrives as 8-bit RGB or RGBA.
TEST(PngDecode, ConvertsEveryColourType) {
    media_log_lines().clear();
    struct {
        const char *label;
        int color_type, depth;
        // Samples of 16 bits are stored high byte first: the bytes 1, 0 are the value 256 and come
        // back as the 8-bit value 1. In the palette case the bytes are indexes, and 1, 0 picks the
        // second palette colour before the first.
        std::vector<unsigned char> pixels;   // one 2×1 image
        bool interlace;
        int format;
        std::vector<unsigned char> want;
    } cases[] = {
        {"rgb", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, false, IMG_RGB, {1, 2, 3, 4, 5, 6}},
        {"rgba", PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}, false, IMG_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, {9, 200}, false, IMG_RGB, {9, 9, 9, 200, 200, 200}},
        {"grey alpha",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         8,
         {9, 50, 200, 60},
         false,
         IMG_RGBA,
         {9, 9, 9, 50, 200, 200, 200, 60}},
        {"rgb16",
         PNG_COLOR_TYPE_RGB,
         16,
         {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0},
         false,
         IMG_RGB,
         {1, 2, 3, 4, 5, 6}},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, false, IMG_RGB, {40, 50, 60, 10, 20, 30}},
        {"interlaced", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, true, IMG_RGB, {1, 2, 3, 4, 5, 6}},
    };
    for (auto &c : cases) {
        std::string png =
            media_encode_png(2, 1, c.color_type, c.depth, c.pixels, c.interlace, {10, 20, 30, 40, 50, 60});
        IMAGE_INFO image;
        // Fatal, because after a failed decode there are no pixels to compare or to free.
        ASSERT_EQ(gfx_decode_png(&image, png.data(), (int)png.size(), c.label), 1) << c.label;
        EXPECT_EQ(image.format, c.format) << c.label;
        EXPECT_EQ(image.width, 2);
        const unsigned char *p = (const unsigned char *)image.data;
        EXPECT_EQ(std::vector<unsigned char>(p, p + c.want.size()), c.want) << c.label;
        sys_free(image.data);
    }
}

TEST(PngDecode, RefusesBrokenAndHugeImages) {
    std::string good = media_encode_png(2, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<unsigned char>(12, 7));
    // A valid image in every other way, so its width is the only ground for refusing it.
    std::string huge = media_encode_png(8193, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<unsigned char>(8193, 1));
    std::string bad_crc = good;
    // After 8 signature bytes, 4 of length, 4 of chunk type and 4 of width, byte 20 is the top
    // byte of the height. The changed bit no longer fits the chunk's checksum.
    bad_crc[20] ^= 1;   // inside IHDR
    struct {
        const char *label;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"signature only", good.substr(0, 8)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"bad crc", bad_crc},
        {"too wide", huge},
    };
    for (auto &c : cases) {
        media_log_lines().clear();
        IMAGE_INFO image = {};
        EXPECT_EQ(gfx_decode_png(&image, c.bytes.data(), (int)c.bytes.size(), c.label), 0) << c.label;
        EXPECT_TRUE(media_log_contains(std::string("invalid format. filename='") + c.label + "'")) << c.label;
        // One line for each refusal and no more: what libpng has to say about the damage must not
        // appear as lines of its own.
        EXPECT_EQ(media_log_lines().size(), 1u) << c.label;
    }
}

TEST_F(NullGraphicsTest, RunsWithoutAnyVideoDriver) {
    EXPECT_TRUE(gfx_null_mode());
    EXPECT_EQ(gfx_screen_width(), 800);
    EXPECT_TRUE(gfx_window_active());
    std::vector<unsigned char> pixels(64 * 64 * 4);
    int a = gfx_load_texture_raw(64, 64, IMG_RGBA, pixels.data(), IMG_RGBA, 0);
    int b = gfx_load_texture_raw(64, 64, IMG_RGBA, pixels.data(), IMG_RGBA, 0);
    // Textures are not uploaded anywhere, but the table still gives out separate handles, so
    // callers can tell them apart as usual.
    EXPECT_NE(a, b);
    gfx_texture_set(a);
    gfx_clear(1, 0, 0);
    gfx_quads_begin();
    gfx_quads_draw(10, 10, 5, 5);
    gfx_quads_end();
    gfx_screenshot();
    gfx_swap();
    // A screenshot asked for in null mode is passed over silently: the log has neither a saved nor
    // a failed one.
    EXPECT_FALSE(media_log_contains("screenshot"));
}

TEST_F(NullGraphicsTest, AFullTextureTableGivesTheInvalidTexture) {
    unsigned char pixel[4] = {};
    int invalid = gfx_load_texture("missing.png", IMG_AUTO, 0);
    std::vector<int> handles;
    // The count starts at 1 because one slot is already taken, by the invalid texture. The last
    // load in the loop therefore still gets a real slot, and the one after it finds the table
    // full.
    for (int i = 1; i < GFX_MAX_TEXTURES; i++)
        handles.push_back(gfx_load_texture_raw(1, 1, IMG_RGBA, pixel, IMG_RGBA, 0));
    EXPECT_NE(handles.back(), invalid);
    EXPECT_EQ(gfx_load_texture_raw(1, 1, IMG_RGBA, pixel, IMG_RGBA, 0), invalid);
    EXPECT_TRUE(media_log_contains("texture table full"));
    gfx_unload_texture(handles[10]);
    EXPECT_EQ(gfx_load_texture_raw(1, 1, IMG_RGBA, pixel, IMG_RGBA, 0), handles[10]);
}

}   // namespace

namespace {

TEST(GraphicsStart, FallbackChainLowersSettingsUntilAWindowOpens) {
    config_reset_defaults();
    client_config.gfx_fullscreen = 0;
    client_config.snd_enable = 0;
    client_config.gfx_fsaa_samples = 2;
    client_config.gfx_screen_width = 100000;   // beyond any framebuffer
    client_config.gfx_screen_height = 100000;
    media_log_lines().clear();
    ASSERT_EQ(gfx_init(), 0);
    std::vector<std::string> chain;
    // Keeps the lines that tell of a lowered setting. Those with "unable" carry the reason of each
    // failure, which depends on the driver, so they are left out. What remains is cut after "]: ",
    // three characters, to leave the bare message.
    for (auto &line : media_log_lines())
        if (line.find("[gfx]") != std::string::npos && line.find("unable") == std::string::npos)
            chain.push_back(line.substr(line.find("]: ") + 3));
    EXPECT_EQ(chain, (std::vector<std::string>{"lowering FSAA to 1 and trying again",
                                               "disabling FSAA and trying again",
                                               "setting resolution to 640x480 and trying again"}));
    // The values that worked are the ones that will be saved.
    EXPECT_EQ(client_config.gfx_fsaa_samples, 0);
    // Antialiasing is given up first, from 2 to 1 to 0, and the resolution last; each step is
    // written into the settings themselves.
    EXPECT_EQ(client_config.gfx_screen_width, 640);
    EXPECT_EQ(gfx_screen_height(), 480);
    gfx_shutdown();
}

// A real window under X (the test script's Xvfb): focus arrives through the window system and
// the screenshot is of that window.
// A driver that crashes on a dead X connection before Xlib noticed the loss: a fault while a
// socket to an X server has hung up ends as the lost window system (the owner's callback runs,
// status 1); any other fault stays a crash. The fault is a real one, on a page that cannot be
// read; the "server" is a socket named like one, closed at its end.
std::string lost_marker;
// Runs in the dying child process, whose memory the test cannot see, so the reason is passed on
// through a file.
void mark_lost(const char *reason) { scratch_write(lost_marker, reason); }

void read_forbidden_page() {
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // The read is volatile and its value is printed, so the compiler cannot drop it and the fault
    // really happens.
    printf("%d\n", *(volatile int *)page);
}

int hung_up_x_socket() {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string name = "pindrel-test-" + std::to_string(getpid()) + "/.X11-unix/X9";
    // The leading zero byte puts the name in Linux's abstract namespace. The process id keeps test
    // runs side by side from claiming the same name, and the ending makes it look like an X
    // server's socket.
    memcpy(address.sun_path + 1, name.data(), name.size());   // abstract: no file
    // Counts the zero byte and the name but not the rest of sun_path: in an abstract name,
    // trailing zeros would be part of it.
    socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int server = socket(AF_UNIX, SOCK_STREAM, 0), client = socket(AF_UNIX, SOCK_STREAM, 0);
    // One thread can play both sides, because connect completes once the connection is in the
    // listen queue, before accept is called.
    if (bind(server, (sockaddr *)&address, size) != 0 || listen(server, 1) != 0 ||
        connect(client, (sockaddr *)&address, size) != 0)
        return -1;
    // Closing the accepted end is what hangs up. The client end stays open and is returned, so
    // that the process holds a dead connection when it faults.
    close(accept(server, nullptr, nullptr));
    close(server);
    return client;
}

using GraphicsFaults = GraphicsTest;

TEST_F(GraphicsFaults, AFaultOnAHungUpXConnectionIsItsLossAnyOtherACrash) {
    // In this style the child starts the program afresh instead of going on from a fork, so
    // everything before the death has to be set up again by the test itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child runs this test again from its start, in a scratch folder of its own.
    if (!getenv("PINDREL_LOST_MARKER"))
        setenv("PINDREL_LOST_MARKER", (dir / "lost.txt").c_str(), 1);
    // The child inherits the variable and so writes to the parent's marker, although its own
    // scratch folder is a different one.
    lost_marker = getenv("PINDREL_LOST_MARKER");
    gfx_on_window_system_lost(mark_lost);
    EXPECT_EXIT(
        {
            if (hung_up_x_socket() < 0)
                _exit(2);
            read_forbidden_page();
        },
        ::testing::ExitedWithCode(1), "");
    // The status alone could come from another exit with 1; the marker shows that the callback ran
    // and was told of the X server.
    EXPECT_NE(scratch_read(lost_marker).find("X server"), std::string::npos);
    // Removed so that the second death starts without a marker. Its child has no hung-up socket,
    // so the marker must still be absent afterwards.
    remove(lost_marker.c_str());

    // The default action kills; a sanitizer's handler reports it and aborts or fails.
    EXPECT_EXIT(
        read_forbidden_page(), [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
    EXPECT_EQ(scratch_read(lost_marker), "");
    // The callback and the variable would outlast this test, so both are taken back.
    gfx_on_window_system_lost(nullptr);
    unsetenv("PINDREL_LOST_MARKER");
}

// A real window of w × h on the X display, by default settings otherwise: gfx_init's result.
int open_x_window(int w, int h) {
    // SDL reads the driver name when video starts, so it is set before gfx_init and put back to
    // offscreen right after, whether or not the start worked. On 0 the caller has to call
    // gfx_shutdown.
    config_reset_defaults();
    client_config.gfx_fullscreen = 0;
    client_config.snd_enable = 0;
    client_config.gfx_screen_width = w;
    client_config.gfx_screen_height = h;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("PINDREL_NULL_GFX");
    int started = gfx_init();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    return started;
}

TEST(GraphicsWindow, UnderXTheWindowTakesFocusAndItsScreenshot) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    SCRATCH_DIR dir;
    storage_set_user_dir(dir.path.c_str());
    sys_make_dir((dir / "screenshots").c_str());
    if (open_x_window(320, 200) != 0)
        GTEST_SKIP() << "X display not usable";
    int active = 0;
    // Focus comes as an event at a time of the window manager's choosing, so the loop pumps input
    // and swaps every 5 ms until it arrives, for 30 seconds at most.
    for (DEADLINE deadline(30); !active && !deadline.passed();) {
        inp_update();
        gfx_swap();
        sys_sleep(5);
        active = gfx_window_active();
    }
    EXPECT_TRUE(active);
    gfx_clear(0, 0, 1);
    gfx_screenshot();
    gfx_swap();
    gfx_shutdown();
    std::string png = scratch_read(dir / "screenshots/screenshot0000.png");
    IMAGE_INFO image;
    ASSERT_EQ(gfx_decode_png(&image, png.data(), (int)png.size(), "window shot"), 1);
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 200);
    const unsigned char *p = (const unsigned char *)image.data;
    EXPECT_EQ(PIXEL({p[0], p[1], p[2]}), BLUE);
    sys_free(image.data);
}

// What the loop skips drawing for: a window unmapped from outside counts as hidden as soon as the
// X server's event is in, and as shown again once it is mapped.
TEST(GraphicsWindow, UnderXAnUnmappedWindowCountsAsHiddenUntilMappedAgain) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    if (system("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "no xdotool";
    if (open_x_window(320, 200) != 0)
        GTEST_SKIP() << "X display not usable";
    // Pumps events until the window's state is the one asked for, and returns false if that takes
    // longer than 30 seconds. A state that already holds returns at once.
    auto until = [](bool hidden) {
        for (DEADLINE deadline(30); !deadline.passed();) {
            inp_update();
            if ((gfx_window_minimised() != 0) == hidden)
                return true;
            sys_sleep(5);
        }
        return false;
    };
    // From outside, as a window manager does it, so the news comes as X events.
    auto xdotool = [](const char *command) {
        std::string line =
            "xdotool search --pid " + std::to_string(getpid()) + " --name '^Pindrel$' " + command;
        return system(line.c_str());
    };
    // The window has to be seen as shown first; otherwise a window that had not appeared yet would
    // pass for one hidden by the unmap.
    EXPECT_TRUE(until(false));
    ASSERT_EQ(xdotool("windowunmap --sync"), 0);
    EXPECT_TRUE(until(true));
    ASSERT_EQ(xdotool("windowmap --sync"), 0);
    EXPECT_TRUE(until(false));
    gfx_shutdown();
}

// A window asked larger than the desktop (a 1920 x 1080 setting on a smaller screen) is made to
// fit the desktop's usable area, so its bottom rows (the editor's status bar) can be seen.
TEST(GraphicsWindow, UnderXAWindowLargerThanTheDesktopFitsIt) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    if (open_x_window(5000, 4000) != 0)
        GTEST_SKIP() << "X display not usable";
    SDL_Rect usable;
    // Asked after the window opened, because SDL needs video running to know the display.
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    EXPECT_LE(gfx_screen_width(), usable.w);
    EXPECT_LE(gfx_screen_height(), usable.h);
    // Rules out that the window fits only because the start fell back to some much smaller size.
    EXPECT_GT(gfx_screen_height(), usable.h / 2);
    EXPECT_EQ(client_config.gfx_screen_width, 5000);   // the setting stays what was asked for
    gfx_shutdown();
}

}   // namespace
