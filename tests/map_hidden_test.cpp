// What opaque tiles hide, against a real OpenGL context (SDL's offscreen driver): every cell
// marked hidden is overwritten by the tiles wherever the view falls, and a layer drawn only
// through the rest of the window shows the same picture as one drawn whole.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/client/image.h"
#include "engine/config.h"
#include "engine/client/client_config.h"
#include "game/client/render.h"
#include "game/mapitems.h"
#include "support/media.h"

namespace {

enum { W = 800, H = 600, GRID_W = 30, GRID_H = 20 };

std::vector<unsigned char> read_frame() {
    std::vector<unsigned char> frame((size_t)W * H * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

class MapHidden : public ::testing::Test {
protected:
    MAP_IMAGE_ALPHA alpha;
    std::vector<TILE> tiles = std::vector<TILE>(GRID_W * GRID_H, TILE{0, 0, 0, 0});

    void SetUp() override {
        config_reset_defaults();
        client_config.gfx_fullscreen = 0;
        client_config.gfx_vsync = 0;
        client_config.snd_enable = 0;
        client_config.gfx_screen_width = W;
        client_config.gfx_screen_height = H;
        unsetenv("PINDREL_NULL_GFX");
        ASSERT_EQ(gfx_init(), 0);
        ASSERT_EQ(gfx_screen_width(), W);
        // One texel a tile: the even indices are opaque, the odd ones not.
        std::vector<unsigned char> image(16 * 16 * 4, 255);
        for (int t = 1; t < 256; t += 2)
            image[t * 4 + 3] = 128;
        map_image_alpha_analyse(&alpha, 16, 16, IMG_RGBA, image.data());
        // Blocks of opaque ground with holes, see-through tiles and empty ones among them, and
        // the border column and row opaque, as they repeat outside.
        for (int y = 0; y < GRID_H; y++)
            for (int x = 0; x < GRID_W; x++) {
                int index = (x / 4 + y / 3) % 3 == 0 ? 0 : (x * 7 + y * 3) % 11 == 0 ? 3 : 2;
                if (x == 0 || y == GRID_H - 1)
                    index = 4;
                tiles[y * GRID_W + x].index = (unsigned char)index;
            }
    }
    void TearDown() override { gfx_shutdown(); }

    void draw_tiles() {
        gfx_texture_set(-1);
        gfx_blend_opaque();
        tile_layer_draw(tiles.data(), GRID_W, GRID_H, 32, VEC4(1, 1, 1, 1),
                        TILERENDER_OPAQUE | TILERENDER_EXTEND, &alpha);
        gfx_blend_normal();
        tile_layer_draw(tiles.data(), GRID_W, GRID_H, 32, VEC4(1, 1, 1, 1),
                        TILERENDER_TRANSPARENT | TILERENDER_EXTEND, &alpha);
    }
    // A blended quad of four colours over the whole view: under the tiles, everywhere.
    void draw_backdrop(const float view[4]) {
        gfx_texture_set(-1);
        gfx_blend_normal();
        gfx_quads_begin();
        gfx_quads_setcolorvertex(0, 1, 0, 0, 0.7f);
        gfx_quads_setcolorvertex(1, 0, 1, 0, 0.9f);
        gfx_quads_setcolorvertex(2, 0, 0, 1, 0.6f);
        gfx_quads_setcolorvertex(3, 1, 1, 0, 0.8f);
        gfx_quads_draw_topleft(view[0] - 7, view[1] - 5, view[2] - view[0] + 19, view[3] - view[1] + 11);
        gfx_quads_end();
    }
};

TEST_F(MapHidden, HiddenCellsAreOverwrittenAndTheRestDrawsAsTheWhole) {
    // Views at fractions of a tile's pixels, past the layer's edges (the border repeats), zoomed in
    // and out.
    const float views[][4] = {
        {0, 0, 800, 600},
        {13.3f, 7.7f, 813.3f, 607.7f},
        {-517.1f, -211.9f, 682.9f, 688.1f},
        {300.6f, 250.2f, 700.6f, 550.2f},
        {-3000, -2000, 5000, 4000},
        {601.9f, -40.5f, 1171.4f, 387.6f},
    };
    int hidden_total = 0;
    for (const auto &view : views) {
        SCOPED_TRACE(view[0]);
        gfx_map_screen(view[0], view[1], view[2], view[3]);
        MAP_HIDDEN hidden;
        map_hidden_reset(&hidden, W, H);
        map_hidden_add_tiles(&hidden, tiles.data(), GRID_W, GRID_H, 32, &alpha);

        // Only the opaque tiles, white on magenta: no magenta may be left in a hidden cell.
        gfx_clear(1, 0, 1);
        gfx_texture_set(-1);
        gfx_blend_opaque();
        tile_layer_draw(tiles.data(), GRID_W, GRID_H, 32, VEC4(1, 1, 1, 1),
                        TILERENDER_OPAQUE | TILERENDER_EXTEND, &alpha);
        gfx_blend_normal();
        std::vector<unsigned char> shown = read_frame();
        int uncovered = 0;
        for (int cy = 0; cy < hidden.rows; cy++)
            for (int cx = 0; cx < hidden.cols; cx++) {
                if (!hidden.hidden[cy * hidden.cols + cx])
                    continue;
                hidden_total++;
                for (int y = cy * MAP_HIDDEN_CELL; y < (cy + 1) * MAP_HIDDEN_CELL && y < H; y++)
                    for (int x = cx * MAP_HIDDEN_CELL; x < (cx + 1) * MAP_HIDDEN_CELL && x < W; x++)
                        uncovered += shown[((size_t)(H - 1 - y) * W + x) * 4 + 1] != 255;
            }
        EXPECT_EQ(uncovered, 0);

        // The rectangles cover each cell not hidden once, and no hidden one.
        int rects[MAP_HIDDEN_MAX_RECTS][4];
        int n = map_hidden_visible_rects(&hidden, W, H, rects, MAP_HIDDEN_MAX_RECTS);
        if (!hidden.any) {
            EXPECT_EQ(n, -1);
            continue;
        }
        ASSERT_GE(n, 0);
        std::vector<int> count((size_t)W * H, 0);
        for (int i = 0; i < n; i++)
            for (int y = rects[i][1]; y < rects[i][1] + rects[i][3]; y++)
                for (int x = rects[i][0]; x < rects[i][0] + rects[i][2]; x++)
                    count[(size_t)y * W + x]++;
        int wrong = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                wrong += count[(size_t)y * W + x] !=
                         !hidden.hidden[(y / MAP_HIDDEN_CELL) * hidden.cols + x / MAP_HIDDEN_CELL];
        EXPECT_EQ(wrong, 0);

        // The backdrop whole, then through the rectangles: under the tiles, the same picture.
        gfx_clear(0.2f, 0.3f, 0.4f);
        draw_backdrop(view);
        draw_tiles();
        std::vector<unsigned char> whole = read_frame();
        gfx_clear(0.2f, 0.3f, 0.4f);
        for (int i = 0; i < n; i++) {
            gfx_clip_enable(rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
            draw_backdrop(view);
        }
        gfx_clip_disable();
        draw_tiles();
        // Bins the rectangles cut through are shaded by another route than whole ones: a level
        // or two apart on the blended backdrop, as onto a fresh clear.
        EXPECT_LE(media_largest_difference(read_frame(), whole), MEDIA_BLEND_ROUNDING);
    }
    EXPECT_GT(hidden_total, 20);   // the views do hide something
}

TEST(MapHiddenRects, TooManyPiecesOrNothingHiddenDrawWhole) {
    MAP_HIDDEN hidden;
    map_hidden_reset(&hidden, 1000, 700);
    int rects[4][4];
    EXPECT_EQ(map_hidden_visible_rects(&hidden, 1000, 700, rects, 4), -1);   // nothing hidden
    // A checkerboard: every visible cell a piece of its own.
    for (int cy = 0; cy < hidden.rows; cy++)
        for (int cx = 0; cx < hidden.cols; cx++)
            hidden.hidden[cy * hidden.cols + cx] = (cx + cy) % 2;
    hidden.any = true;
    EXPECT_EQ(map_hidden_visible_rects(&hidden, 1000, 700, rects, 4), -1);
    // One hidden cell in the middle of the top row: a run either side, then full rows merged;
    // the last column and row are cut to the window.
    std::fill(hidden.hidden.begin(), hidden.hidden.end(), 0);
    hidden.hidden[3] = 1;
    ASSERT_EQ(map_hidden_visible_rects(&hidden, 1000, 700, rects, 4), 3);
    const int want[3][4] = {{0, 0, 3 * MAP_HIDDEN_CELL, MAP_HIDDEN_CELL},
                            {4 * MAP_HIDDEN_CELL, 0, 1000 - 4 * MAP_HIDDEN_CELL, MAP_HIDDEN_CELL},
                            {0, MAP_HIDDEN_CELL, 1000, 700 - MAP_HIDDEN_CELL}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(rects[i][k], want[i][k]) << i << " " << k;
}

}   // namespace
