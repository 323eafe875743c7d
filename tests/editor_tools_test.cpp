// What the editor's tools do to layers, quads and envelopes, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage.h"
#include "game/editor/automap.h"
#include "game/editor/editor.h"
#include "game/editor/map_state.h"
#include "game/entities.h"

namespace {

LAYER_TILES numbered(int w, int h) {
    LAYER_TILES layer(w, h);
    for (int i = 0; i < w * h; i++)
        layer.tiles[i].index = (uint8_t)(i + 1);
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
    for (int i = 0; i < 4; i++)
        q.points[i] = {corners[i][0] * 1024, corners[i][1] * 1024};
    quad_square(&q);
    const int want[4][2] = {{0, 0}, {64, 0}, {0, 70}, {64, 70}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(q.points[i].x, want[i][0] * 1024) << i;
        EXPECT_EQ(q.points[i].y, want[i][1] * 1024) << i;
    }

    LAYER_QUADS layer;
    layer.new_quad();   // pivot (32, 32)
    QUAD *far = layer.new_quad();
    for (auto &p : far->points)
        p.x += 1000 * 1024;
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
    for (auto &s : swaps)
        EXPECT_EQ(group.swap_layers(s.a, s.b), s.want) << s.a << "," << s.b;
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

// The map as undo keeps it, to check that undo and redo land on the same bytes.
std::vector<unsigned char> state_of(const EDITOR_MAP &map) {
    MAP_STATE state;
    map_state_write(&map, MAP_STATE_FULL, &state);
    return state.bytes;
}

// Runs `edit` on a fresh editor as one step; undo must give back the map before, redo the map after.
void expect_one_undo_step(const std::function<void(EDITOR &)> &setup,
                          const std::function<void(EDITOR &)> &edit, const char *what) {
    EDITOR editor;
    editor.reset(true);
    setup(editor);
    editor.changed();
    editor.commit();
    std::vector<unsigned char> before = state_of(editor.map);
    edit(editor);
    editor.changed();
    editor.commit();
    std::vector<unsigned char> after = state_of(editor.map);
    EXPECT_NE(before, after) << what;
    editor.undo();
    EXPECT_EQ(state_of(editor.map), before) << what;
    editor.redo();
    EXPECT_EQ(state_of(editor.map), after) << what;
}

std::string rows(const LAYER_TILES &layer) {
    std::string out;
    for (int y = 0; y < layer.height; y++) {
        for (int x = 0; x < layer.width; x++)
            out += (char)('0' + layer.tiles[y * layer.width + x].index);
        out += y + 1 < layer.height ? "/" : "";
    }
    return out;
}

LAYER_TILES from_rows(int w, int h, const char *text) {
    LAYER_TILES layer(w, h);
    for (int i = 0, at = 0; text[i]; i++)
        if (text[i] != '/')
            layer.tiles[at++].index = (uint8_t)(text[i] - '0');
    return layer;
}

TEST(EditorTools, TileBrushesRotateWithTheirFlags) {
    LAYER_TILES brush = numbered(3, 2);   // 123/456
    brush.tiles[0].flags = TILEFLAG_FLIP_X;
    brush.tiles[1].flags = TILEFLAG_FLIP_Y | TILEFLAG_OPAQUE;
    LAYER_TILES original = brush;
    struct {
        float turn;
        int w, h;
        const char *rows;
    } cases[] = {
        {3.14159265f / 2, 2, 3, "41/52/63"},    // clockwise
        {-3.14159265f / 2, 2, 3, "36/25/14"},   // counter-clockwise
        {3.14159265f, 3, 2, "654/321"},
        {0.2f, 3, 2, "123/456"},   // less than half a quarter turn: nothing
    };
    for (auto &c : cases) {
        LAYER_TILES b = original;
        b.brush_rotate(c.turn);
        EXPECT_EQ(b.width, c.w) << c.turn;
        EXPECT_EQ(b.height, c.h) << c.turn;
        EXPECT_EQ(rows(b), c.rows) << c.turn;
    }
    // A quarter turn moves a mirror onto the other axis; other flags stay.
    brush.brush_rotate(3.14159265f / 2);
    EXPECT_EQ(brush.tiles[1].flags, TILEFLAG_FLIP_Y);                     // tile 1 now at (1, 0)
    EXPECT_EQ(brush.tiles[3].flags, TILEFLAG_FLIP_X | TILEFLAG_OPAQUE);   // tile 2 at (1, 1)
    for (int i = 0; i < 3; i++)
        brush.brush_rotate(3.14159265f / 2);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(brush.tiles[i].index, original.tiles[i].index) << i;
        EXPECT_EQ(brush.tiles[i].flags, original.tiles[i].flags) << i;
    }
}

TEST(EditorTools, BucketFillTakesTheRegionAndRepeatsTheBrush) {
    struct {
        const char *layer;
        int x, y;
        const char *pattern;
        int pw, ph;
        const char *want;
    } cases[] = {
        // a walled pocket: the fill stays inside, diagonals do not leak
        {"00100/00100/11100/00001", 0, 0, "7", 1, 1, "77100/77100/11100/00001"},
        // reaching the layer's edge, with a 2 x 1 pattern anchored on the click
        {"00000/01110/00000", 1, 0, "89", 2, 1, "98989/91119/98989"},
        // a region of one tile
        {"121/212", 1, 0, "5", 1, 1, "151/212"},
        // the pattern holds the target tile: the region is found first, so no runaway
        {"000/000", 2, 1, "0", 1, 1, "000/000"},
    };
    for (auto &c : cases) {
        int w = (int)(strchr(c.layer, '/') - c.layer),
            h = (int)std::count(c.layer, c.layer + strlen(c.layer), '/') + 1;
        LAYER_TILES layer = from_rows(w, h, c.layer);
        LAYER_TILES pattern = from_rows(c.pw, c.ph, c.pattern);
        tiles_fill(&layer, c.x, c.y, &pattern);
        EXPECT_EQ(rows(layer), c.want) << c.layer;
    }
    LAYER_TILES layer(3, 3), pattern = from_rows(1, 1, "4");
    EXPECT_EQ(tiles_fill(&layer, 3, 0, &pattern), 0);   // outside
    layer.locked = true;
    EXPECT_EQ(tiles_fill(&layer, 0, 0, &pattern), 0);
    EXPECT_EQ(rows(layer), "000/000/000");
}

TEST(EditorTools, StrokesAreJoinedAndLockedLayersRefuseEdits) {
    LAYER_TILES layer(20, 3), dot = from_rows(1, 1, "1");
    tiles_paint_line(&layer, &dot, 5, 40, 630, 40);   // one frame to the next, far apart
    EXPECT_EQ(rows(layer), "00000000000000000000/11111111111111111111/00000000000000000000");
    // The eraser paints empty tiles as large as the brush.
    LAYER_TILES eraser(2, 1);
    tiles_paint_line(&layer, &eraser, 32 * 3, 40, 32 * 3, 40);
    EXPECT_EQ(rows(layer).substr(21, 20), "11100111111111111111");

    layer.locked = true;
    tiles_paint_line(&layer, &dot, 0, 0, 600, 0);
    layer.brush_draw(&dot, 0, 0);
    EXPECT_EQ(rows(layer).substr(0, 20), "00000000000000000000");
    LAYER_QUADS quads, brush;
    brush.new_quad();
    quads.locked = true;
    quads.brush_place(&brush, 0, 0);
    EXPECT_EQ(quads.quads.size(), 0);
}

TEST(EditorTools, ToolsAreOneUndoStepEach) {
    auto paint_row = [](EDITOR &e) {
        LAYER_TILES dot = from_rows(1, 1, "1");
        tiles_paint_line(e.map.game_layer, &dot, 0, 0, 49 * 32, 0);
    };
    expect_one_undo_step([](EDITOR &) {}, paint_row, "stroke");
    expect_one_undo_step(
        paint_row,
        [](EDITOR &e) {
            LAYER_TILES eraser(3, 1);
            tiles_paint_line(e.map.game_layer, &eraser, 64, 0, 300, 0);
        },
        "eraser");
    expect_one_undo_step([](EDITOR &) {},
                         [](EDITOR &e) {
                             LAYER_TILES pattern = from_rows(2, 1, "12");
                             tiles_fill(e.map.game_layer, 10, 10, &pattern);
                         },
                         "fill");
    expect_one_undo_step([](EDITOR &) {}, [](EDITOR &e) { e.toggle_lock(); }, "lock");
    // A layer locked stays locked through undo and redo of other changes.
    EDITOR editor;
    editor.reset(true);
    editor.map.game_layer->locked = true;
    sys_str_copy(editor.map.game_layer->name, "front", sizeof(editor.map.game_layer->name));
    editor.changed();
    editor.commit();
    editor.map.game_layer->tiles[5].index = 3;
    editor.changed();
    editor.commit();
    editor.undo();
    EXPECT_TRUE(editor.map.game_layer->locked);
    EXPECT_STREQ(editor.map.game_layer->name, "front");
}

TEST(EditorTools, FaultsOfFirstUse) {
    // A new colour envelope is opaque white, a new position envelope at rest.
    EDITOR_MAP map;
    ENVELOPE *color = envelope_new_default(&map, 4), *pos = envelope_new_default(&map, 3);
    float v[4];
    color->eval(0.5f, v);
    for (int c = 0; c < 4; c++)
        EXPECT_FLOAT_EQ(v[c], 1.0f) << c;
    pos->eval(0.5f, v);
    for (int c = 0; c < 3; c++)
        EXPECT_FLOAT_EQ(v[c], 0.0f) << c;

    // Game tiles are labelled, every pickup and flag stand included.
    for (int index : {1, 2, 3, (int)ENTITY_SPAWN, (int)ENTITY_SPAWN_RED, (int)ENTITY_SPAWN_BLUE,
                      (int)ENTITY_FLAGSTAND_RED, (int)ENTITY_FLAGSTAND_BLUE, (int)ENTITY_ARMOR_1,
                      (int)ENTITY_HEALTH_1, (int)ENTITY_WEAPON_SHOTGUN, (int)ENTITY_WEAPON_GRENADE,
                      (int)ENTITY_POWERUP_NINJA, (int)ENTITY_WEAPON_RIFLE}) {
        EXPECT_NE(editor_game_tile_label(index), nullptr) << index;
        EXPECT_NE(editor_game_tile_tooltip(index), nullptr) << index;
    }
    EXPECT_EQ(editor_game_tile_label(0), nullptr);
    EXPECT_EQ(editor_game_tile_label(100), nullptr);

    map.create_default();
    EXPECT_FALSE(editor_map_has_spawn(&map));
    map.game_layer->tiles[7].index = ENTITY_SPAWN_BLUE;
    EXPECT_TRUE(editor_map_has_spawn(&map));
}

TEST(EditorTools, StatusMessagesOutrankTooltipsForAWhile) {
    EDITOR editor;
    editor.reset(true);
    int64_t second = sys_time_freq(), t0 = 1000 * second;
    char text[512];
    sys_str_copy(editor.message, "failed to load 'maps/x.map': not a map file", sizeof(editor.message));
    editor.tooltip = "Select layer.";
    editor.status_text(t0, text, sizeof(text));
    EXPECT_STREQ(text, editor.message);
    editor.status_text(t0 + (EDITOR_MESSAGE_SECONDS - 1) * second, text, sizeof(text));
    EXPECT_STRNE(text, "Select layer.");
    editor.status_text(t0 + (EDITOR_MESSAGE_SECONDS + 1) * second, text, sizeof(text));
    EXPECT_STREQ(text, "Select layer.");
    editor.tooltip = nullptr;
    editor.status_text(t0 + (EDITOR_MESSAGE_SECONDS + 1) * second, text, sizeof(text));
    EXPECT_NE(std::string(text).find("failed to load"), std::string::npos);
    // The map changes: the old message goes.
    editor.map.game_layer->tiles[0].index = 1;
    editor.changed();
    editor.commit();
    editor.status_text(t0 + 10 * second, text, sizeof(text));
    EXPECT_STREQ(text, "");
}

TEST(EditorTools, CopyCutAndPasteBetweenLayers) {
    EDITOR editor;
    editor.reset(true);
    LAYERGROUP *group = editor.map.groups[0];
    LAYER_TILES *source = new LAYER_TILES(4, 3), *target = new LAYER_TILES(3, 2);
    *source = from_rows(4, 3, "1234/5678/9123");
    group->add_layer(source);
    group->add_layer(target);
    editor.selected_layer = 1;
    EXPECT_EQ(editor.paste(0, 0), -1);             // nothing copied yet
    EXPECT_EQ(editor.copy_selection(false), -1);   // nothing selected
    editor.selection = UI_RECT{40, 8, 60, 50};     // tiles (1, 0) to (3, 1)
    editor.has_selection = true;
    editor.changed();
    editor.commit();
    std::vector<unsigned char> before = state_of(editor.map);
    ASSERT_EQ(editor.copy_selection(true), 0);
    EXPECT_EQ(rows(*source), "1000/5000/9123");
    editor.commit();
    // Into a smaller layer one tile in: what falls outside is cut off.
    editor.selected_layer = 2;
    ASSERT_EQ(editor.paste(32 + 5, 32 + 5), 0);
    EXPECT_EQ(rows(*target), "000/023");
    editor.commit();
    // Each is one step back.
    editor.undo();
    EXPECT_EQ(rows(*(LAYER_TILES *)editor.map.groups[0]->layers[2]), "000/000");
    editor.undo();
    EXPECT_EQ(state_of(editor.map), before);
    editor.redo();
    editor.redo();
    EXPECT_EQ(rows(*(LAYER_TILES *)editor.map.groups[0]->layers[2]), "000/023");

    // Quads: the selected quad between quad layers; tiles refuse them.
    LAYER_QUADS *a = new LAYER_QUADS, *b = new LAYER_QUADS;
    a->new_quad();
    group = editor.map.groups[0];
    group->add_layer(a);
    group->add_layer(b);
    editor.has_selection = false;
    editor.selected_layer = group->layers.size() - 2;
    editor.selected_quad = 0;
    ASSERT_EQ(editor.copy_selection(true), 0);
    EXPECT_EQ(a->quads.size(), 0);
    editor.selected_layer = 1;
    EXPECT_EQ(editor.paste(0, 0), -1);
    editor.selected_layer = group->layers.size() - 1;
    ASSERT_EQ(editor.paste(100, 0), 0);
    ASSERT_EQ(b->quads.size(), 1);
    EXPECT_EQ(b->quads[0].points[4].x, 100 * 1024);   // its pivot lands on the point
    b->locked = true;
    EXPECT_EQ(editor.paste(0, 0), -1);
    EXPECT_EQ(b->quads.size(), 1);
}

const char *const test_rules = "# grass tops, sides and corners, buried dirt with variants\n"
                               "*0*11*1* = 17\n"
                               "*0*10*1* = 19\n"
                               "*0*01*1* = 25\n"
                               "*0*00*1* = 27\n"
                               "*1*11*1* = 1:3 2\n"
                               "******** = 50   # anything else\n";

TEST(EditorTools, AutomapTurnsNeighbourhoodsIntoTiles) {
    AUTOMAP rules;
    ASSERT_EQ(automap_parse(test_rules, strlen(test_rules), "test", &rules), 0);
    ASSERT_EQ(rules.rules.size(), 6u);
    // A 6 x 4 layer: a block with air above, resting on the layer's floor (outside counts filled).
    LAYER_TILES layer = from_rows(6, 4, "000000/000000/011110/011110");
    layer.tiles[7].flags = TILEFLAG_FLIP_X;   // a flip of a tile the rules set goes
    automap_apply(&rules, &layer, 0, 0, 6, 4);
    struct {
        int x, y, want;
    } table[] = {
        {1, 2, 25},   // top-left corner: up and left empty
        {2, 2, 17},   // top: up empty
        {4, 2, 19},   // top-right corner
        {0, 0, 0},    // empty stays empty
        {0, 2, 0},
    };
    for (auto &t : table)
        EXPECT_EQ(layer.tiles[t.y * 6 + t.x].index, t.want) << t.x << "," << t.y;
    // Left and right of the lower row are open air: "*1*01*1*" has no rule, so the catch-all.
    EXPECT_EQ(layer.tiles[3 * 6 + 1].index, 50);
    // Buried tiles take a variant by position: the same every time, and both occur.
    LAYER_TILES big(40, 40);
    for (int i = 0; i < 1600; i++)
        big.tiles[i].index = 1;
    LAYER_TILES again = big;
    automap_apply(&rules, &big, 0, 0, 40, 40);
    automap_apply(&rules, &again, 0, 0, 40, 40);
    int ones = 0, twos = 0;
    for (int i = 0; i < 1600; i++) {
        EXPECT_EQ(big.tiles[i].index, again.tiles[i].index) << i;
        ones += big.tiles[i].index == 1;
        twos += big.tiles[i].index == 2;
    }
    EXPECT_EQ(ones + twos, 1600);
    EXPECT_GT(ones, twos);   // weight 3 against 1
    EXPECT_GT(twos, 100);
    // A rectangle applies only inside itself, and a locked layer not at all.
    LAYER_TILES part = from_rows(3, 2, "000/111");
    automap_apply(&rules, &part, 2, 1, 5, 1);
    EXPECT_EQ(rows(part), "000/11" + std::string(1, (char)('0' + 17)));
    part.locked = true;
    EXPECT_EQ(automap_apply(&rules, &part, 0, 0, 3, 2), 0);
}

TEST(EditorTools, BadRulesAreSkippedLineByLine) {
    const char *text = "*0*11*1* = 17\n"
                       "*0*11*1 = 17\n"    // 7 neighbours
                       "*0*11*1x = 17\n"   // a stranger
                       "*0*11*1* 17\n"     // no "="
                       "*0*11*1* = 0\n"    // 0 would empty a tile
                       "*0*11*1* = 256\n"
                       "*0*11*1* = 4:0\n"   // weight 0
                       "*0*11*1* = 4:99999999999\n"
                       "\r\n   # only a comment\n"
                       "*1*11*1* = 1 2 3\r\n";   // CR LF is fine
    AUTOMAP rules;
    EXPECT_EQ(automap_parse(text, strlen(text), "bad", &rules), 7);
    EXPECT_EQ(rules.rules.size(), 2u);
    EXPECT_EQ(rules.rules[1].num_variants, 3);
    // Binary or huge: no automapping at all.
    const char binary[] = "*0*11*1* = 17\n\0\x01\x02";
    EXPECT_EQ(automap_parse(binary, sizeof(binary), "binary", &rules), -1);
    EXPECT_TRUE(rules.rules.empty());
    std::string huge;
    while (huge.size() <= AUTOMAP_MAX_FILE)
        huge += "*0*11*1* = 17\n";
    EXPECT_EQ(automap_parse(huge.data(), huge.size(), "huge", &rules), -1);
    EXPECT_TRUE(rules.rules.empty());
    automap_load("no_such_tileset", &rules);
    EXPECT_TRUE(rules.rules.empty());
    automap_load("../escape", &rules);
    EXPECT_TRUE(rules.rules.empty());
}

TEST(EditorTools, OurTilesetsRulesGiveGrassTopsEdgesAndCorners) {
    storage_set_data_dir(PINDREL_DATA_DIR);
    EDITOR editor;
    editor.reset(true);
    EDITOR_IMAGE *image = new EDITOR_IMAGE;
    sys_str_copy(image->name, "grass_main", sizeof(image->name));
    image->external = true;
    editor.map.images.add(image);
    LAYER_TILES *layer = new LAYER_TILES(8, 6);
    layer->image = 0;
    editor.map.groups[0]->add_layer(layer);
    editor.selected_layer = 1;
    editor.changed();
    editor.commit();
    std::vector<unsigned char> before = state_of(editor.map);
    // "Solid" painted as a 4 x 2 block floating in the air, then one auto map step.
    LAYER_TILES solid = from_rows(4, 2, "1111/1111");
    layer->brush_draw(&solid, 2 * 32, 2 * 32);
    editor.automap_live = true;
    editor.automap_painted(layer, 2, 2, 4, 2);
    // Tileset row 1: 16 + the exposed sides (1 up, 2 right, 4 down, 8 left).
    int want[2][4] = {{16 + 1 + 4 * 0 + 8, 16 + 1, 16 + 1, 16 + 1 + 2},
                      {16 + 4 + 8, 16 + 4, 16 + 4, 16 + 4 + 2}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(layer->tiles[(2 + y) * 8 + 2 + x].index, want[y][x]) << x << "," << y;
    editor.changed();
    editor.commit();
    std::vector<unsigned char> after = state_of(editor.map);
    editor.undo();
    EXPECT_EQ(state_of(editor.map), before);
    editor.redo();
    EXPECT_EQ(state_of(editor.map), after);
    // "Auto map" over the whole layer changes nothing more.
    EXPECT_EQ(editor.auto_map_selected(), 0);
    EXPECT_EQ(state_of(editor.map), after);
}

TEST(EditorTools, ABrushWhoseImageIsUndoneGoes) {
    EDITOR editor;
    editor.reset(true);
    LAYER_TILES *layer = new LAYER_TILES(4, 4);
    editor.map.groups[0]->add_layer(layer);
    editor.changed();
    editor.commit();
    EDITOR_IMAGE *image = new EDITOR_IMAGE;
    sys_str_copy(image->name, "grass_main", sizeof(image->name));
    editor.map.images.add(image);
    layer->image = 0;
    editor.changed();
    editor.commit();
    ASSERT_EQ(layer->brush_grab(&editor.brush, UI_RECT{0, 0, 64, 64}), 1);
    editor.undo();   // the image is gone again: the brush would draw blank tiles
    EXPECT_TRUE(editor.brush.is_empty());
    // A game layer brush has no image to lose.
    ASSERT_EQ(editor.map.game_layer->brush_grab(&editor.brush, UI_RECT{0, 0, 64, 64}), 1);
    editor.undo();
    EXPECT_FALSE(editor.brush.is_empty());
}

}   // namespace
