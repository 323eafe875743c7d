// What the editor's tools do to layers, quads and envelopes, without a window.
#include <gtest/gtest.h>

#include <string>

#include "game/editor/editor.h"

namespace {

LAYER_TILES numbered(int w, int h) {
    LAYER_TILES layer(w, h);
    for (int i = 0; i < w * h; i++) layer.tiles[i].index = (uint8_t)(i + 1);
    return layer;
}

TEST(EditorTools, TileBrushGrab) {
    LAYER_TILES layer = numbered(10, 10);
    struct {
        UI_RECT rect;
        int grabbed, w, h, first;
    } cases[] = {
        {{40, 40, 30, 30}, 1, 2, 2, 12},        // (40, 40) to (70, 70): tiles (1, 1) to (2, 2)
        {{-200, 0, 100, 64}, 0, 0, 0, 0},       // entirely left of the layer
        {{-40, -40, 100, 100}, 1, 2, 2, 1},     // cut at the layer's top-left
        {{300, 300, 500, 500}, 1, 1, 1, 100},   // cut at its bottom-right
    };
    for (auto &c : cases) {
        LAYERGROUP brush;
        EXPECT_EQ(layer.brush_grab(&brush, c.rect), c.grabbed) << c.rect.x;
        if (!c.grabbed) {
            EXPECT_TRUE(brush.is_empty());
            continue;
        }
        LAYER_TILES *b = (LAYER_TILES *)brush.layers[0];
        EXPECT_EQ(b->width, c.w) << c.rect.x;
        EXPECT_EQ(b->height, c.h) << c.rect.x;
        EXPECT_EQ(b->tiles[0].index, c.first) << c.rect.x;
    }
}

TEST(EditorTools, PaintingStopsAtTheEdgeAndTheReadOnlyPalette) {
    LAYER_TILES layer(5, 5);
    LAYER_TILES brush = numbered(3, 3);
    layer.brush_draw(&brush, 4 * 32 + 5, 32);   // columns 4, 5, 6: only 4 is inside
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 5; x++) {
            int want = x == 4 && y >= 1 && y <= 3 ? 1 + (y - 1) * 3 : 0;
            EXPECT_EQ(layer.tiles[y * 5 + x].index, want) << x << "," << y;
        }
    layer.brush_draw(&brush, -1e30f, 1e30f);   // far away: nothing, no overflow
    LAYER_TILES palette(16, 16);
    palette.tiles_make_palette();
    palette.readonly = true;
    palette.brush_draw(&brush, 0, 0);
    EXPECT_EQ(palette.tiles[0].index, 0);
    EXPECT_EQ(palette.tiles[17].index, 17);
}

TEST(EditorTools, FlippingTwiceRestores) {
    LAYER_TILES brush = numbered(3, 2);
    brush.tiles[1].flags = TILEFLAG_FLIP_Y;
    LAYER_TILES original = brush;
    brush.brush_flip_x();
    EXPECT_EQ(brush.tiles[0].index, 3);
    EXPECT_EQ(brush.tiles[0].flags, TILEFLAG_FLIP_X);
    brush.brush_flip_x();
    brush.brush_flip_y();
    EXPECT_EQ(brush.tiles[0].index, 4);
    brush.brush_flip_y();
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(brush.tiles[i].index, original.tiles[i].index) << i;
        EXPECT_EQ(brush.tiles[i].flags, original.tiles[i].flags) << i;
    }
}

TEST(EditorTools, CollisionKeepsEntities) {
    LAYER_TILES game(3, 1), layer(4, 1);
    game.tiles[0].index = 192;   // a spawn
    game.tiles[1].index = 1;
    layer.tiles[0].index = 5;
    layer.tiles[2].index = 5;
    tiles_collision(&game, &layer, true);
    EXPECT_EQ(game.tiles[0].index, 192);
    EXPECT_EQ(game.tiles[1].index, 0);
    EXPECT_EQ(game.tiles[2].index, 1);
    tiles_collision(&game, &layer, false);
    EXPECT_EQ(game.tiles[0].index, 192);
    EXPECT_EQ(game.tiles[2].index, 0);
}

TEST(EditorTools, QuadsSquareGrabPlaceAndRotate) {
    QUAD q = {};
    const int corners[4][2] = {{0, 0}, {64, 10}, {5, 70}, {60, 64}};
    for (int i = 0; i < 4; i++) q.points[i] = {corners[i][0] * 1024, corners[i][1] * 1024};
    quad_square(&q);
    const int want[4][2] = {{0, 0}, {64, 0}, {0, 70}, {64, 70}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(q.points[i].x, want[i][0] * 1024) << i;
        EXPECT_EQ(q.points[i].y, want[i][1] * 1024) << i;
    }

    LAYER_QUADS layer;
    layer.new_quad();   // pivot (32, 32)
    QUAD *far = layer.new_quad();
    for (auto &p : far->points) p.x += 1000 * 1024;
    LAYERGROUP brush;
    EXPECT_EQ(layer.brush_grab(&brush, UI_RECT{0, 0, 100, 100}), 1);
    LAYER_QUADS *b = (LAYER_QUADS *)brush.layers[0];
    ASSERT_EQ(b->quads.size(), 1);
    layer.brush_place(b, 2000000000.0f, 0);   // saturates instead of wrapping
    EXPECT_EQ(layer.quads[2].points[0].x, INT32_MAX);
    EXPECT_EQ(layer.quads[2].points[4].y, 32 * 1024);

    LAYER_QUADS square;
    square.new_quad();
    square.brush_rotate(3.14159265f);   // half a turn about (32, 32) maps the square onto itself
    EXPECT_NEAR(square.quads[0].points[0].x, 64 * 1024, 2);
    EXPECT_NEAR(square.quads[0].points[3].y, 0, 2);
}

TEST(EditorTools, EnvelopeCurvesAndPointTimes) {
    struct {
        int type;
        char letter;
        int next;
    } curves[] = {{0, 'N', 1}, {3, 'F', 4}, {4, 'M', 0}, {-3, '?', 3}, {9, '?', 0}};
    for (auto &c : curves) {
        EXPECT_EQ(envelope_curve_letter(c.type), c.letter) << c.type;
        EXPECT_EQ(envelope_next_curve(c.type), c.next) << c.type;
    }

    ENVELOPE env(4);
    env.add_point(1000, 0, 0, 0, 0);
    env.add_point(0, 0, 0, 0, 0);
    env.add_point(500, 0, 0, 0, 0);
    ASSERT_EQ(env.points[1].time, 500);   // kept in time order
    EXPECT_EQ(env.points[1].curvetype, 1);
    struct {
        int index, delta, want;
    } moves[] = {{1, 900, 999}, {1, -2000, 1}, {0, 300, 0}, {2, 5000, 6000}};
    for (auto &m : moves) {
        env.points[1].time = 500;
        env.points[2].time = 1000;
        envelope_move_time(&env, m.index, m.delta);
        EXPECT_EQ(env.points[m.index].time, m.want) << m.index << " by " << m.delta;
    }
    // Neighbours 1 ms apart leave the point where it is.
    env.points[0].time = 0;
    env.points[1].time = 1;
    env.points[2].time = 1;
    envelope_move_time(&env, 1, 50);
    EXPECT_EQ(env.points[1].time, 1);

    // A range that lies below 1 still reaches from its minimum.
    ENVELOPE low(4);
    low.add_point(0, 100, 200, 300, 400);
    low.add_point(1000, -50, 0, 0, 0);
    low.find_top_bottom(1);
    EXPECT_FLOAT_EQ(low.top, 100 / 1024.0f);
    EXPECT_FLOAT_EQ(low.bottom, -50 / 1024.0f);
}

TEST(EditorTools, LayerSizesAndGroupSwaps) {
    LAYERGROUP group;
    group.add_layer(new LAYER_TILES(3, 2));
    LAYER_QUADS *q = new LAYER_QUADS;
    q->new_quad();
    group.add_layer(q);
    float w, h;
    group.get_size(&w, &h);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    struct {
        int a, b, want;
    } swaps[] = {{0, 1, 1}, {0, 2, 0}, {-1, 0, -1}, {1, 1, 1}};
    for (auto &s : swaps) EXPECT_EQ(group.swap_layers(s.a, s.b), s.want) << s.a << "," << s.b;
    group.delete_layer(7);   // ignored
    EXPECT_EQ(group.layers.size(), 2);
}

TEST(EditorTools, DiscardingForALoadThatFailsKeepsTheUnsavedMark) {
    EDITOR editor;
    editor.reset(true);
    editor.map.game_layer->tiles[0].index = 1;
    editor.changed();
    editor.commit();
    ASSERT_TRUE(editor.modified());
    editor.request(PENDING_LOAD, "maps/no_such_map_here.map");
    ASSERT_EQ(editor.num_popups, 1);
    editor.close_popups();
    editor.discard_and_run_pending();
    // The map stays, so must the question before it is lost (quit, new, open).
    EXPECT_EQ(editor.map.game_layer->tiles[0].index, 1);
    EXPECT_TRUE(editor.modified());
    EXPECT_NE(std::string(editor.message).find("failed to load"), std::string::npos);
}

}   // namespace
