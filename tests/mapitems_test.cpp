/*
 * Each test writes records into a map file, reopens it and reads them back through the mapitems
 * functions, checking that ranges and sizes the file does not bear out are cut or refused. Blocks
 * are added first because the index data() returns goes into the records that refer to them.
 * Everything has to be added before open(), which finishes the writer and switches the test over
 * to the reader in df. The last test covers the number helpers and needs no file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/datafile.h"
#include "game/mapitems.h"
#include "testkit/map_writer.h"

// Builds a small map file with the writer and opens it; items are added by each test.
class MapItems : public ::testing::Test {
protected:
    DATAFILE_WRITER *writer = nullptr;
    DATAFILE *df = nullptr;
    std::string file;

    void SetUp() override {
        sys_make_dir(PINDREL_BINARY_DIR "/test_output");
        // The running test's name goes into the path, so tests of this fixture do not overwrite
        // each other's maps.
        file = std::string(PINDREL_BINARY_DIR "/test_output/mapitems_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".map";
        writer = datafile_writer_create(file.c_str());
        ASSERT_NE(writer, nullptr);
    }
    void TearDown() override { datafile_close(df); }
    // The size defaults to the whole record. A smaller one stores only its leading bytes, which is
    // how the tests make items that end too early.
    template <class T> int item(int type, int id, const T &record, int size = sizeof(T)) {
        return datafile_add_item(writer, type, id, size, &record);
    }
    int data(const void *bytes, int size) { return datafile_add_data(writer, size, bytes); }
    // Ends the writing half of a test: the writer is finished and its pointer cleared, so item()
    // and data() have nothing to write to afterwards.
    void open() {
        ASSERT_EQ(datafile_finish(writer), 0);
        writer = nullptr;
        df = datafile_open(file.c_str());
        ASSERT_NE(df, nullptr);
    }
    static MAPITEM_LAYER_TILEMAP tile_layer(int w, int h, int flags, int tiles) {
        return test_tile_layer(w, h, flags, tiles);
    }
};

TEST_F(MapItems, GroupsOwnTheirLayerRange) {
    std::vector<TILE> tiles(6);
    // Six tiles of 4 bytes are 24 bytes, just enough for a 3x2 layer. All six layers share this
    // one block.
    int block = data(tiles.data(), 24);
    for (int i = 0; i < 6; i++)
        item(MAPITEMTYPE_LAYER, i, tile_layer(3, 2, i == 4 ? TILESLAYERFLAG_GAME : 0, block));
    // Starts at layer 3 and takes 2, so it owns layers 3 and 4. Layer 4 carries the game flag,
    // which is why it is looked up as first + 1 below.
    MAPITEM_GROUP g = {2, 0, 0, 100, 100, 3, 2};
    item(MAPITEMTYPE_GROUP, 0, g);
    // 5 + 2147483647 does not fit an int, so the end of the range cannot be found by plain
    // addition. Only layer 5 is left from that start.
    MAPITEM_GROUP lying = {2, 0, 0, 100, 100, 5, 2147483647};
    item(MAPITEMTYPE_GROUP, 1, lying);
    // A negative start gives an empty group; it is not moved up to layer 0 to keep the part that
    // would exist.
    MAPITEM_GROUP outside = {2, 0, 0, 100, 100, -1, 3};
    item(MAPITEMTYPE_GROUP, 2, outside);
    open();

    int first, count;
    mapitems_group_layers(df, mapitems_group(df, 0), &first, &count);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(count, 2);
    const MAPITEM_LAYER_TILEMAP *game = mapitems_tile_layer(df, first + 1);
    ASSERT_NE(game, nullptr);
    EXPECT_TRUE(game->flags & TILESLAYERFLAG_GAME);
    EXPECT_NE(mapitems_tiles(df, game), nullptr) << "the game layer's tiles read like any other";
    EXPECT_EQ(mapitems_quad_layer(df, first), nullptr) << "a tile layer is no quad layer";

    mapitems_group_layers(df, mapitems_group(df, 1), &first, &count);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(count, 1) << "cut to the layers that exist";
    mapitems_group_layers(df, mapitems_group(df, 2), &first, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mapitems_group(df, 3), nullptr);
    EXPECT_EQ(mapitems_layer(df, 6), nullptr);
    EXPECT_EQ(mapitems_count(df, MAPITEMTYPE_LAYER), 6);
}

// A record is handed out only when the stored item is long enough for it, so a reader never
// touches fields beyond the item's end.
TEST_F(MapItems, ShortItemsAreNotRecords) {
    MAPITEM_LAYER_TILEMAP t = tile_layer(1, 1, 0, 0);
    item(MAPITEMTYPE_LAYER, 0, t, 56);   // one int short
    MAPITEM_LAYER_QUADS q = {{0, LAYERTYPE_QUADS, 0}, 1, 0, 0, -1};
    item(MAPITEMTYPE_LAYER, 1, q, 24);
    MAPITEM_IMAGE image = {1, 1, 1, 1, 0, -1};
    item(MAPITEMTYPE_IMAGE, 0, image, 20);
    MAPITEM_GROUP g = {2, 0, 0, 100, 100, 0, 2};
    item(MAPITEMTYPE_GROUP, 0, g, 28);   // a version 2 group without its clip fields
    g.version = 1;
    item(MAPITEMTYPE_GROUP, 1, g, 28);   // fine for version 1
    open();
    // The short item still holds the common layer header, so it reads as a layer although it is
    // refused as a tile layer.
    EXPECT_NE(mapitems_layer(df, 0), nullptr);
    EXPECT_EQ(mapitems_tile_layer(df, 0), nullptr);
    EXPECT_EQ(mapitems_quad_layer(df, 1), nullptr);
    EXPECT_EQ(mapitems_image(df, 0), nullptr);
    EXPECT_EQ(mapitems_group(df, 0), nullptr);
    // The same 28 bytes were refused for group 0: the version field decides how long a group has
    // to be.
    EXPECT_NE(mapitems_group(df, 1), nullptr);
    EXPECT_EQ(mapitems_version(df), nullptr);
}

TEST_F(MapItems, TileBlocksMustHoldTheLayer) {
    std::vector<TILE> tiles(12);
    int block = data(tiles.data(), 12 * 4);
    // The block holds 12 tiles, so 4x3 just fits, 3x3 leaves some over and 5x3 would need 15. -4
    // times -3 is 12 as well, so signs must be checked apart from the product. 65536 times 65536
    // is 2^32, which would be 0 in 32 bits.
    struct {
        int w, h;
        bool ok;
    } cases[] = {{4, 3, true},
                 {3, 3, true},
                 {5, 3, false},
                 {0, 3, false},
                 {-4, -3, false},
                 {65536, 65536, false},
                 // The byte count of these does not fit 64 bits once multiplied by the tile size.
                 {2147483647, 2147483647, false},
                 {1 << 30, 1 << 30, false}};
    const int n = (int)(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < n; i++)
        item(MAPITEMTYPE_LAYER, i, tile_layer(cases[i].w, cases[i].h, 0, block));
    item(MAPITEMTYPE_LAYER, n, tile_layer(1, 1, 0, 99));   // no such block
    open();
    for (int i = 0; i < n; i++)
        EXPECT_EQ(mapitems_tiles(df, mapitems_tile_layer(df, i)) != nullptr, cases[i].ok)
            << cases[i].w << "x" << cases[i].h;
    EXPECT_EQ(mapitems_tiles(df, mapitems_tile_layer(df, n)), nullptr);
}

TEST_F(MapItems, QuadCountsAreCutToTheirBlock) {
    QUAD quads[2] = {};
    // Marks the second quad, so that reading q[1] later shows the array is stepped through at the
    // right record size.
    quads[1].pos_env = 7;
    int block = data(quads, sizeof(quads));
    // A layer's claim is only an upper limit: 3 claimed over a block of two gives 2, and -1 gives
    // 0. With 152 bytes a quad, 1 << 30 of them is a multiple of 2^32 bytes, which would come out
    // as 0 in 32 bits.
    struct {
        int claimed, expect;
    } cases[] = {{2, 2}, {1, 1}, {3, 2}, {1 << 30, 2}, {0, 0}, {-1, 0}};
    for (int i = 0; i < 6; i++) {
        MAPITEM_LAYER_QUADS q = {{0, LAYERTYPE_QUADS, 0}, 1, cases[i].claimed, block, -1};
        item(MAPITEMTYPE_LAYER, i, q);
    }
    open();
    EXPECT_EQ(datafile_get_data_size(df, block), 304) << "two quads are 304 bytes";
    for (int i = 0; i < 6; i++) {
        // Starts at a value no case expects, so a call that left the count unset would fail. The
        // pointer must be null exactly when the count is 0.
        int num = -1;
        QUAD *q = mapitems_quads(df, mapitems_quad_layer(df, i), &num);
        EXPECT_EQ(num, cases[i].expect) << cases[i].claimed;
        EXPECT_EQ(q != nullptr, cases[i].expect > 0);
        if (num == 2) {
            EXPECT_EQ(q[1].pos_env, 7);
        }
    }
}

TEST_F(MapItems, EnvelopePointRangesAndChannels) {
    ENVPOINT points[10] = {};
    // The time tells which point was returned: 500 can only be point 5.
    for (int i = 0; i < 10; i++)
        points[i].time = i * 100;
    // All points lie in one item, and each envelope names its share by start and count.
    datafile_add_item(writer, MAPITEMTYPE_ENVPOINTS, 0, sizeof(points), points);
    // Start 8 with 5 points would end at 13, so only points 8 and 9 remain. An expected time of -1
    // stands for no points and is not compared. Channels are held between 0 and 4 whether or not
    // the point range is usable.
    struct {
        int channels, start, num;
        int expect_first_time, expect_num, expect_channels;
    } cases[] = {
        {3, 5, 3, 500, 3, 3},    {4, 8, 5, 800, 2, 4},                    // cut at the end
        {1000, 0, 10, 0, 10, 4},                                          // channels clamped
        {-2, 10, 1, -1, 0, 0},                                            // starts past the end
        {4, -3, 5, -1, 0, 4},    {4, 2147483647, 2147483647, -1, 0, 4},   // no overflow
        {4, 0, -1, -1, 0, 4},
    };
    int n = 0;
    for (auto &c : cases) {
        MAPITEM_ENVELOPE e = {1, c.channels, c.start, c.num, -1};
        item(MAPITEMTYPE_ENVELOPE, n++, e);
    }
    open();
    int total;
    ASSERT_NE(mapitems_envpoints(df, &total), nullptr);
    EXPECT_EQ(total, 10);
    n = 0;
    for (auto &c : cases) {
        const MAPITEM_ENVELOPE *e = mapitems_envelope(df, n++);
        ASSERT_NE(e, nullptr);
        int num = -1;
        const ENVPOINT *p = mapitems_envelope_points(df, e, &num);
        EXPECT_EQ(num, c.expect_num) << c.start << "+" << c.num;
        if (c.expect_num) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[0].time, c.expect_first_time);
        }
        EXPECT_EQ(mapitems_envelope_channels(e), c.expect_channels);
    }
}

TEST_F(MapItems, ImagesPixelsAndNames) {
    // 4x2 pixels of 4 bytes are 32 bytes. The 4x3 image below would need 48.
    std::vector<unsigned char> pixels(4 * 2 * 4, 200);
    int pix = data(pixels.data(), (int)pixels.size());
    // The 11 bytes include the closing zero of the ten-letter name.
    int name = data("grass_main", 11);
    std::string unterminated(300, 'n');
    int bad_name = data(unterminated.data(), (int)unterminated.size());
    MAPITEM_IMAGE images[] = {
        {1, 4, 2, 0, name, pix},           // embedded, fits
        {1, 4, 3, 0, name, pix},           // block too short
        {1, 65536, 65536, 0, name, pix},   // product overflows 32 bits
        {1, 4, 2, 1, bad_name, -1},        // external, name without its zero
        {1, -4, 2, 0, 77, pix},
    };
    for (int i = 0; i < 5; i++)
        item(MAPITEMTYPE_IMAGE, i, images[i]);
    open();
    EXPECT_NE(mapitems_image_pixels(df, mapitems_image(df, 0)), nullptr);
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(mapitems_image_pixels(df, mapitems_image(df, i)), nullptr) << i;

    // Larger than the name limit, so the length checked for the unterminated name comes from
    // MAPITEMS_MAX_NAME and not from the buffer's end.
    char text[MAPITEMS_MAX_NAME + 10];
    EXPECT_EQ(mapitems_image_name(df, mapitems_image(df, 0), text, sizeof(text)), 0);
    EXPECT_STREQ(text, "grass_main");
    EXPECT_EQ(mapitems_image_name(df, mapitems_image(df, 3), text, sizeof(text)), 0);
    EXPECT_EQ(strlen(text), (size_t)MAPITEMS_MAX_NAME - 1) << "bounded and terminated";
    char small[5];
    mapitems_image_name(df, mapitems_image(df, 0), small, sizeof(small));
    EXPECT_STREQ(small, "gras");
    // Block 77 does not exist. The failed call also empties the text, which still held the
    // previous name.
    EXPECT_EQ(mapitems_image_name(df, mapitems_image(df, 4), text, sizeof(text)), -1);
    EXPECT_STREQ(text, "");
}

TEST(MapFixed, ConversionTruncatesAndSaturates) {
    // One unit is 1024 steps, so 1.5 becomes 1536. 0.0009 is about 0.92 steps and goes to 0 from
    // either side, not down to -1. 2097151 is the last whole number that fits, as 2097152 times
    // 1024 is 2^31. C++ leaves converting a float beyond int's range undefined, hence the large,
    // infinite and NaN inputs.
    struct {
        float in;
        int out;
    } cases[] = {
        {1.5f, 1536},
        {-1.5f, -1536},
        {0.0009f, 0},
        {-0.0009f, 0},
        {1e10f, 2147483647},
        {-1e10f, (int)0x80000000u},
        {INFINITY, 2147483647},
        {NAN, 0},
        {2097151.0f, 2147482624},
    };
    for (auto &c : cases)
        EXPECT_EQ(fixed_from_float(c.in), c.out) << c.in;
    EXPECT_FLOAT_EQ(fixed_to_float(-512), -0.5f);
    // Each index outside 0 to 2 becomes -1, so callers have one value to test for.
    EXPECT_EQ(mapitems_checked_index(-1, 3), -1);
    EXPECT_EQ(mapitems_checked_index(-3, 3), -1);
    EXPECT_EQ(mapitems_checked_index(3, 3), -1);
    EXPECT_EQ(mapitems_checked_index(2, 3), 2);
}
