/*
 * Checks how tile maps become a collision world and how points, lines and boxes behave in it. The
 * plain tests install small maps drawn as text and query them at once. The fixture tests take the
 * longer way: they write a datafile, reopen it, build the layer index, and only then build
 * collision from the game layer the index found. Index and collision world are global state, so
 * the fixture resets them before its map is closed. The last test covers the vector and rounding
 * helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "game/collision.h"
#include "game/mapitems.h"
#include "testkit/map_writer.h"
#include "testkit/relay.h"
#include "support/scratch_dir.h"
#include "support/tile_map.h"

namespace {

// Each case is one column of a one-row map. collision_set_tiles rewrites the caller's tiles in
// place, so both stored number and flags are checked: 3 is stored as 5 and reads as solid plus
// no-hook, while 4, 100 and 128 become 0. The tested numbers from 129 on are kept but give no
// flags.
TEST(Collision, TileNumbersBecomeFlags) {
    struct {
        int number;
        int stored;
        int flags;
    } cases[] = {
        {0, 0, 0},     {1, 1, COLFLAG_SOLID}, {2, 2, COLFLAG_DEATH}, {3, 5, COLFLAG_SOLID | COLFLAG_NOHOOK},
        {4, 0, 0},     {100, 0, 0},           {128, 0, 0},           {129, 129, 0},
        {200, 200, 0}, {255, 255, 0},
    };
    std::vector<TILE> tiles(sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < tiles.size(); i++)
        tiles[i].index = (uint8_t)cases[i].number;
    ASSERT_EQ(collision_set_tiles(tiles.data(), (int)tiles.size(), 1), 0);
    for (size_t i = 0; i < tiles.size(); i++) {
        EXPECT_EQ(tiles[i].index, cases[i].stored) << cases[i].number;
        EXPECT_EQ(collision_flags_at((int)i * 32 + 5, 7), cases[i].flags) << cases[i].number;
    }
}

// A point outside reads the nearest tile, with each axis clamped on its own. (96, 96) is column 3,
// row 3 and clamps to the tile drawn as x at column 2, row 2. (5000, 40) clamps only its column
// and reads the empty tile at column 2, row 1.
TEST(Collision, OutsideTakesTheBorderTile) {
    TEST_TILE_MAP map;
    test_tile_map_install(&map, {
                                    "#..",
                                    "...",
                                    "..x",
                                });
    EXPECT_EQ(collision_width(), 3);
    EXPECT_EQ(collision_height(), 3);
    struct {
        int x, y, flags;
    } cases[] = {
        {0, 0, 1},     {31, 31, 1},           {32, 0, 0},
        {-1, -1, 1},   {-31, 5, 1},   // truncation toward zero
        {-32, 0, 1},   {-100000, -100000, 1}, {INT_MIN, INT_MIN, 1},
        {95, 95, 2},   {96, 96, 2},           {INT_MAX, INT_MAX, 2},
        {5000, 40, 0}, {40, 5000, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(collision_flags_at(c.x, c.y), c.flags) << c.x << "," << c.y;

    // Float points round half away from zero before the lookup; NaN and huge values saturate.
    EXPECT_TRUE(collision_solid_at(31.49f, 31.49f));
    EXPECT_FALSE(collision_solid_at(31.5f, 10.0f));
    // -0.5 rounds to -1, and -1 / 32 is 0 in integer division. The huge negative y saturates and
    // clamps to row 0, so the solid corner answers.
    EXPECT_TRUE(collision_solid_at(-0.5f, -1e30f));
    EXPECT_TRUE(collision_solid_at(NAN, NAN));
    EXPECT_FALSE(collision_solid_at(VEC2(1e30f, 0.0f)));
}

// A refused size returns -1 and leaves a world of one empty tile that can still be queried. The
// size must be refused before the tiles are read, because the array holds just four.
TEST(Collision, BrokenSizesLeaveAnEmptyWorld) {
    TILE tiles[4] = {};
    // Solid on purpose: a flag of 0 at (0, 0) then proves that the refused block was not
    // installed.
    tiles[0].index = 1;
    struct {
        int w, h;
    } cases[] = {{0, 4}, {4, 0}, {-1, 4}, {TILES_MAX_SIDE + 1, 1}};
    for (auto &c : cases) {
        EXPECT_EQ(collision_set_tiles(tiles, c.w, c.h), -1) << c.w << "x" << c.h;
        EXPECT_EQ(collision_width(), 1);
        EXPECT_EQ(collision_height(), 1);
        EXPECT_EQ(collision_flags_at(0, 0), 0);
        EXPECT_EQ(collision_flags_at(-50, 1000), 0);
    }
    EXPECT_EQ(collision_set_tiles(nullptr, 1, 1), -1);
    collision_reset();
    EXPECT_FALSE(collision_solid_at(0.0f, 0.0f));
}

// Ten by six tiles of 32 units. The free inside runs from 32 to 287 in x and from 32 to 159 in y,
// so the floor starts at y 160. The n is a solid no-hook tile covering x 160 to 191 and y 96 to
// 127. The line and box tests take their expected numbers from these edges.
const std::vector<std::string> room = {
    "##########", "#........#", "#........#", "#....n...#", "#........#", "##########",
};

TEST(Collision, LineHit) {
    TEST_TILE_MAP map;
    test_tile_map_install(&map, room);
    VEC2 col, before;

    // Into the right wall (x 288): the first solid point is where x rounds to 288.
    EXPECT_EQ(collision_line_hit(VEC2(100, 50), VEC2(400, 50), &col, &before), COLFLAG_SOLID);
    EXPECT_EQ(round_half_away(col.x), 288);
    // The last free point is only about one unit ahead of the hit, so it rounds to 287, which is
    // still in the free column 8.
    EXPECT_EQ(round_half_away(before.x), 287);
    EXPECT_EQ(col.y, 50.0f);

    // No-hook tiles report both flags.
    EXPECT_EQ(collision_line_hit(VEC2(100, 112), VEC2(200, 112), &col, nullptr),
              COLFLAG_SOLID | COLFLAG_NOHOOK);

    // No hit: both outputs are the end point.
    EXPECT_EQ(collision_line_hit(VEC2(50, 50), VEC2(250, 60), &col, &before), 0);
    EXPECT_EQ(col, VEC2(250, 60));
    EXPECT_EQ(before, VEC2(250, 60));

    // From inside a wall: found at f = 0, and "before" is the start itself.
    EXPECT_EQ(collision_line_hit(VEC2(10, 10), VEC2(100, 50), &col, &before), COLFLAG_SOLID);
    EXPECT_EQ(col, VEC2(10, 10));
    EXPECT_EQ(before, VEC2(10, 10));

    // A segment of length 0 tests nothing, even inside a wall.
    EXPECT_EQ(collision_line_hit(VEC2(10, 10), VEC2(10, 10), &col, &before), 0);
    EXPECT_EQ(collision_line_hit(VEC2(100, 50), VEC2(400, 50), nullptr, nullptr), COLFLAG_SOLID);
}

TEST(Collision, LineHitWithHostileEnds) {
    TEST_TILE_MAP map;
    test_tile_map_install(&map, {
                                    "...",
                                    "...",
                                });
    VEC2 col, before;
    // Billions of units through an empty world: bounded by the map's size, not the length.
    EXPECT_EQ(collision_line_hit(VEC2(-2e9f, 0), VEC2(2e9f, 0), &col, &before), 0);
    EXPECT_TRUE(std::isfinite(col.x));
    // Not finite: no walk at all, and the outputs stay finite.
    EXPECT_EQ(collision_line_hit(VEC2(0, 0), VEC2(INFINITY, 0), &col, &before), 0);
    EXPECT_EQ(col, VEC2(0, 0));
    EXPECT_EQ(collision_line_hit(VEC2(0, 0), VEC2(NAN, 5), &col, &before), 0);
    EXPECT_EQ(col, VEC2(0, 0));
    EXPECT_EQ(collision_line_hit(VEC2(1, 2), VEC2(3, 4), &col, &before), 0);
    EXPECT_EQ(col, VEC2(3, 4));
}

TEST(Collision, MovePoint) {
    TEST_TILE_MAP map;
    test_tile_map_install(&map, {
                                    ".....",
                                    ".....",
                                    "...#.",
                                    ".....",
                                });
    // The wall covers x 96 to 127 and y 64 to 95. A blocked axis has its velocity multiplied by
    // -0.5, so 20 becomes -10, and the point stays put. In the last case (100, 70) is solid while
    // (100, 60) and (90, 70) are free: both axes are reversed, but no bounce is counted.
    struct {
        VEC2 pos, vel, pos_after, vel_after;
        int bounces;
    } cases[] = {
        {{10, 10}, {5, 5}, {15, 15}, {5, 5}, 0},        // free
        {{80, 80}, {20, 0}, {80, 80}, {-10, 0}, 1},     // into the wall's side
        {{100, 50}, {0, 20}, {100, 50}, {0, -10}, 1},   // onto its top
        {{90, 60}, {10, 10}, {90, 60}, {-5, -5}, 0},    // only the diagonal is blocked
    };
    for (auto &c : cases) {
        VEC2 pos = c.pos, vel = c.vel;
        // Starts at -1 so that an expected 0 has to be written by the call.
        int bounces = -1;
        collision_move_point(&pos, &vel, 0.5f, &bounces);
        EXPECT_EQ(pos, c.pos_after) << c.pos.x << "," << c.pos.y;
        EXPECT_EQ(vel, c.vel_after) << c.pos.x << "," << c.pos.y;
        EXPECT_EQ(bounces, c.bounces) << c.pos.x << "," << c.pos.y;
    }
    VEC2 pos(10, 10), vel(NAN, 1);
    // The bounce counter is optional. One NaN component drops the whole velocity, the finite y
    // included, and leaves the position alone.
    collision_move_point(&pos, &vel, 0.5f, nullptr);
    EXPECT_EQ(pos, VEC2(10, 10));
    EXPECT_EQ(vel, VEC2(0, 0));
}

TEST(Collision, MoveBox) {
    TEST_TILE_MAP map;
    test_tile_map_install(&map, room);
    const VEC2 size(28, 28);

    // Falling onto the floor (y 160): the box stops with its bottom edge below 159.5 and loses
    // its vertical speed, while the horizontal one carries on.
    VEC2 pos(100, 130), vel(3, 20);
    // The length of (3, 20) is about 20.2, hence 21 sub-steps of about 0.95 in y. The bottom edge
    // starts at 144. After 16 sub-steps it is at about 159.24, and the next would give 160.19,
    // inside the floor. Elasticity 0 then leaves no vertical speed.
    collision_move_box(&pos, &vel, size, 0.0f);
    EXPECT_LT(pos.y + 14.0f, 159.5f);
    EXPECT_GT(pos.y + 14.0f, 158.5f);
    EXPECT_EQ(vel.y, 0.0f);
    EXPECT_EQ(vel.x, 3.0f);
    EXPECT_NEAR(pos.x, 103.0f, 0.001f);   // 21 sub-steps of 3/21

    // Bouncing with elasticity reverses and scales the blocked axis.
    pos = VEC2(100, 100);
    vel = VEC2(0, 100);
    // The bottom edge falls from 114 to the floor, then the box rises at half speed. One contact
    // gives 100 * -0.5 = -50; a second would flip the sign again.
    collision_move_box(&pos, &vel, size, 0.5f);
    EXPECT_EQ(vel.y, -50.0f);

    // Too slow to move: exactly 0.00001 is not above the threshold.
    pos = VEC2(100.25f, 100);
    vel = VEC2(0.00001f, 0);
    collision_move_box(&pos, &vel, size, 0.0f);
    EXPECT_EQ(pos, VEC2(100.25f, 100));
    EXPECT_EQ(vel, VEC2(0.00001f, 0));

    // NaN or infinite velocity: nothing moves and the velocity is dropped.
    for (VEC2 bad : {VEC2(NAN, 0), VEC2(INFINITY, 1), VEC2(-INFINITY, NAN)}) {
        pos = VEC2(100, 100);
        vel = bad;
        collision_move_box(&pos, &vel, size, 0.0f);
        EXPECT_EQ(pos, VEC2(100, 100));
        EXPECT_EQ(vel, VEC2(0, 0));
    }

    // A velocity of billions is walked in a bounded number of steps and still stops at walls.
    pos = VEC2(100, 100);
    vel = VEC2(3e9f, 0);
    collision_move_box(&pos, &vel, size, 0.0f);
    EXPECT_LT(pos.x + 14.0f, 288.0f);
    EXPECT_EQ(vel.x, 0.0f);
}

// The corners lie 14 units from the centre and are rounded like points. 146 + 14 = 160 is on the
// floor. 45.4 - 14 = 31.4 rounds to 31, in the wall, while 31.5 rounds to 32 and is free.
TEST(Collision, TestBoxCorners) {
    TEST_TILE_MAP map;
    test_tile_map_install(&map, room);
    EXPECT_FALSE(collision_test_box(VEC2(100, 100), VEC2(28, 28)));
    EXPECT_TRUE(collision_test_box(VEC2(100, 146), VEC2(28, 28)));     // bottom corners on the floor
    EXPECT_TRUE(collision_test_box(VEC2(45.4f, 100), VEC2(28, 28)));   // left corners round into the wall
    EXPECT_FALSE(collision_test_box(VEC2(45.5f, 100), VEC2(28, 28)));
}

// empty_run counts the empty tiles directly to the right, not the tile itself, so a solid tile has
// a run too. In the first row the wall at column 3 gets 1 for the empty column 4, and column 2
// gets 0 because a wall follows it.
TEST(Collision, EmptyRuns) {
    struct {
        std::string row;
        std::vector<int> runs;
    } cases[] = {
        {"#..#.", {9, 1, 0, 1, 0}},   // column 0 keeps what it held (9)
        {"#####", {9, 0, 0, 0, 0}},
        {".....", {9, 3, 2, 1, 0}},
    };
    for (auto &c : cases) {
        std::vector<TILE> tiles(c.row.size());
        for (size_t i = 0; i < tiles.size(); i++) {
            tiles[i].index = c.row[i] == '#' ? 1 : 0;
            // A marker that shows which tiles the computation left alone.
            tiles[i].empty_run = 9;
        }
        tiles_compute_runs_of(tiles.data(), (int)tiles.size(), 1);
        for (size_t i = 0; i < tiles.size(); i++)
            EXPECT_EQ(tiles[i].empty_run, c.runs[i]) << c.row << " column " << i;
    }
    // A row of 300 empty tiles: runs never pass 254.
    std::vector<TILE> wide(300 * 2);
    tiles_compute_runs_of(wide.data(), 300, 2);
    EXPECT_EQ(wide[0].empty_run, 0);
    EXPECT_EQ(wide[1].empty_run, 254);
    // Columns 46 to 299 lie to the right, exactly 254 tiles, so this is the last column at the cap
    // and the next one has 253.
    EXPECT_EQ(wide[45].empty_run, 254);
    EXPECT_EQ(wide[46].empty_run, 253);
    EXPECT_EQ(wide[299].empty_run, 0);
    EXPECT_EQ(wide[301].empty_run, 254);
}

// Writes a map with the datafile writer and installs it as the current map.
class LayerIndex : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    DATAFILE_WRITER *writer = nullptr;
    // Owned by the fixture: load opens it and TearDown closes it. A test that closes it itself
    // must set it back to null.
    DATAFILE *map = nullptr;

    void SetUp() override {
        writer = datafile_writer_create((dir / "test.map").c_str());
        ASSERT_NE(writer, nullptr);
    }
    void TearDown() override {
        // The index refers to the map until it is reset, so the reset has to come before the
        // close.
        layer_index_reset();
        datafile_close(map);
    }
    int tiles(const std::vector<int> &numbers) {
        std::vector<TILE> t(numbers.size());
        for (size_t i = 0; i < t.size(); i++)
            t[i].index = (uint8_t)numbers[i];
        return datafile_add_data(writer, (int)(t.size() * sizeof(TILE)), t.data());
    }
    void tile_layer(int id, int w, int h, int flags, int data, int size = sizeof(MAPITEM_LAYER_TILEMAP)) {
        MAPITEM_LAYER_TILEMAP t = test_tile_layer(w, h, flags, data);
        datafile_add_item(writer, MAPITEMTYPE_LAYER, id, size, &t);
    }
    void quad_layer(int id) {
        MAPITEM_LAYER_QUADS q = {};
        q.layer.type = LAYERTYPE_QUADS;
        q.version = 1;
        q.data = -1;
        q.image = -1;
        datafile_add_item(writer, MAPITEMTYPE_LAYER, id, sizeof(q), &q);
    }
    // first and count are positions in the file's whole run of layer items. Nothing is checked
    // here, so a test can write ranges that do not fit.
    void group(int id, int first, int count) {
        MAPITEM_GROUP g = {2, 0, 0, 100, 100, first, count};
        datafile_add_item(writer, MAPITEMTYPE_GROUP, id, sizeof(g), &g);
    }
    // Call this once, after the last block, layer and group has been added. A failed ASSERT leaves
    // only this helper, not the calling test, and map then stays null.
    void load() {
        ASSERT_EQ(datafile_finish(writer), 0);
        writer = nullptr;
        DATAFILE *df = datafile_open((dir / "test.map").c_str());
        ASSERT_NE(df, nullptr);
        map = df;
    }
};

TEST_F(LayerIndex, FindsTheGameLayerAndBuildsTheMap) {
    int block = tiles({1, 0, 0, 0, 3, 200, 0, 0});
    tile_layer(0, 4, 2, 0, block);
    quad_layer(1);
    tile_layer(2, 4, 2, 0, tiles({7, 7, 7, 7, 7, 7, 7, 7}));   // in no group
    tile_layer(3, 4, 2, TILESLAYERFLAG_GAME, block);
    tile_layer(4, 4, 2, 0, tiles({0, 0, 0, 5, 0, 0, 0, 0}));
    group(0, 0, 2);
    group(1, 3, 2);            // owns the fourth and fifth layer items
    group(2, 5, 2147483647);   // lies: nothing is left for it
    group(3, -3, 5);           // starts before the first layer: lies too
    load();

    ASSERT_EQ(layer_index_build(map), 0);
    EXPECT_EQ(layer_index_group_count(), 4);
    EXPECT_EQ(layer_index_layer_count(), 5);
    EXPECT_EQ(layer_index_game_layer(), (const MAPITEM_LAYER_TILEMAP *)layer_index_layer(3));
    EXPECT_EQ(layer_index_game_group(), layer_index_group(1));
    EXPECT_EQ(layer_index_group(4), nullptr);
    EXPECT_EQ(layer_index_layer(-1), nullptr);
    // A range that does not fit is cut to no layers while the map itself is still accepted. Group
    // 7 does not exist and gives no layers either.
    struct {
        int group, first, count;
    } ranges[] = {{0, 0, 2}, {1, 3, 2}, {2, 5, 0}, {3, 0, 0}, {7, 0, 0}};
    for (auto &r : ranges) {
        int first = -1, count = -1;
        layer_index_group_layers(r.group, &first, &count);
        EXPECT_EQ(count, r.count) << "group " << r.group;
        if (r.count) {
            EXPECT_EQ(first, r.first) << "group " << r.group;
        }
    }
    int w, h;
    EXPECT_EQ(layer_index_tiles(1, &w, &h), nullptr);   // a quad layer
    ASSERT_NE(layer_index_tiles(3, &w, &h), nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);

    ASSERT_EQ(collision_build(), 0);
    EXPECT_EQ(collision_width(), 4);
    EXPECT_EQ(collision_height(), 2);
    EXPECT_EQ(collision_flags_at(0, 0), COLFLAG_SOLID);
    EXPECT_EQ(collision_flags_at(0, 40), COLFLAG_SOLID | COLFLAG_NOHOOK);
    EXPECT_EQ(collision_tiles()[5].index, 200);   // entity numbers stay for the server
    EXPECT_EQ(collision_flags_at(40, 40), 0);

    // Runs are computed for other layers than the game layer too. In layer 4, tile 1 has one empty
    // tile before the 5 in column 3, and tile 5, in the second row, has columns 2 and 3 empty
    // after it.
    tiles_compute_runs();
    int lw, lh;
    TILE *other = layer_index_tiles(4, &lw, &lh);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[1].empty_run, 1);
    EXPECT_EQ(other[2].empty_run, 0);
    EXPECT_EQ(other[5].empty_run, 2);
}

TEST_F(LayerIndex, WithoutAMapAndAfterAResetTheWorldIsEmpty) {
    tile_layer(0, 2, 1, TILESLAYERFLAG_GAME, tiles({1, 1}));
    group(0, 0, 1);
    load();
    ASSERT_EQ(layer_index_build(map), 0);
    ASSERT_EQ(collision_build(), 0);
    EXPECT_EQ(layer_index_map(), map);
    // What an owner does before closing its map, and what a missing map gives.
    for (int built : {0, 1}) {
        if (built)
            EXPECT_EQ(layer_index_build(nullptr), -1);
        else
            layer_index_reset();
        EXPECT_EQ(layer_index_map(), nullptr) << built;
        EXPECT_EQ(layer_index_group_count(), 0) << built;
        EXPECT_EQ(layer_index_layer_count(), 0) << built;
        EXPECT_EQ(layer_index_group(0), nullptr) << built;
        EXPECT_EQ(layer_index_game_layer(), nullptr) << built;
        int w = 9, h = 9;
        EXPECT_EQ(layer_index_tiles(0, &w, &h), nullptr) << built;
        EXPECT_EQ(w + h, 0) << built;
        // The collision world is emptied together with the index, without a call to
        // collision_reset. Both tiles were solid before, so the flags below must have changed.
        EXPECT_EQ(collision_width(), 1) << built;
        EXPECT_EQ(collision_flags_at(16, 0), 0) << built;
    }
}

// Both layers carry the game flag. The later one is three tiles wide instead of two, so the width
// shows which of them reached the collision world.
TEST_F(LayerIndex, LastGameLayerWins) {
    tile_layer(0, 2, 1, TILESLAYERFLAG_GAME, tiles({1, 1}));
    tile_layer(1, 3, 1, TILESLAYERFLAG_GAME, tiles({0, 0, 1}));
    group(0, 0, 1);
    group(1, 1, 1);
    load();
    ASSERT_EQ(layer_index_build(map), 0);
    EXPECT_EQ(layer_index_game_group(), layer_index_group(1));
    ASSERT_EQ(collision_build(), 0);
    EXPECT_EQ(collision_width(), 3);
}

TEST_F(LayerIndex, MapsWithoutAUsableGameLayerAreRefused) {
    // w and h both 0 asks for an ordinary layer without the game flag. Only the sign of tiles
    // matters: a negative value points the layer at data index 9999, which the file does not hold.
    // The block has four tiles in each case, far fewer than 100000 by 100000.
    struct {
        const char *what;
        int w, h, tiles, item_size;
        const char *log;
    } cases[] = {
        {"no game layer", 0, 0, 0, 0, "map has no game layer"},
        {"block too small", 100000, 100000, 4, sizeof(MAPITEM_LAYER_TILEMAP), "map has no valid game layer"},
        {"zero width", 0, 2, 2, sizeof(MAPITEM_LAYER_TILEMAP), "map has no valid game layer"},
        {"missing block", 2, 2, -2, sizeof(MAPITEM_LAYER_TILEMAP), "map has no valid game layer"},
        {"short item", 2, 2, 4, 8, "map has no game layer"},
    };
    test_log_capture_start();
    for (auto &c : cases) {
        SCRATCH_DIR case_dir;
        writer = datafile_writer_create((case_dir / "test.map").c_str());
        ASSERT_NE(writer, nullptr);
        int block = tiles({1, 1, 1, 1});
        if (c.w || c.h)
            tile_layer(0, c.w, c.h, TILESLAYERFLAG_GAME, c.tiles < 0 ? 9999 : block, c.item_size);
        else
            tile_layer(0, 2, 2, 0, block);
        group(0, 0, 1);
        ASSERT_EQ(datafile_finish(writer), 0);
        writer = nullptr;
        DATAFILE *df = datafile_open((case_dir / "test.map").c_str());
        ASSERT_NE(df, nullptr) << c.what;
        map = df;

        EXPECT_EQ(layer_index_build(map), -1) << c.what;
        EXPECT_EQ(layer_index_game_layer(), nullptr) << c.what;
        EXPECT_EQ(layer_index_game_group(), nullptr) << c.what;
        EXPECT_TRUE(test_log_contains(c.log)) << c.what;
        EXPECT_EQ(collision_build(), -1) << c.what;
        EXPECT_EQ(collision_width(), 1) << c.what;
        EXPECT_EQ(collision_flags_at(0, 0), 0) << c.what;
        tiles_compute_runs();   // must not touch the broken layer
        layer_index_reset();
        datafile_close(map);
        // Already closed here, so TearDown must not see the old pointer.
        map = nullptr;
    }
}

TEST_F(LayerIndex, GroupsReachingBackIntoEarlierLayersAreRefused) {
    // Thousands of groups that each claim all the layers would make every pass over the groups
    // cost groups × layers; layers are numbered in group order, so such a map is broken.
    const int layers = 3000, groups = 3000;
    int block = tiles({1, 1, 1, 1});
    for (int l = 0; l < layers; l++)
        tile_layer(l, 2, 2, l == layers - 1 ? TILESLAYERFLAG_GAME : 0, block);
    // Group 0 takes layers 0 to 2999. Group 1 starts at 0 again, before that end, so it is the
    // first to break the order and the one the log names.
    for (int g = 0; g < groups; g++)
        group(g, 0, layers);
    load();
    test_log_capture_start();
    EXPECT_EQ(layer_index_build(map), -1);
    EXPECT_TRUE(test_log_contains("group 1 reaches back into the layers of an earlier group"));
    EXPECT_EQ(layer_index_game_layer(), nullptr);
    tiles_compute_runs();   // nothing to do for a refused map, and quickly so
}

TEST_F(LayerIndex, TileRunsOfABlockSharedByManyLayersAreComputedOnce) {
    // One block of 4M tiles under 400 layer items: computing it once per layer would take minutes.
    std::vector<TILE> big(2048 * 2048);
    big[5].index = 1;
    int block = datafile_add_data(writer, (int)(big.size() * sizeof(TILE)), big.data());
    for (int l = 0; l < 400; l++)
        tile_layer(l, 2048, 2048, l == 0 ? TILESLAYERFLAG_GAME : 0, block);
    group(0, 0, 400);
    load();
    ASSERT_EQ(layer_index_build(map), 0);
    ASSERT_EQ(collision_build(), 0);
    tiles_compute_runs();
    int w, h;
    // The last layer names the same block as layer 0, so it sees the runs whichever layer they
    // were computed through.
    TILE *t = layer_index_tiles(399, &w, &h);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[1].empty_run, 3);
    EXPECT_EQ(t[5].empty_run, 254);
    EXPECT_EQ(t[2047].empty_run, 0);
}

TEST(Vectors, HelpersAndZeroVectors) {
    EXPECT_EQ(normalize(VEC2(0, 0)), VEC2(0, 0));
    EXPECT_EQ(normalize(VEC2(3, 4)), VEC2(0.6f, 0.8f));
    EXPECT_EQ(length(VEC2(3, 4)), 5.0f);
    EXPECT_EQ(distance(VEC2(1, 1), VEC2(4, 5)), 5.0f);
    EXPECT_EQ(mix(VEC2(0, 10), VEC2(10, 20), 0.5f), VEC2(5, 15));
    EXPECT_EQ(nearest_point_on_segment(VEC2(0, 0), VEC2(10, 0), VEC2(5, 7)), VEC2(5, 0));
    EXPECT_EQ(nearest_point_on_segment(VEC2(0, 0), VEC2(10, 0), VEC2(-5, 7)), VEC2(0, 0));
    EXPECT_EQ(nearest_point_on_segment(VEC2(0, 0), VEC2(10, 0), VEC2(50, 7)), VEC2(10, 0));
    // Both ends are the same point, so there is no direction to project on and that point is the
    // answer.
    EXPECT_EQ(nearest_point_on_segment(VEC2(3, 3), VEC2(3, 3), VEC2(50, 7)), VEC2(3, 3));

    // Halves go away from zero on both sides, so -2.5 gives -3. NaN gives 0 and values beyond int
    // stop at its limits, where a plain cast would be undefined.
    struct {
        float f;
        int rounded;
    } rounds[] = {
        {0.5f, 1}, {-0.5f, -1}, {1.49f, 1},      {-1.49f, -1},     {2.5f, 3},           {-2.5f, -3},
        {0.0f, 0}, {NAN, 0},    {3e9f, INT_MAX}, {-3e9f, INT_MIN}, {INFINITY, INT_MAX},
    };
    for (auto &r : rounds)
        EXPECT_EQ(round_half_away(r.f), r.rounded) << r.f;

    EXPECT_EQ(clamp(5, 0, 3), 3);
    EXPECT_EQ(clamp(-5, 0, 3), 0);
    EXPECT_EQ(clamp(0.5f, 0.0f, 1.0f), 0.5f);
    EXPECT_TRUE(idx_ok(0, 16));
    EXPECT_FALSE(idx_ok(16, 16));
    EXPECT_FALSE(idx_ok(-1, 16));

    VEC2 d = angle_to_direction(0);
    EXPECT_EQ(d, VEC2(1, 0));
    EXPECT_FLOAT_EQ(direction_to_angle(VEC2(-1, 0)), 3.1415927f);
    EXPECT_FLOAT_EQ(direction_to_angle(VEC2(0, 1)), 3.1415927f / 2);
    EXPECT_EQ(direction_to_angle(VEC2(0, 0)), 0.0f);
}

}   // namespace
