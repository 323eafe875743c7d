// Skins as players share them: any PNG format and size, black and transparent bodies, odd file
// names; the colour conversion; and the looks of client slots with custom and team colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "support/media.h"
#include "support/scratch_dir.h"

namespace {

// A w × h image (3 or 4 bytes a pixel) with the body area one colour and the rest another.
std::vector<unsigned char> skin_pixels(int w, int h, int bpp, const unsigned char body[4],
                                       const unsigned char rest[4]) {
    // The first factor is widened so that the whole product is computed in size_t, not int.
    std::vector<unsigned char> p((size_t)w * h * bpp);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The body is the top left 96 × 96 block, so a 96 × 96 image holds no pixel of the
            // rest colour.
            const unsigned char *c = x < 96 && y < 96 ? body : rest;
            for (int k = 0; k < bpp; k++)
                p[((size_t)y * w + x) * bpp + k] = c[k];
        }
    return p;
}

// Each row passes one image to skin_make_tint and checks the result code and, for an accepted
// image, the tone and pixels of the tint. The orange body averages (240 + 120 + 30) / 3 = 130 and
// must come out as 192. The transparent row expects 90 * 63 / 255 + 192 = 22 + 192 = 214 in
// integer division.
TEST(SkinTint, RelevelsTheBodyAndSurvivesBlackTransparentAndOddImages) {
    const unsigned char orange[4] = {240, 120, 30, 255}, white[4] = {255, 255, 255, 255};
    const unsigned char black[4] = {0, 0, 0, 255}, clear[4] = {90, 90, 90, 0};
    struct CASE {
        const char *what;
        int w, h, format;
        const unsigned char *body, *rest;
        int result;
        int body_grey;   // of the first pixel after re-levelling, -1 unchecked
    } cases[] = {
        {"rgba", 256, 128, IMG_RGBA, orange, white, 0, 192},
        // Three bytes a pixel: read with its own stride, alpha counts as opaque.
        {"rgb", 256, 128, IMG_RGB, orange, white, 0, 192},
        // A black body: the dominant grey is 0; nothing divides by it.
        {"black body", 256, 128, IMG_RGBA, black, white, 0, 0},
        // No pixel above alpha 128: an empty histogram (weight 0) and no tone to normalise; grey 90
        // is above the weight, so it takes the upper formula.
        {"transparent", 256, 128, IMG_RGBA, clear, clear, 0, 90 * 63 / 255 + 192},
        {"exactly 96", 96, 96, IMG_RGBA, orange, white, 0, 192},
        {"too small", 32, 32, IMG_RGBA, orange, white, -1, -1},
        {"too narrow", 95, 128, IMG_RGBA, orange, white, -1, -1},
        {"too large", 4096, 96, IMG_RGBA, orange, white, -1, -1},
        {"alpha only", 256, 128, IMG_ALPHA, orange, white, -1, -1},
    };
    for (const CASE &c : cases) {
        int bpp = c.format == IMG_RGB ? 3 : 4;
        std::vector<unsigned char> pixels = skin_pixels(c.w, c.h, bpp, c.body, c.rest);
        IMAGE_INFO image = {c.w, c.h, c.format, pixels.data()};
        // The tint takes four bytes a pixel even for a three-byte source. The filler 7 is not an
        // expected value in the table, so an unwritten pixel shows up.
        std::vector<unsigned char> tint((size_t)c.w * c.h * 4, 7);
        float tone[3] = {-1, -1, -1};
        ASSERT_EQ(skin_make_tint(&image, tint.data(), tone), c.result) << c.what;
        if (c.result != 0)
            continue;
        // The starting tone of three times -1 has length 1.73, so a tone left unset fails here.
        // The transparent image must still yield a unit vector.
        EXPECT_NEAR(std::sqrt(tone[0] * tone[0] + tone[1] * tone[1] + tone[2] * tone[2]), 1.0f, 1e-4f)
            << c.what;
        if (c.body_grey >= 0) {
            EXPECT_EQ(tint[0], c.body_grey) << c.what;
        }
        EXPECT_EQ(tint[0], tint[1]) << c.what;
        // Outside the body the grey is the plain average; the alpha is kept.
        size_t last = ((size_t)c.w * c.h - 1) * 4;
        // The last pixel of a 96 × 96 image lies inside the body, so the checks for the outside do
        // not apply.
        if (c.w <= 96 && c.h <= 96)
            continue;
        // White gives 255 and the transparent row keeps 270 / 3 = 90 here, while the same grey
        // inside its body became 214.
        EXPECT_EQ(tint[last], (c.rest[0] + c.rest[1] + c.rest[2]) / 3) << c.what;
        EXPECT_EQ(tint[last + 3], bpp == 4 ? c.rest[3] : 255) << c.what;
    }
}

// Lightness byte 0 stands for 0.5 and 255 for 1. For example 65408 is 0xff80: hue 0, saturation
// 255, lightness 128, which gives 0.5 + 128 / 255 / 2 = 0.751, so red is 1 and the other two are 2
// * 0.751 - 1 = 0.502.
TEST(SkinColour, PackedColoursSpanTheUpperHalfOfLightness) {
    struct {
        int packed;
        float r, g, b;
    } cases[] = {
        {0, 0.5f, 0.5f, 0.5f},
        {65408, 1.0f, 0.502f, 0.502f},                 // the default body colour, a light red
        {packed_color(0, 255, 0), 1.0f, 0.0f, 0.0f},   // lightness byte 0: fully saturated
        {packed_color(85, 255, 0), 0.0f, 1.0f, 0.0f},
        {packed_color(0, 0, 255), 1.0f, 1.0f, 1.0f},
        {TEAM_COLOR_RED, 1.0f, 0.42f, 0.42f},
    };
    for (auto &c : cases) {
        VEC4 v = packed_to_rgba(c.packed);
        EXPECT_NEAR(v.r, c.r, 0.01f) << c.packed;
        EXPECT_NEAR(v.g, c.g, 0.01f) << c.packed;
        EXPECT_NEAR(v.b, c.b, 0.01f) << c.packed;
        EXPECT_EQ(v.a, 1.0f);
    }
}

// Gives each test its own user and data folders and a fresh graphics start. A test first writes
// its images with png, then calls skin_table_load, since the table is filled from the folder at
// that moment.
class SkinTable : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    void SetUp() override {
        config_reset_defaults();
        // Set ahead of gfx_init so that it is in place when graphics start; the last argument
        // replaces a value already in the environment.
        setenv("PINDREL_NULL_GFX", "1", 1);
        ASSERT_EQ(gfx_init(), 0);
        storage_set_user_dir((dir / "user").c_str());
        storage_set_data_dir((dir / "data").c_str());
        // Parents come before children: "data" must exist before "data/skins" can be made in it.
        sys_make_dir((dir / "user").c_str());
        sys_make_dir((dir / "data").c_str());
        sys_make_dir((dir / "data/skins").c_str());
        // Log lines of earlier tests would otherwise satisfy the searches for load failures.
        media_log_lines().clear();
    }
    void TearDown() override { gfx_shutdown(); }
    void png(const std::string &name, int w, int h, bool rgb) {
        const unsigned char orange[4] = {240, 120, 30, 255}, white[4] = {255, 255, 255, 255};
        // In PNG, colour type 2 is RGB and 6 is RGB with alpha, both here at 8 bits a channel, so
        // the pixel buffer has to be built with 3 or 4 bytes to match.
        scratch_write(dir / ("data/skins/" + name),
                      media_encode_png(w, h, rgb ? 2 : 6, 8, skin_pixels(w, h, rgb ? 3 : 4, orange, white)));
    }
};

TEST_F(SkinTable, LoadsWhatCanBeASkinAndSkipsTheRest) {
    png("default.png", 256, 128, false);
    png("rgb.png", 256, 128, true);
    png("a.png", 256, 128, false);
    png("SHOUT.PNG", 256, 128, false);   // the suffix test is case-sensitive
    png("small.png", 32, 32, false);
    // Doubles as the smallest accepted size; the name is cut to its first 31 characters, which is
    // how it is looked up below.
    png("a_name_longer_than_thirty_one_characters.png", 96, 96, false);
    // A folder whose name ends in the right suffix must not be taken for an image.
    sys_make_dir((dir / "data/skins/folder.png").c_str());
    scratch_write(dir / "data/skins/broken.png", "not a png");
    // A header that promises 60000 × 60000: refused before anything is decoded.
    std::string huge = media_encode_png(96, 96, 6, 8, std::vector<unsigned char>(96 * 96 * 4, 255));
    // In a PNG the width sits in bytes 16 to 19 and the height in 20 to 23, high byte first;
    // 0xea60 is 60000. At four bytes a pixel that would be 14.4 GB.
    huge[16] = 0, huge[17] = 0, huge[18] = 0xea, huge[19] = 0x60;
    huge[20] = 0, huge[21] = 0, huge[22] = 0xea, huge[23] = 0x60;
    scratch_write(dir / "data/skins/huge.png", huge);

    skin_table_load();
    // The four are default, rgb, a and the long name.
    EXPECT_EQ(skin_table_size(), 4);
    for (const char *name : {"default", "rgb", "a", "a_name_longer_than_thirty_one_c"})
        EXPECT_GE(skin_table_lookup(name), 0) << name;
    // "Default" fails although "default" is loaded, so lookup heeds case as well.
    for (const char *name : {"SHOUT", "small", "folder", "broken", "huge", "Default"})
        EXPECT_EQ(skin_table_lookup(name), -1) << name;
    for (const char *file : {"small.png", "broken.png", "huge.png"})
        EXPECT_TRUE(media_log_contains(std::string("failed to load skin from ") + file)) << file;
    // Any index lands on a skin.
    EXPECT_EQ(skin_table_entry(4), skin_table_entry(0));
    // Indices wrap both ways: with four skins, 4 lands on 0 and -1 on the last, 3.
    EXPECT_EQ(skin_table_entry(-1), skin_table_entry(3));
    EXPECT_GE(skin_table_entry(skin_table_lookup("rgb"))->tint_texture, 0);
}

// With no image to load, the table still holds one entry named "default" with both textures, so
// code that draws a skin need not handle an empty table. Index 12345 wraps to that entry.
TEST_F(SkinTable, AnEmptyFolderGivesAGreyDefault) {
    skin_table_load();
    ASSERT_EQ(skin_table_size(), 1);
    EXPECT_EQ(skin_table_lookup("default"), 0);
    EXPECT_GE(skin_table_entry(12345)->tint_texture, 0);
    EXPECT_GE(skin_table_entry(0)->plain_texture, 0);
}

TEST_F(SkinTable, SlotLooksTakeCustomAndTeamColours) {
    png("default.png", 256, 128, false);
    png("ocean.png", 256, 128, false);
    skin_table_load();
    const LOADED_SKIN *ocean = skin_table_entry(skin_table_lookup("ocean"));
    const LOADED_SKIN *fallback = skin_table_entry(skin_table_lookup("default"));
    // The game item is a local that the global game_client points to during the loop.
    OBJ_GAME game = {};
    game.flags = GAMEFLAG_TEAMS;

    struct {
        const char *what;
        const char *skin;
        int custom, team;
        bool team_game;
        int texture;
        VEC4 body;
    } cases[] = {
        {"own skin", "ocean", 0, 0, false, ocean->plain_texture, VEC4(1, 1, 1, 1)},
        {"custom", "ocean", 1, 0, false, ocean->tint_texture, packed_to_rgba(packed_color(85, 255, 0))},
        {"unknown skin", "nosuch", 0, 0, false, fallback->plain_texture, VEC4(1, 1, 1, 1)},
        {"red team", "ocean", 0, 0, true, ocean->tint_texture, packed_to_rgba(TEAM_COLOR_RED)},
        {"blue team", "ocean", 1, 1, true, ocean->tint_texture, packed_to_rgba(TEAM_COLOR_BLUE)},
        {"spectator", "ocean", 1, -1, true, ocean->tint_texture, packed_to_rgba(packed_color(85, 255, 0))},
        {"hostile team", "ocean", 0, 7, true, ocean->plain_texture, VEC4(1, 1, 1, 1)},
    };
    // Team colours need a team game and team 0 or 1; they then win over a custom colour, as in the
    // blue row. Spectators (-1) and team 7 fall back to the slot's own choice: the custom colour
    // if switched on, else the plain texture with white.
    for (auto &c : cases) {
        CLIENT_SLOT slot = {};
        sys_str_copy(slot.skin_string, c.skin, sizeof(slot.skin_string));
        slot.use_custom_color = c.custom;
        // Set in each row, even where custom is 0, to prove that the colour is ignored unless
        // use_custom_color is on.
        slot.color_body = slot.color_feet = packed_color(85, 255, 0);
        slot.team = c.team;
        game_client.snap.game_item = c.team_game ? &game : nullptr;
        // Both steps are needed: the first takes in the slot's client info, the second works out
        // the look checked below.
        slot_apply_client_info(&slot);
        slot_refresh_look(&slot);
        EXPECT_EQ(slot.look.texture, c.texture) << c.what;
        EXPECT_NEAR(slot.look.color_body.g, c.body.g, 1e-5f) << c.what;
        EXPECT_NEAR(slot.look.color_body.r, c.body.r, 1e-5f) << c.what;
        // The feet are compared with the body value because the slot gives both the same colour.
        EXPECT_NEAR(slot.look.color_feet.b, c.body.b, 1e-5f) << c.what;
        EXPECT_EQ(slot.look.size, 64.0f) << c.what;
    }
    // Removes the pointer to the local game before it goes out of scope. The loop uses EXPECT, not
    // ASSERT, so a failed row still reaches this line.
    game_client.snap.game_item = nullptr;
}

}   // namespace
