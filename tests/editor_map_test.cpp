// The editor's map model and its files: round trips through the game's reader, checked loads
// that keep the current map, saves that keep the old file, and undo over every kind of edit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/client/image.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/client/ui.h"
#include "game/collision.h"
#include "game/editor/history.h"
#include "game/editor/map_io.h"
#include "game/editor/map_state.h"
#include "game/mapitems.h"
#include "support/scratch_dir.h"

namespace {

// Flattens a map into one byte string so that two maps can be compared with a plain ==.
// map_state_write leaves the image pixels apart in state.pixels, so their contents are appended
// behind the other bytes; without that step, images differing only in their pixels could pass as
// equal. The tests use this form to compare a map with what a file gives back.
std::vector<unsigned char> file_state(const EDITOR_MAP &map) {
    MAP_STATE state;
    map_state_write(&map, MAP_STATE_FILE, &state);
    for (auto &p : state.pixels)
        state.bytes.insert(state.bytes.end(), p->begin(), p->end());
    return state.bytes;
}

// Works as file_state does but asks for MAP_STATE_FULL. The tests use it on one map in memory, to
// show that a refused load or append changed nothing and that undo and redo land on the exact
// earlier state.
std::vector<unsigned char> full_state(const EDITOR_MAP &map) {
    MAP_STATE state;
    map_state_write(&map, MAP_STATE_FULL, &state);
    for (auto &p : state.pixels)
        state.bytes.insert(state.bytes.end(), p->begin(), p->end());
    return state.bytes;
}

// Hands the new layer to the group and returns the pointer only so that the caller can go on
// filling it in; callers do not delete it. The group must already exist.
LAYER_TILES *add_tiles(EDITOR_MAP &map, int group, int w, int h) {
    LAYER_TILES *layer = new LAYER_TILES(w, h);
    map.groups[group]->add_layer(layer);
    return layer;
}

// Adds an image whose pixel bytes all hold the value `alpha`, the colour channels as well as the
// alpha one.
EDITOR_IMAGE *add_image(EDITOR_MAP &map, int w, int h, unsigned char alpha, bool external) {
    EDITOR_IMAGE *img = new EDITOR_IMAGE;
    img->width = w;
    img->height = h;
    img->pixels = std::make_shared<std::vector<unsigned char>>((size_t)w * h * 4, alpha);
    img->external = external;
    // The number is the count before the add, so the first image is "image0" and its name matches
    // its index until an image is removed.
    sys_str_format(img->name, sizeof(img->name), "image%d", map.images.size());
    map.images.add(img);
    return img;
}

// A small map with every kind of content.
void build_sample(EDITOR_MAP &map) {
    // The default map puts the game group at index 0, so the group made next is index 1, which the
    // add_tiles call below relies on.
    map.create_default();
    LAYERGROUP *back = map.new_group();
    back->parallax_x = 50;
    back->use_clipping = 1;
    back->clip_w = 320;
    LAYER_TILES *tiles = add_tiles(map, 1, 8, 4);
    tiles->tiles[3].index = 7;
    tiles->tiles[3].flags = TILEFLAG_FLIP_X;
    // Image and envelope references are plain indices. This one, and those of the quads below,
    // point at entries that are added further down, so they are valid only once the whole function
    // has run.
    tiles->image = 0;
    tiles->flags = LAYERFLAG_DETAIL;
    LAYER_QUADS *quads = new LAYER_QUADS;
    back->add_layer(quads);
    quads->new_quad()->pos_env = 0;
    quads->image = 1;
    add_image(map, 64, 64, 255, false);
    add_image(map, 32, 32, 100, false);
    ENVELOPE *env = map.new_envelope(3);
    env->add_point(0, 0, 0, 0, 0);
    env->add_point(500, 1024, 2048, 0, 0);
    env->points[1].curvetype = 4;
    // Gives the game layer something to lose or save: 192 is the index that the legacy import test
    // expects for a spawn.
    map.game_layer->tiles[0].index = 1;
    map.game_layer->tiles[1].index = 192;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files or the result of
// another.
class EditorMap : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    // Shared by the load, save and append calls of a test. Its error text has to be checked before
    // the next call that is given the same object.
    MAP_IO_RESULT result;
    void SetUp() override {
        // The user directory is the scratch folder, while the data directory is the real one, from
        // which the round trip test reads the standard maps.
        storage_set_user_dir(dir.path.c_str());
        storage_set_data_dir(PINDREL_DATA_DIR);
    }
    std::string path(const char *name) { return dir / name; }
};

// Loads each standard map, saves it to the scratch folder under the same name, and then judges the
// saved copy in three ways: against the original, through the game's own reader, and through the
// map tool.
TEST_F(EditorMap, StandardMapsRoundTripAndPlay) {
    for (const char *name : {"dm1", "dm2", "ctf1", "debug_test", "debug_test2"}) {
        std::string original = std::string(PINDREL_DATA_DIR) + "/maps/" + name + ".map";
        EDITOR_MAP map;
        ASSERT_EQ(editor_map_load(&map, original.c_str(), 1, &result), 0) << name << ": " << result.error;
        std::string saved = path((std::string(name) + ".map").c_str());
        ASSERT_EQ(editor_map_save(&map, saved.c_str(), &result), 0) << name << ": " << result.error;

        // What the file holds, item by item, equals the original: groups, layers, tiles, quads,
        // images and envelopes.
        EDITOR_MAP a, b;
        // Both files are read afresh and with the same third argument, 0, where the first load
        // passed 1, so a difference can only come from what the files hold.
        ASSERT_EQ(editor_map_load(&a, original.c_str(), 0, &result), 0);
        ASSERT_EQ(editor_map_load(&b, saved.c_str(), 0, &result), 0);
        EXPECT_EQ(file_state(a), file_state(b)) << name;

        // The game's reader takes it as a playable map, and the map tool finds no fault.
        DATAFILE *df = datafile_open(saved.c_str());
        ASSERT_NE(df, nullptr) << name;
        // The order matters: collision_build takes no argument and works from the layer index
        // built just before it. The index is reset before the datafile is closed, so that it does
        // not go on referring to a closed file.
        EXPECT_EQ(layer_index_build(df), 0) << name;
        EXPECT_EQ(collision_build(), 0) << name;
        layer_index_reset();
        datafile_close(df);
        // Only the exit status counts, so the output is thrown away. The quotes keep a path with
        // spaces as one argument.
        std::string command =
            std::string(PINDREL_BINARY_DIR) + "/pindrel-map info '" + saved + "' > /dev/null";
        EXPECT_EQ(system(command.c_str()), 0) << name;
    }
}

TEST_F(EditorMap, SampleSavesAndLoadsBackEqual) {
    EDITOR_MAP map;
    build_sample(map);
    std::string file = path("sample.map");
    ASSERT_EQ(editor_map_save(&map, file.c_str(), &result), 0) << result.error;
    EDITOR_MAP loaded;
    ASSERT_EQ(editor_map_load(&loaded, file.c_str(), 0, &result), 0) << result.error;
    // Compares the map that was built in memory with the loaded one, so content lost by the save
    // itself shows up too, which a comparison of two loaded files would miss.
    EXPECT_EQ(file_state(map), file_state(loaded));
    ASSERT_EQ(loaded.groups.size(), 2);
    EXPECT_EQ(loaded.game_group, loaded.groups[0]);
    EXPECT_STREQ(loaded.game_group->name, "Game");
    EXPECT_EQ(loaded.groups[1]->clip_w, 320);
    // The cast holds because build_sample adds the tile layer first and the quad layer second, and
    // the order within a group has to survive the file.
    EXPECT_EQ(((LAYER_QUADS *)loaded.groups[1]->layers[1])->quads[0].pos_env, 0);
    EXPECT_EQ(loaded.envelopes[0]->points[1].curvetype, 4);
    std::string command = std::string(PINDREL_BINARY_DIR) + "/pindrel-map info '" + file + "' > /dev/null";
    EXPECT_EQ(system(command.c_str()), 0);
}

// In memory the group has three layers: game, empty quads and tiles. Two are written, and the
// group's layer_count has to agree with the number of layer items, because a group finds its
// layers by a start and a count.
TEST_F(EditorMap, EmptyQuadLayersAreLeftOutOfTheGroup) {
    EDITOR_MAP map;
    map.create_default();
    map.groups[0]->add_layer(new LAYER_QUADS);
    add_tiles(map, 0, 2, 2);
    std::string file = path("q.map");
    ASSERT_EQ(editor_map_save(&map, file.c_str(), &result), 0) << result.error;
    DATAFILE *df = datafile_open(file.c_str());
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(mapitems_group(df, 0)->layer_count, 2);
    EXPECT_EQ(mapitems_count(df, MAPITEMTYPE_LAYER), 2);
    datafile_close(df);
}

TEST_F(EditorMap, OpaqueFlagsFollowTheImage) {
    EDITOR_MAP map;
    map.create_default();
    // Tiles (1, 0) and (0, 1) of the sheet are fully opaque, the rest is not.
    EDITOR_IMAGE *img = add_image(map, 256, 256, 100, false);
    // The pixels are changed in a copy that then replaces the image's pointer, so the buffer the
    // image was created with stays as it was.
    auto pixels = std::make_shared<std::vector<unsigned char>>(*img->pixels);
    // The 256 x 256 sheet has 16 x 16 cells of 16 pixels. Rows 0 to 15 write columns 16 to 31,
    // which is cell 1; rows 16 to 31 write columns 0 to 15, which is cell 16. The + 3 picks the
    // alpha byte. An alpha of 250 must count as opaque and 100 must not.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 16; x++) {
            (*pixels)[((size_t)y * 256 + (y < 16 ? 16 + x : x)) * 4 + 3] = 250;
        }
    img->pixels = pixels;
    LAYER_TILES *layer = add_tiles(map, 0, 4, 1);
    layer->image = 0;
    // Each tile covers one way the flag can change: it is dropped from cell 0 along with the other
    // high bits, kept on cell 1, added on cell 16, and left off on cell 2.
    const uint8_t index[4] = {0, 1, 16, 2}, flags[4] = {0xff, TILEFLAG_OPAQUE, 3, 0};
    for (int i = 0; i < 4; i++) {
        layer->tiles[i].index = index[i];
        layer->tiles[i].flags = flags[i];
    }
    ASSERT_EQ(editor_map_save(&map, path("o.map").c_str(), &result), 0) << result.error;
    const uint8_t want[4] = {3, TILEFLAG_OPAQUE, 3 | TILEFLAG_OPAQUE, 0};
    // Reads the layer in memory and not the file: saving brings the flags of the map being edited
    // up to date as well.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(layer->tiles[i].flags, want[i]) << i;

    // Tiles of 16 x 32 and images without pixels are never opaque.
    struct {
        int w, h;
        bool pixels;
    } cases[] = {{256, 512, true}, {8, 8, true}, {256, 256, false}};
    for (auto &c : cases) {
        EDITOR_IMAGE probe;
        probe.width = c.w;
        probe.height = c.h;
        if (c.pixels)
            probe.pixels = std::make_shared<std::vector<unsigned char>>((size_t)c.w * c.h * 4, 255);
        probe.analyse_tile_flags();
        int opaque = 0;
        for (unsigned char f : probe.tile_flags)
            opaque += f != 0;
        EXPECT_EQ(opaque, 0) << c.w << "x" << c.h;
    }
}

// The image is marked as embedded but has nothing to embed. The file then has to say external with
// data index -1, since an embedded image has to come with enough pixel data to be loaded.
TEST_F(EditorMap, ImageWithoutPixelsIsSavedByName) {
    EDITOR_MAP map;
    map.create_default();
    EDITOR_IMAGE *img = add_image(map, 64, 64, 255, false);
    img->pixels = nullptr;   // a missing external file toggled to embedded
    ASSERT_EQ(editor_map_save(&map, path("x.map").c_str(), &result), 0) << result.error;
    DATAFILE *df = datafile_open(path("x.map").c_str());
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(mapitems_image(df, 0)->external, 1);
    EXPECT_EQ(mapitems_image(df, 0)->image_data, -1);
    datafile_close(df);
}

TEST_F(EditorMap, RgbImagesBecomeRgba) {
    // A 2 x 1 RGB PNG (the editor itself only writes RGBA).
    std::string file = path("rgb.png");
    // Two pixels of three bytes each. Decoding must widen them to four bytes, with an alpha of 255
    // put in after each triple.
    unsigned char row[6] = {10, 20, 30, 40, 50, 60};
    IMAGE_INFO image = {2, 1, IMG_RGB, row};
    ASSERT_EQ(image_save_png(file.c_str(), &image, nullptr), 0);

    int w = 0, h = 0;
    IMAGE_PIXELS pixels = editor_decode_png(file.c_str(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(*pixels, (std::vector<unsigned char>{10, 20, 30, 255, 40, 50, 60, 255}));
}

// Both slash directions end the folder part, only the last extension is cut ("x.y.png" gives
// "x.y"), and a name that is nothing but an extension is kept whole.
TEST_F(EditorMap, BaseNames) {
    struct {
        const char *path, *want;
    } cases[] = {
        {"mapres/grass_main.png", "grass_main"},
        {"D:\\maps\\x.y.png", "x.y"},
        {"mapres/.png", ".png"},
        {"plain", "plain"},
    };
    for (auto &c : cases) {
        char out[128];
        editor_base_name(c.path, out, sizeof(out));
        EXPECT_STREQ(out, c.want) << c.path;
    }
}

// Removing an image clears references to it and moves higher ones down; appending a map moves the
// incoming references up past what the map already has.
TEST_F(EditorMap, RemovingAndAppendingImagesFixReferences) {
    EDITOR_MAP map;
    map.create_default();
    for (int i = 0; i < 3; i++)
        add_image(map, 16, 16, 255, false);
    int refs[4] = {0, 1, 2, -1};
    for (int r : refs)
        add_tiles(map, 0, 1, 1)->image = r;
    // Of the references 0, 1, 2 and -1, the 1 becomes -1, the 2 becomes 1 because its image moved
    // down, and 0 and -1 stay.
    map.remove_image(1);
    const int after_remove[4] = {0, -1, 1, -1};
    // The + 1 skips the game layer, which is layer 0 of the group.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(((LAYER_TILES *)map.groups[0]->layers[i + 1])->image, after_remove[i]) << i;

    EDITOR_MAP other;
    other.create_default();
    other.new_group();
    add_image(other, 16, 16, 255, false);
    add_image(other, 16, 16, 255, false);
    other.new_envelope(4);
    for (int r : {0, 1, -1})
        add_tiles(other, 1, 1, 1)->image = r;
    LAYER_QUADS *q = new LAYER_QUADS;
    other.groups[1]->add_layer(q);
    q->new_quad()->color_env = 0;
    // Gives the receiving map one envelope, so that the appended reference 0 has to become 1. With
    // no envelope here, a missing shift would go unnoticed.
    map.new_envelope(3);
    std::string file = path("other.map");
    ASSERT_EQ(editor_map_save(&other, file.c_str(), &result), 0) << result.error;
    ASSERT_EQ(editor_map_append(&map, file.c_str(), 0, &result), 0) << result.error;
    ASSERT_EQ(map.groups.size(), 2);   // the other game group is not taken
    ASSERT_EQ(map.images.size(), 4);
    // Two images are left in the map after the removal, so the appended references 0 and 1 become
    // 2 and 3, while -1 still means no image and is not shifted.
    const int shifted[3] = {2, 3, -1};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(((LAYER_TILES *)map.groups[1]->layers[i])->image, shifted[i]) << i;
    EXPECT_EQ(((LAYER_QUADS *)map.groups[1]->layers[3])->quads[0].color_env, 1);
    EXPECT_EQ(map.game_group, map.groups[0]);

    // A file that fails to load appends nothing.
    auto before = full_state(map);
    EXPECT_EQ(editor_map_append(&map, path("missing.map").c_str(), 0, &result), -1);
    EXPECT_NE(std::string(result.error).find("failed to load"), std::string::npos);
    EXPECT_EQ(full_state(map), before);
}

// ---- hostile files ----

struct WRITTEN_ITEM {
    // One item as it goes into the file, with no checks. The size written is four bytes for each
    // field, so a short list gives a truncated item.
    int type, id;
    std::vector<int> fields;
};

// Writes a map file from raw items; `blocks` are data blocks in order.
void write_raw(const std::string &file, const std::vector<WRITTEN_ITEM> &items,
               const std::vector<std::string> &blocks) {
    DATAFILE_WRITER *w = datafile_writer_create(file.c_str());
    // A fatal assertion needs a void function and leaves only this helper, so the calling test
    // goes on after a failure here.
    ASSERT_NE(w, nullptr);
    for (auto &b : blocks)
        datafile_add_data(w, (int)b.size(), b.data());
    for (auto &i : items)
        datafile_add_item(w, i.type, i.id, (int)(i.fields.size() * 4), i.fields.data());
    ASSERT_EQ(datafile_finish(w), 0);
}

// Lists the fields of a tile layer item in file order. `game` marks the game layer, `image` is an
// image index or -1, and `data` is the position of the tile block among the blocks given to
// write_raw.
std::vector<int> tile_layer(int w, int h, int game, int image, int data) {
    return {0, LAYERTYPE_TILES, 0, 2, w, h, game, 255, 255, 255, 255, -1, 0, image, data};
}

// Each case is a small file with one thing wrong in it. The load must fail, name the faulty part,
// and leave a map that already has content exactly as it was.
TEST_F(EditorMap, BadFilesKeepTheCurrentMap) {
    // Room for 4 x 4 tiles of four bytes, 64 bytes in all. The 8 x 8 case would need 256, so the
    // same block serves as one that is too short.
    std::string tiles4(4 * 4 * 4, '\0');
    std::string name = "grass";
    name.push_back(0);
    // Also 64 bytes, where a 64 x 64 RGBA image needs 16384.
    std::string pixels(4 * 4 * 4, '\x7f');
    const WRITTEN_ITEM version = {MAPITEMTYPE_VERSION, 0, {1}};
    // The sixth and seventh fields are the first layer and the number of layers: this group holds
    // just layer 0.
    const WRITTEN_ITEM group = {MAPITEMTYPE_GROUP, 0, {2, 0, 0, 100, 100, 0, 1, 0, 0, 0, 0, 0}};
    // `reason` is text that the error must contain, so a file refused for some other cause fails
    // the test. In the overflow case 65536 x 65536 is 2 to the power of 32, which wraps to 0 in 32
    // bits and would then seem to fit any block. In the legacy entity case the 4 x 4 tile map is
    // sound, at two bytes a tile, so the load gets as far as the entity.
    struct CASE {
        const char *what;
        std::vector<WRITTEN_ITEM> items;
        std::vector<std::string> blocks;
        const char *reason;
    } cases[] = {
        {"version 2",
         {{MAPITEMTYPE_VERSION, 0, {2}}, group, {MAPITEMTYPE_LAYER, 0, tile_layer(4, 4, 1, -1, 0)}},
         {tiles4},
         "version 2"},
        {"no game layer",
         {version, group, {MAPITEMTYPE_LAYER, 0, tile_layer(4, 4, 0, -1, 0)}},
         {tiles4},
         "no game layer"},
        {"short tile block",
         {version, group, {MAPITEMTYPE_LAYER, 0, tile_layer(8, 8, 1, -1, 0)}},
         {tiles4},
         "tile layer 0"},
        {"zero width",
         {version, group, {MAPITEMTYPE_LAYER, 0, tile_layer(0, 4, 1, -1, 0)}},
         {tiles4},
         "tile layer 0"},
        {"overflowing size",
         {version, group, {MAPITEMTYPE_LAYER, 0, tile_layer(65536, 65536, 1, -1, 0)}},
         {tiles4},
         "tile layer 0"},
        {"short layer item",
         {version, group, {MAPITEMTYPE_LAYER, 0, {0, LAYERTYPE_TILES, 0, 2, 4}}},
         {tiles4},
         "tile layer 0"},
        {"quads without data",
         {version,
          group,
          {MAPITEMTYPE_LAYER, 0, tile_layer(4, 4, 1, -1, 0)},
          {MAPITEMTYPE_LAYER, 1, {0, LAYERTYPE_QUADS, 0, 1, 3, 0, -1}},
          {MAPITEMTYPE_GROUP, 1, {2, 0, 0, 100, 100, 1, 1, 0, 0, 0, 0, 0}}},
         {tiles4},
         "quad layer 1"},
        {"embedded image without pixels",
         {version,
          {MAPITEMTYPE_IMAGE, 0, {1, 64, 64, 0, 1, 2}},
          group,
          {MAPITEMTYPE_LAYER, 0, tile_layer(4, 4, 1, -1, 0)}},
         {tiles4, name, pixels},
         "image 0"},
        {"image of negative size",
         {version,
          {MAPITEMTYPE_IMAGE, 0, {1, -4, 4, 0, 1, 2}},
          group,
          {MAPITEMTYPE_LAYER, 0, tile_layer(4, 4, 1, -1, 0)}},
         {tiles4, name, pixels},
         "image 0"},
        {"legacy tile map with short tiles",
         {{32770, 0, {0, 8, 8, 0, 0, 0, 0, 1}}},
         {tiles4},
         "legacy tile map 0"},
        {"legacy entity of one field",
         {{32770, 0, {0, 4, 4, 0, 0, 0, 0, 1}}, {2, 0, {5}}},
         {tiles4},
         "legacy entity"},
    };
    for (auto &c : cases) {
        std::string file = path("bad.map");
        write_raw(file, c.items, c.blocks);
        EDITOR_MAP map;
        // The map is filled before the load, as an empty one could not show that content was lost.
        build_sample(map);
        auto before = full_state(map);
        EXPECT_EQ(editor_map_load(&map, file.c_str(), 0, &result), -1) << c.what;
        EXPECT_NE(std::string(result.error).find("failed to load"), std::string::npos)
            << c.what << ": " << result.error;
        EXPECT_NE(std::string(result.error).find(c.reason), std::string::npos)
            << c.what << ": " << result.error;
        EXPECT_EQ(full_state(map), before) << c.what;
    }

    // Not a map at all, and no file.
    scratch_write(path("junk.map"), "DATA and then nothing of use");
    for (const char *name : {"junk.map", "missing.map"}) {
        EDITOR_MAP map;
        build_sample(map);
        auto before = full_state(map);
        EXPECT_EQ(editor_map_load(&map, path(name).c_str(), 0, &result), -1) << name;
        EXPECT_EQ(full_state(map), before) << name;
    }
}

// An index outside its list does not make the file bad: it reads as -1, and the rest of the map
// still loads.
TEST_F(EditorMap, OutOfRangeReferencesReadAsNone) {
    std::string tiles4(4 * 4 * 4, '\0');
    std::string name = "../../secret";
    name.push_back(0);
    // One quad as raw ints. The file holds a single envelope, so the 7 is past the end of the list
    // and the -5 is below it without being the usual -1.
    std::vector<int> quad(38, 0);
    quad[34] = 7;    // position envelope
    quad[36] = -5;   // colour envelope
    std::string quad_block((const char *)quad.data(), quad.size() * 4);
    write_raw(path("refs.map"),
              {{MAPITEMTYPE_VERSION, 0, {1}},
               {MAPITEMTYPE_IMAGE, 0, {1, 64, 64, 1, 1, -1}},
               {MAPITEMTYPE_GROUP, 0, {2, 0, 0, 100, 100, 0, 3, 0, 0, 0, 0, 0}},
               {MAPITEMTYPE_LAYER, 0, tile_layer(4, 4, 1, -1, 0)},
               {MAPITEMTYPE_LAYER, 1, tile_layer(4, 4, 0, 9, 0)},
               {MAPITEMTYPE_LAYER, 2, {0, LAYERTYPE_QUADS, 0, 1, 1, 2, 5}},
               {MAPITEMTYPE_ENVELOPE, 0, {1, 9, 0, 0, -1}}},
              {tiles4, name, quad_block});
    EDITOR_MAP map;
    ASSERT_EQ(editor_map_load(&map, path("refs.map").c_str(), 1, &result), 0) << result.error;
    // The layers ask for images 9 and 5, but the file has just image 0.
    EXPECT_EQ(((LAYER_TILES *)map.groups[0]->layers[1])->image, -1);
    LAYER_QUADS *q = (LAYER_QUADS *)map.groups[0]->layers[2];
    EXPECT_EQ(q->image, -1);
    EXPECT_EQ(q->quads[0].pos_env, -1);
    EXPECT_EQ(q->quads[0].color_env, -1);
    // The envelope item claims 9 channels, and the count is held to 4.
    EXPECT_EQ(map.envelopes[0]->channel_count(), 4);
    // The unsafe name is kept but never looked up: the image stays empty and external.
    EXPECT_STREQ(map.images[0]->name, "../../secret");
    EXPECT_EQ(map.images[0]->pixels, nullptr);
    EXPECT_TRUE(map.images[0]->external);
}

TEST_F(EditorMap, LegacyImport) {
    // Legacy tiles take two bytes each, against four in the current format, so byte 2 is the first
    // byte of the second tile.
    std::string main_tiles(10 * 4 * 2, '\0');
    main_tiles[2] = 1;   // tile (1, 0): index 1
    write_raw(path("legacy.map"),
              {{32770, 0, {0, 10, 4, 0, 0, 0, 0, 1}},
               {1, 0, {64, 64}},
               {2, 0, {100, 40, 0x10002}},
               {2, 1, {-40, 40, 0x10002}},
               {2, 2, {100, 40, 12345}}},
              {main_tiles});
    EDITOR_MAP map;
    ASSERT_EQ(editor_map_load(&map, path("legacy.map").c_str(), 0, &result), 0) << result.error;
    ASSERT_NE(map.game_layer, nullptr);
    EXPECT_EQ(map.game_layer->width, 10);
    EXPECT_EQ(map.game_layer->height, 4);
    // Entity positions are in pixels and a tile is 32 wide, so (100, 40) falls in column 3 of row
    // 1, which is tile 13. The third entity has the same position but the type 12345; it must be
    // ignored, or it could replace the shotgun. The second lies left of the map and must not make
    // the load fail.
    EXPECT_EQ(map.game_layer->tiles[1 * 10 + 3].index, 199);   // the shotgun at (100, 40)
    EXPECT_EQ(map.game_layer->tiles[2 * 10 + 2].index, 192);   // the spawn at (64, 64)
    ASSERT_EQ(map.groups[0]->layers.size(), 2);
    // The game layer comes first in the group, and the imported main tiles follow as a layer of
    // their own.
    EXPECT_EQ(map.groups[0]->layers[0], map.game_layer);
    EXPECT_EQ(((LAYER_TILES *)map.groups[0]->layers[1])->tiles[1].index, 1);

    // Without a main tile map the game layer keeps its default size.
    write_raw(path("legacy2.map"), {{1, 0, {64, 64}}}, {});
    EDITOR_MAP other;
    ASSERT_EQ(editor_map_load(&other, path("legacy2.map").c_str(), 0, &result), 0) << result.error;
    EXPECT_EQ(other.game_layer->width, 50);
    // With the default width of 50, the spawn at column 2 of row 2 is tile 102.
    EXPECT_EQ(other.game_layer->tiles[2 * 50 + 2].index, 192);
}

TEST_F(EditorMap, GroupVersions) {
    std::string tiles4(4 * 4 * 4, '\0');
    write_raw(path("groups.map"),
              {{MAPITEMTYPE_VERSION, 0, {1}},
               {MAPITEMTYPE_GROUP, 0, {1, 5, 6, 100, 100, 0, 1}},
               {MAPITEMTYPE_GROUP, 1, {3, 0, 0, 100, 100, 1, 1, 0, 0, 0, 0, 0}},
               {MAPITEMTYPE_LAYER, 0, tile_layer(4, 4, 1, -1, 0)},
               {MAPITEMTYPE_LAYER, 1, tile_layer(4, 4, 0, -1, 0)}},
              {tiles4});
    EDITOR_MAP map;
    ASSERT_EQ(editor_map_load(&map, path("groups.map").c_str(), 0, &result), 0) << result.error;
    ASSERT_EQ(map.groups.size(), 1);   // version 3 is skipped with its layer
    EXPECT_EQ(map.groups[0]->offset_x, 5);
    // A version 1 group item stops after the layer count and has no clipping fields, so clipping
    // has to read as off and not from beyond the item.
    EXPECT_EQ(map.groups[0]->use_clipping, 0);
    EXPECT_EQ(map.groups[0]->layers.size(), 1);
}

// ---- saving safely ----

TEST_F(EditorMap, FailedSavesKeepTheOldFile) {
    // The file on disk comes from old_map and the failing saves from a different map, so a save
    // that did reach the target would change its bytes.
    EDITOR_MAP old_map;
    build_sample(old_map);
    EDITOR_MAP map;
    map.create_default();
    std::string target = path("keep.map");
    struct CASE {
        const char *what;
        // Runs after the good save of its round, because the obstacle it sets up would stop that
        // save too.
        std::function<std::string()> prepare;   // returns the path to save to
    } cases[] = {
        {"a full disk",
         [&] {
             // The writer's temporary file leads to a device that takes no bytes.
             EXPECT_EQ(symlink("/dev/full", (target + ".new.tmp").c_str()), 0);
             return target;
         }},
        {"a folder that cannot be written",
         [&] {
             // A directory where the temporary file must go: it cannot be created.
             EXPECT_EQ(mkdir((target + ".new.tmp").c_str(), 0700), 0);
             return target;
         }},
        {"a path too long for the writer", [&] { return dir.path + "/" + std::string(1100, 'x') + ".map"; }},
        {"a target that is a directory",
         [&] {
             EXPECT_EQ(mkdir(path("folder.map").c_str(), 0700), 0);
             return path("folder.map");
         }},
    };
    // Each round writes a good file, sets up one obstacle, and expects the save to report failure
    // while the target keeps its bytes and still loads. The target is checked even when the
    // failing save was aimed at another path.
    for (auto &c : cases) {
        ASSERT_EQ(editor_map_save(&old_map, target.c_str(), &result), 0) << result.error;
        std::string before = scratch_read(target);
        std::string where = c.prepare();
        EXPECT_EQ(editor_map_save(&map, where.c_str(), &result), -1) << c.what;
        EXPECT_NE(std::string(result.error).find("failed to save"), std::string::npos)
            << c.what << ": " << result.error;
        EXPECT_EQ(scratch_read(target), before) << c.what;
        EDITOR_MAP check;
        EXPECT_EQ(editor_map_load(&check, target.c_str(), 0, &result), 0) << c.what;
        EXPECT_EQ(file_state(check), file_state(old_map)) << c.what;
        // Clears the leftovers so that the next round's good save can create its temporary file.
        // For the symbolic link, rm takes away the link and not the device it leads to.
        EXPECT_EQ(system(("rm -rf '" + target + ".new' '" + target + ".new.tmp'").c_str()), 0);
    }
    // Root is not held back by permission bits, so the save would succeed there and the check
    // would mean nothing.
    if (geteuid() != 0) {
        // A read-only folder, where permissions hold.
        ASSERT_EQ(chmod(dir.path.c_str(), 0500), 0);
        std::string before = scratch_read(target);
        EXPECT_EQ(editor_map_save(&map, target.c_str(), &result), -1);
        EXPECT_EQ(scratch_read(target), before);
        // Gives write permission back, without which the files in the folder could not be deleted.
        // The checks above use EXPECT and not ASSERT, so this line is reached even when one of
        // them fails.
        chmod(dir.path.c_str(), 0700);
    }
}

// ---- undo ----

struct EDIT {
    // Label for failure messages; `apply` makes one change that has to alter the map's full state,
    // as the commit after it must report 1.
    const char *what;
    std::function<void(EDITOR_MAP &)> apply;
};

// Applies a chain of edits with a commit and a snapshot after each, then walks all the way back
// and forward again, comparing the map with the snapshots.
TEST_F(EditorMap, UndoAndRedoEveryKindOfEdit) {
    EDITOR_MAP map;
    build_sample(map);
    EDITOR_HISTORY history;
    history_reset(&history, &map);
    // The layer is looked up by index on each call, since edits can move or replace the objects
    // and a stored pointer could go stale.
    auto tiles = [](EDITOR_MAP &m) { return (LAYER_TILES *)m.groups[1]->layers[0]; };
    auto quads = [](EDITOR_MAP &m) { return (LAYER_QUADS *)m.groups[1]->layers[1]; };
    // The area for the grab in "place quads". It has to take in the sample quad, because that edit
    // goes on to use the brush's first layer.
    UI_RECT all = {0, 0, 256, 128};
    // The order is part of the test. "delete group" removes the group that "add group" made at
    // index 2, and "envelope name" needs the envelope added before it. "layer order" moves the
    // tile layer from 0 to 2, so edits that use `tiles` or `quads` must stay above it.
    EDIT edits[] = {
        {"paint",
         [&](EDITOR_MAP &m) {
             LAYER_TILES brush(2, 2);
             brush.tiles[0].index = 5;
             tiles(m)->brush_draw(&brush, 32, 0);
         }},
        {"fill",
         [&](EDITOR_MAP &m) {
             for (int i = 0; i < tiles(m)->tiles.size(); i++)
                 tiles(m)->tiles[i].index = 9;
         }},
        {"flip x", [&](EDITOR_MAP &m) { tiles(m)->brush_flip_x(); }},
        {"flip y", [&](EDITOR_MAP &m) { tiles(m)->brush_flip_y(); }},
        {"resize", [&](EDITOR_MAP &m) { tiles(m)->tiles_resize(12, 3); }},
        {"rotate quads", [&](EDITOR_MAP &m) { quads(m)->brush_rotate(1.0f); }},
        {"move quad", [&](EDITOR_MAP &m) { quads(m)->quads[0].points[4].x += 4096; }},
        {"quad colour", [&](EDITOR_MAP &m) { quads(m)->quads[0].colors[2].g = 7; }},
        {"place quads",
         [&](EDITOR_MAP &m) {
             LAYERGROUP brush;
             quads(m)->brush_grab(&brush, all);
             quads(m)->brush_place(brush.layers[0], 100, 100);
         }},
        {"group property", [&](EDITOR_MAP &m) { m.groups[1]->parallax_y = 20; }},
        {"add group", [&](EDITOR_MAP &m) { m.new_group(); }},
        {"delete group", [&](EDITOR_MAP &m) { m.delete_group(2); }},
        {"add layer", [&](EDITOR_MAP &m) { m.groups[1]->add_layer(new LAYER_QUADS); }},
        {"layer order", [&](EDITOR_MAP &m) { m.groups[1]->swap_layers(0, 2); }},
        {"layer detail", [&](EDITOR_MAP &m) { m.groups[1]->layers[0]->flags ^= LAYERFLAG_DETAIL; }},
        {"delete layer", [&](EDITOR_MAP &m) { m.groups[1]->delete_layer(0); }},
        {"add image", [&](EDITOR_MAP &m) { add_image(m, 16, 16, 1, true); }},
        {"toggle image", [&](EDITOR_MAP &m) { m.images[0]->external = !m.images[0]->external; }},
        {"replace image",
         [&](EDITOR_MAP &m) {
             m.images[1]->pixels = std::make_shared<std::vector<unsigned char>>(32 * 32 * 4, 3);
         }},
        {"remove image", [&](EDITOR_MAP &m) { m.remove_image(0); }},
        {"add envelope", [&](EDITOR_MAP &m) { m.new_envelope(4)->add_point(0, 1, 1, 1, 1); }},
        {"move point", [&](EDITOR_MAP &m) { m.envelopes[0]->points[1].values[0] = -2000; }},
        {"curve type", [&](EDITOR_MAP &m) { m.envelopes[0]->points[0].curvetype = 2; }},
        {"envelope name", [&](EDITOR_MAP &m) { sys_str_copy(m.envelopes[1]->name, "sun", 32); }},
        {"game layer", [&](EDITOR_MAP &m) { m.game_layer->tiles[5].index = 3; }},
    };
    // Entry 0 is the starting map and entry i + 1 is the map after edits[i], so there is one more
    // state than there are edits.
    std::vector<std::vector<unsigned char>> states = {full_state(map)};
    for (auto &e : edits) {
        e.apply(map);
        EXPECT_EQ(history_commit(&history, &map), 1) << e.what;
        EXPECT_EQ(history_commit(&history, &map), 0) << e.what << ": a commit without change adds no step";
        states.push_back(full_state(map));
        EXPECT_TRUE(history_modified(&history));
    }
    // Starts at the last edit: undoing edits[i] must bring back states[i], the snapshot taken
    // before it was applied.
    for (int i = (int)states.size() - 2; i >= 0; i--) {
        ASSERT_EQ(history_undo(&history, &map), 0) << edits[i].what;
        EXPECT_EQ(full_state(map), states[i]) << "undo " << edits[i].what;
        // The snapshots compare bytes, so the map's direct pointers to its game layer and game
        // group are checked separately after each undo.
        ASSERT_NE(map.game_layer, nullptr);
        EXPECT_EQ(map.game_group, map.groups[0]);
    }
    EXPECT_EQ(history_undo(&history, &map), -1);
    // Back at the state that history_reset recorded, the map counts as unmodified even though
    // steps can still be redone.
    EXPECT_FALSE(history_modified(&history));
    for (size_t i = 1; i < states.size(); i++) {
        ASSERT_EQ(history_redo(&history, &map), 0);
        EXPECT_EQ(full_state(map), states[i]) << "redo " << edits[i - 1].what;
    }
    EXPECT_EQ(history_redo(&history, &map), -1);
    // A new change after an undo drops what could have been redone.
    history_undo(&history, &map);
    map.groups[0]->offset_x = 77;
    history_commit(&history, &map);
    EXPECT_EQ(history_redo(&history, &map), -1);
}

TEST_F(EditorMap, HistoryKeepsManySteps) {
    EDITOR_MAP map;
    map.create_default();
    EDITOR_HISTORY history;
    history_reset(&history, &map);
    const int steps = 250;
    for (int i = 1; i <= steps; i++) {
        // With 250 steps the tiles 1 to 250 each get their own non-zero index, so each commit has
        // a change to record.
        map.game_layer->tiles[i % 2500].index = (uint8_t)i;
        // Stays 0 for the present number of steps. It starts to matter at step 256, where the low
        // byte above wraps to 0 and this one becomes 1, so that step would still be a change.
        map.game_layer->tiles[2000].index = (uint8_t)(i >> 8);
        ASSERT_EQ(history_commit(&history, &map), 1) << i;
    }
    // As many undos as commits must succeed, which fails if the history drops its oldest steps.
    for (int i = 0; i < steps; i++)
        ASSERT_EQ(history_undo(&history, &map), 0) << i;
    // Covers the whole default game layer, 50 x 50 tiles, which starts out empty.
    for (int i = 0; i < 2500; i++)
        ASSERT_EQ(map.game_layer->tiles[i].index, 0) << i;
    history_mark_saved(&history, &map);
    EXPECT_FALSE(history_modified(&history));
}

// One layer goes through all the cases in turn, so a refused size must leave both its dimensions
// and its tiles alone for the later ones to work.
TEST_F(EditorMap, ResizeRefusesWhatAFileCannotHold) {
    LAYER_TILES layer(4, 4);
    layer.tiles[5].index = 3;
    // The first pair overflows 32-bit arithmetic when multiplied. 5000 x 5000 is 25 million tiles
    // and is refused, while 4096 x 4096, about 16.8 million, is accepted.
    struct {
        int w, h, status;
    } cases[] = {{1000000000, 1000000000, -1}, {0, 5, -1}, {5000, 5000, -1}, {4096, 4096, 0}, {2, 2, 0}};
    for (auto &c : cases)
        EXPECT_EQ(layer.tiles_resize(c.w, c.h), c.status) << c.w << "x" << c.h;
    EXPECT_EQ(layer.width, 2);
    // Position (1, 1) is tile 5 at width 4 and tile 3 at width 2, so a resize has to move rows and
    // not just cut the array short.
    EXPECT_EQ(layer.tiles[3].index, 3);   // (1, 1) survives every resize
}

}   // namespace
