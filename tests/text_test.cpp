// Text layout against synthetic metrics (exact widths), and rendering of the generated default
// font checked against its own glyph rectangles.
#include <GL/gl.h>
#include <png.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "support/media.h"
#include "support/scratch_dir.h"
#include "engine/client/client_config.h"

namespace {

class TextTest : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    FONT_SET *set = nullptr;

    void SetUp() override {
        config_reset_defaults();
        client_config.gfx_fullscreen = 0;
        client_config.snd_enable = 0;
        setenv("PINDREL_NULL_GFX", "1", 1);
        storage_set_user_dir(dir.path.c_str());
        storage_set_data_dir(dir.path.c_str());
        media_log_lines().clear();
        ASSERT_EQ(gfx_init(), 0);
        gfx_map_screen(0, 0, 800, 600);   // one unit per pixel
        set = (FONT_SET *)calloc(1, sizeof(FONT_SET));
        gfx_text_set_default_font(set);
    }
    void TearDown() override {
        gfx_text_set_default_font(nullptr);
        free(set);
        gfx_shutdown();
        unsetenv("PINDREL_NULL_GFX");
    }

    // A one-font set whose glyphs advance `advance` pixels at font size `size`.
    void load(const TFNT_BUILDER &metrics) {
        scratch_write(dir / "test10.tfnt", metrics.bytes());
        ASSERT_EQ(font_set_load(set, "test%d.tfnt", "test%d.png", "test%d_b.png", 1, 10), 0);
    }
};

TEST_F(TextTest, MeasuresFromTheMetrics) {
    TFNT_BUILDER metrics(10, 5);   // every glyph half the size wide
    metrics.glyphs[(unsigned char)'W'].advance = 10;
    load(metrics);
    struct {
        const char *text;
        int length;
        float size;
        float width;
    } cases[] = {
        {"", -1, 20, 0},     {"\n", -1, 20, 0},     {"abc", -1, 20, 30},  {"abc", 2, 20, 20},
        {"W", -1, 20, 20},   {"ab\nc", -1, 20, 10}, {"abc", 100, 20, 30},   // length past the end
        {"abc", -1, 10, 15},
    };
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(gfx_text_width(c.size, c.text, c.length), c.width) << c.text << " " << c.length;
}

TEST_F(TextTest, KerningAndHighBytesUseUnsignedIndices) {
    TFNT_BUILDER metrics(10, 5);
    metrics.glyphs[0xe9].advance = 8;
    metrics.kerning[0xe9 + 256 * 'x'] = -2;   // "é" followed by "x"
    metrics.kerning['x' + 256 * 0xe9] = 3;
    load(metrics);
    EXPECT_FLOAT_EQ(gfx_text_width(10, "\xe9", -1), 8);
    EXPECT_FLOAT_EQ(gfx_text_width(10, "\xe9x", -1), 8 - 2 + 5);
    EXPECT_FLOAT_EQ(gfx_text_width(10, "x\xe9", -1), 5 + 3 + 8);
    // The look-ahead crosses the end of the laid-out range: kerning continues across pieces.
    EXPECT_FLOAT_EQ(gfx_text_width(10, "\xe9x", 1), 6);
}

TEST_F(TextTest, PenSnapsToWholePixels) {
    load(TFNT_BUILDER(10, 10));
    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, 10.7f, 5.5f, 10, 0);
    gfx_text_ex(&cursor, "a", -1);
    EXPECT_FLOAT_EQ(cursor.x, 20);   // started at 10
    // Two pixels per unit: 10.7 units is pixel 21.4, snapped to 21 = 10.5 units.
    gfx_map_screen(0, 0, 400, 300);
    gfx_text_set_cursor(&cursor, 10.7f, 0, 10, 0);
    gfx_text_ex(&cursor, "a", -1);
    EXPECT_FLOAT_EQ(cursor.x, 20.5f);
}

TEST_F(TextTest, WrapsWordsAtTheLineWidth) {
    TFNT_BUILDER metrics(10, 15);                      // "aaa " is 60 wide at size 10
    metrics.glyphs[(unsigned char)'b'].advance = 16;   // "bbb" 48
    load(metrics);
    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, 0, 0, 10, 0);
    cursor.line_width = 100;
    gfx_text_ex(&cursor, "aaa bbb", -1);
    EXPECT_FLOAT_EQ(cursor.x, 48);
    EXPECT_FLOAT_EQ(cursor.y, 10);
    EXPECT_EQ(cursor.charcount, 7);

    // A word wider than the line is split after what fits ...
    gfx_text_set_cursor(&cursor, 0, 0, 10, 0);
    cursor.line_width = 100;
    gfx_text_ex(&cursor, "aaaaaaaaaa", -1);   // 150 wide: 6 fit, 4 go on
    EXPECT_FLOAT_EQ(cursor.x, 60);
    EXPECT_FLOAT_EQ(cursor.y, 10);
    // ... unless 3 or fewer would stay on the line: then the whole word moves down.
    gfx_text_set_cursor(&cursor, 0, 0, 10, 0);
    cursor.line_width = 100;
    gfx_text_ex(&cursor, "aaaa aaaaaaaaa", -1);   // "aaaa " 75, then room for only 1
    EXPECT_FLOAT_EQ(cursor.y, 20);                // moved down, then split 6 + 3 on the next lines
    EXPECT_FLOAT_EQ(cursor.x, 45);
}

TEST_F(TextTest, WrappingAColumnTooNarrowForAnyGlyphEnds) {
    load(TFNT_BUILDER(10, 15));
    TEXT_CURSOR cursor;
    for (float width : {10.0f, 1.0f, 0.001f}) {
        gfx_text_set_cursor(&cursor, 0.3f, 0, 10, 0);   // also when the start is not on a pixel
        cursor.line_width = width;
        gfx_text_ex(&cursor, "abcdefgh ijk", -1);
        EXPECT_EQ(cursor.charcount, 12) << width;   // one character per line
        EXPECT_GE(cursor.y, 100) << width;
    }
}

TEST_F(TextTest, StopAtEndCountsWhatFits) {
    load(TFNT_BUILDER(10, 20));
    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, 0, 0, 10, TEXTFLAG_STOP_AT_END);
    cursor.line_width = 50;
    gfx_text_ex(&cursor, "aaaaaaaaaa", -1);   // 200 wide
    EXPECT_EQ(cursor.charcount, 2);
    EXPECT_FLOAT_EQ(cursor.x, 40);
}

TEST_F(TextTest, DegenerateMappingsAndSizesStayFinite) {
    load(TFNT_BUILDER(10, 10));
    struct {
        float x0, y0, x1, y1, size, x;
    } cases[] = {
        {0, 0, 0, 0, 10, 5},     {0, 0, 800, 600, 1e30f, 0},        {0, 0, 800, 600, NAN, 0},
        {0, 0, 800, 600, -5, 0}, {0, 0, 1e-30f, 1e-30f, 10, 1e30f}, {0, 0, 800, 600, 10, NAN},
    };
    for (auto &c : cases) {
        gfx_map_screen(c.x0, c.y0, c.x1, c.y1);
        TEXT_CURSOR cursor;
        gfx_text_set_cursor(&cursor, c.x, 0, c.size, 0);
        gfx_text_ex(&cursor, "abc", -1);
        EXPECT_TRUE(std::isfinite(cursor.x)) << c.x1 << " " << c.size << " " << c.x;
    }
}

TEST_F(TextTest, PicksTheSmallestFontAtLeastAsLarge) {
    const int sizes[] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 36};
    for (int size : sizes)
        scratch_write(dir / ("f" + std::to_string(size) + ".tfnt"), TFNT_BUILDER(size, 1).bytes());
    ASSERT_EQ(font_set_load(set, "f%d.tfnt", "f%d.png", "f%d_b.png", 14, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                            18, 19, 20, 36),
              0);
    EXPECT_EQ(set->font_count, 14);
    struct {
        int pixels, size;
    } cases[] = {{21, 36}, {7, 8}, {8, 8}, {12, 12}, {24, 36}, {100, 36}, {0, 8}};
    for (auto &c : cases)
        EXPECT_EQ(font_set_pick(set, c.pixels)->size, c.size) << c.pixels;
    // Size 12 on a mapping of 2 pixels per unit asks for 24 pixels.
    gfx_map_screen(0, 0, 400, 300);
    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, 0, 0, 12, 0);
    gfx_text_ex(&cursor, "a", -1);
    EXPECT_FLOAT_EQ(cursor.x, 12.0f / 36.0f);   // one pixel of the 36 font, scaled to size 12
}

// Each flushed batch's vertices, and whether it is an outline pass (black at 0.3 of the alpha).
struct CAPTURE {
    std::vector<std::vector<GFX_VERTEX>> batches;
    static void observe(const GFX_VERTEX *vertices, int count, int, void *user) {
        ((CAPTURE *)user)->batches.emplace_back(vertices, vertices + count);
    }
    std::vector<GFX_VERTEX> joined(bool outlines) const {
        std::vector<GFX_VERTEX> all;
        for (auto &b : batches)
            if ((b[0].r == 0 && b[0].a < 0.5f) == outlines)
                all.insert(all.end(), b.begin(), b.end());
        return all;
    }
};

bool same_vertices(const std::vector<GFX_VERTEX> &a, const std::vector<GFX_VERTEX> &b) {
    return a.size() == b.size() &&
           (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(GFX_VERTEX)) == 0);
}

TEST_F(TextTest, BatchDrawsTheSameQuadsFontByFont) {
    scratch_write(dir / "test20.tfnt", TFNT_BUILDER(20, 20).bytes());
    load(TFNT_BUILDER(10, 10));
    ASSERT_EQ(font_set_load(set, "test%d.tfnt", "test%d.png", "test%d_b.png", 2, 10, 20), 0);
    std::string long_text(5000, 'x');   // more glyphs than a batch keeps: drawn early, none lost
    struct TEXT {
        float y, size;
        const char *text;
    };
    struct {
        std::vector<TEXT> texts;
        size_t passes;
        std::vector<int> order;   // the plain drawing's texts in the order the batch draws them
    } cases[] = {
        {{{0, 10, "ab"}, {100, 20, "cde"}, {200, 10, "fg"}}, 4, {0, 2, 1}},   // font 10, then font 20
        {{{0, 10, long_text.c_str()}}, 4, {0}},
    };
    for (auto &c : cases) {
        CAPTURE plain, batched;
        std::vector<float> plain_x, batched_x;
        for (CAPTURE *capture : {&plain, &batched}) {
            gfx_set_batch_observer(CAPTURE::observe, capture);
            int64_t binds = gfx_stats()->texture_binds;
            if (capture == &batched)
                gfx_text_batch_begin();
            for (const TEXT &t : c.texts) {
                gfx_text_color(t.y / 300, 1, 1, 1);
                TEXT_CURSOR cursor;
                gfx_text_set_cursor(&cursor, 5, t.y, t.size, TEXTFLAG_RENDER);
                gfx_text_ex(&cursor, t.text, -1);
                (capture == &batched ? batched_x : plain_x).push_back(cursor.x);
            }
            if (capture == &batched) {
                gfx_text_batch_end();
                EXPECT_EQ(batched.batches.size(), c.passes);
                EXPECT_EQ(gfx_stats()->texture_binds - binds, (int64_t)c.passes);
            }
            gfx_set_batch_observer(nullptr, nullptr);
        }
        EXPECT_EQ(plain_x, batched_x);
        for (bool outlines : {true, false}) {
            std::vector<GFX_VERTEX> expected;
            for (int i : c.order) {
                const std::vector<GFX_VERTEX> &b = plain.batches[i * 2 + (outlines ? 0 : 1)];
                expected.insert(expected.end(), b.begin(), b.end());
            }
            EXPECT_TRUE(same_vertices(expected, batched.joined(outlines)))
                << c.texts.size() << " " << outlines;
        }
    }
    gfx_text_color(1, 1, 1, 1);
}

TEST_F(TextTest, BadMetricsFilesAreRefusedByName) {
    std::string good = TFNT_BUILDER(10, 5).bytes();
    TFNT_BUILDER zero_size(10, 5);
    zero_size.size = 0;
    TFNT_BUILDER zero_texture(10, 5);
    zero_texture.tex_h = 0;
    struct {
        const char *label;
        std::string bytes;
    } cases[] = {
        {"short", good.substr(0, 1000)},
        {"long", good + "x"},
        {"empty", ""},
        {"zero size", zero_size.bytes()},
        {"zero texture", zero_texture.bytes()},
    };
    scratch_write(dir / "ok8.tfnt", good);
    for (auto &c : cases) {
        media_log_lines().clear();
        scratch_write(dir / "ok9.tfnt", c.bytes);
        EXPECT_EQ(font_set_load(set, "ok%d.tfnt", "ok%d.png", "ok%d_b.png", 3, 8, 9, 10), -1) << c.label;
        EXPECT_TRUE(media_log_contains("failed loading font ok9.tfnt.")) << c.label;
        EXPECT_EQ(set->font_count, 1) << c.label;   // the font before it stays usable
        EXPECT_FLOAT_EQ(gfx_text_width(10, "ab", -1), 10) << c.label;
    }
    EXPECT_EQ(font_set_load(set, "ok%d.tfnt", "a", "b", 15, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8), -1);
    // No font at all: text measures nothing and draws nothing.
    set->font_count = 0;
    EXPECT_FLOAT_EQ(gfx_text_width(10, "ab", -1), 0);
    gfx_text(0, 0, 10, "ab", -1);
}

// Synthetic glyphs in a real GL context: each drawn quad covers exactly its glyph rectangle,
// placed by the offsets and scaled by the text size.
TEST(TextPixels, GlyphsLandOnTheirRectangles) {
    SCRATCH_DIR dir;
    config_reset_defaults();
    client_config.gfx_fullscreen = 0;
    client_config.snd_enable = 0;
    unsetenv("PINDREL_NULL_GFX");
    storage_set_data_dir(dir.path.c_str());
    TFNT_BUILDER metrics(10, 0);
    metrics.tex_w = metrics.tex_h = 64;
    metrics.glyphs[(unsigned char)'a'] = TFNT_GLYPH{0, 0, 8, 10, 1, 2, 10};
    metrics.glyphs[(unsigned char)'b'] = TFNT_GLYPH{16, 0, 6, 10, 0, 0, 8};
    scratch_write(dir / "px10.tfnt", metrics.bytes());
    // Opaque where the two glyph rectangles are, transparent elsewhere.
    std::vector<unsigned char> rgba(64 * 64 * 4, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            unsigned char *p = &rgba[(y * 64 + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = (y < 10 && (x < 8 || (x >= 16 && x < 22))) ? 255 : 0;
        }
    std::string png = media_encode_png(64, 64, PNG_COLOR_TYPE_RGBA, 8, rgba);
    scratch_write(dir / "px10.png", png);
    scratch_write(dir / "px10_b.png", png);

    ASSERT_EQ(gfx_init(), 0);
    FONT_SET *set = (FONT_SET *)calloc(1, sizeof(FONT_SET));
    ASSERT_EQ(font_set_load(set, "px%d.tfnt", "px%d.png", "px%d_b.png", 1, 10), 0);
    gfx_text_set_default_font(set);
    gfx_clear(0, 0, 0);
    gfx_map_screen(0, 0, 800, 600);
    gfx_text_color(1, 1, 1, 1);
    gfx_text(100, 100, 20, "ab", -1);   // scale 2: 'a' at (102, 104) 16×20, 'b' at (120, 100) 12×20
    EXPECT_FLOAT_EQ(gfx_text_width(20, "ab", -1), 36);

    std::vector<unsigned char> pixels(800 * 600 * 4);
    glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    auto lit = [&](int x, int y) { return pixels[((599 - y) * 800 + x) * 4] > 128; };
    struct {
        int x0, y0, x1, y1;   // a glyph's quad in pixels, end exclusive
    } quads[] = {{102, 104, 118, 124}, {120, 100, 132, 120}};
    for (auto &q : quads) {
        EXPECT_TRUE(lit(q.x0 + 2, q.y0 + 2) && lit(q.x1 - 3, q.y1 - 3)) << q.x0;
        EXPECT_FALSE(lit(q.x0 - 2, q.y0 + 5)) << q.x0;
        EXPECT_FALSE(lit(q.x0 + 5, q.y1 + 1)) << q.x0;
    }
    EXPECT_FALSE(lit(119, 110));   // between the two glyphs
    EXPECT_FALSE(lit(110, 101));   // above 'a', inside its line
    gfx_text_set_default_font(nullptr);
    free(set);
    gfx_shutdown();
}

// The generated default font drawn through a real GL context: ink lies inside the measured box.
class DefaultFontTest : public ::testing::Test {
protected:
    FONT_SET *set = nullptr;
    void SetUp() override {
#if defined(PINDREL_DATA_DIR)
        std::string data = PINDREL_DATA_DIR;
#else
        std::string data = PINDREL_BINARY_DIR "/data";
#endif
        if (const char *env = getenv("PINDREL_DATA_DIR"))
            data = env;
        config_reset_defaults();
        client_config.gfx_fullscreen = 0;
        client_config.snd_enable = 0;
        unsetenv("PINDREL_NULL_GFX");
        storage_set_data_dir(data.c_str());
        ASSERT_EQ(gfx_init(), 0);
        set = (FONT_SET *)calloc(1, sizeof(FONT_SET));
        if (font_set_load(set, "fonts/default_font%d.tfnt", "fonts/default_font%d.png",
                          "fonts/default_font%d_b.png", 2, 20, 36) != 0)
            GTEST_SKIP() << "no generated fonts in " << data;
        gfx_text_set_default_font(set);
    }
    void TearDown() override {
        gfx_text_set_default_font(nullptr);
        free(set);
        gfx_shutdown();
    }
};

TEST_F(DefaultFontTest, InkStaysInsideTheMeasuredBox) {
    gfx_clear(0, 0, 0);
    gfx_map_screen(0, 0, 800, 600);
    gfx_blend_normal();
    const char *text = "Pindrel jumps";
    float width = gfx_text_width(36, text, -1);
    EXPECT_GT(width, 150);
    gfx_text_color(1, 1, 1, 1);
    gfx_text(100, 100, 36, text, -1);

    std::vector<unsigned char> pixels(800 * 600 * 4);
    glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int min_x = 800, max_x = -1, min_y = 600, max_y = -1, ink = 0;
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++)
            if (pixels[((599 - y) * 800 + x) * 4] > 128) {
                ink++;
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
    EXPECT_GT(ink, 500);
    EXPECT_GE(min_x, 100);
    EXPECT_LE(max_x, 100 + width + 1);
    EXPECT_GT(max_x, 100 + width - 20);
    EXPECT_GE(min_y, 100);
    EXPECT_LE(max_y, 100 + 36);
    // The glyph rectangle of 'P' (first byte) bounds the first glyph's ink.
    FONT *font = font_set_pick(set, 36);
    const FONT_CHARACTER &p = font->characters[(unsigned char)'P'];
    EXPECT_LE(min_x, 100 + p.offset_x * 36 + p.width * 36);
    if (getenv("PINDREL_SAVE_TEXT_SHOT")) {
        storage_set_user_dir(getenv("PINDREL_SAVE_TEXT_SHOT"));
        gfx_screenshot();
        gfx_swap();
    }
}

}   // namespace
