// The generated data directory: every file the game loads exists in the form its loader needs.
#include "engine/client/graphics.h"
#include "engine/client/sound.h"
#include "engine/datafile.h"
#include "game/client/content.h"
#include "game/collision.h"
#include "game/entities.h"
#include "game/mapitems.h"

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The data directory of this build: the environment, else the one CMake configured.
std::string data_dir() {
    if (const char *env = std::getenv("PINDREL_DATA_DIR"))
        return env;
    std::ifstream cache(std::string(PINDREL_BINARY_DIR) + "/CMakeCache.txt");
    std::string line;
    while (std::getline(cache, line))
        if (line.rfind("PINDREL_DATA_DIR:", 0) == 0)
            return line.substr(line.find('=') + 1);
    return std::string(PINDREL_BINARY_DIR) + "/data";
}

bool have_data() {
    std::FILE *f = std::fopen((data_dir() + "/game.png").c_str(), "rb");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

#define NEED_DATA()                                                                                          \
    do {                                                                                                     \
        if (!have_data()) {                                                                                  \
            GTEST_SKIP() << "no generated data directory at " << data_dir();                                 \
        }                                                                                                    \
    } while (0)

struct IMAGE {
    int w = 0, h = 0;
    IMAGE_PNG_FORMAT stored = {};      // how the file keeps its pixels
    std::vector<unsigned char> rgba;   // always expanded to RGBA
    const unsigned char *at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

bool read_png(const std::string &path, IMAGE &img) {
    IMAGE_INFO info;
    if (!image_load_png(&info, path.c_str(), IMG_RGBA, &img.stored))
        return false;
    img.w = info.width;
    img.h = info.height;
    const unsigned char *pixels = (const unsigned char *)info.data;
    img.rgba.assign(pixels, pixels + (size_t)img.w * img.h * 4);
    sys_free(info.data);
    return true;
}

int opaque_pixels(const IMAGE &img, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            n += img.at(x, y)[3] > 0;
    return n;
}

const char *const SKINS_EXPECTED[] = {"default", "cherry", "ocean", "tiger", "dotty",
                                      "coal",    "mint",   "lemon", "grape"};

}   // namespace

TEST(Data, ImagesDecodeInTheirFormatAndGrid) {
    NEED_DATA();
    // Sizes are what the grids divide evenly; alpha where the loader or the tinting needs it.
    struct {
        const char *file;
        int w, h;
        bool need_alpha;
    } cases[] = {
        {"game.png", 1024, 512, true},
        {"particles.png", 512, 512, true},
        {"gui_cursor.png", 64, 64, true},
        {"gui_logo.png", 512, 128, false},
        {"emoticons.png", 512, 512, true},
        {"browse_icons.png", 128, 32, true},
        {"console.png", 128, 64, false},
        {"console_bar.png", 128, 32, false},
        {"blob.png", 256, 256, true},
        {"debug_font.png", 256, 256, true},
        {"editor/checker.png", 32, 32, false},
        {"editor/background.png", 128, 128, false},
        {"editor/cursor.png", 32, 32, true},
        {"editor/entities.png", 1024, 1024, true},
        {"mapres/grass_main.png", 1024, 1024, true},
        {"mapres/sky.png", 512, 512, true},
        {"mapres/hills.png", 1024, 256, true},
        {"mapres/clouds.png", 512, 256, true},
    };
    for (auto &c : cases) {
        IMAGE img;
        ASSERT_TRUE(read_png(data_dir() + "/" + c.file, img)) << c.file;
        EXPECT_EQ(img.w, c.w) << c.file;
        EXPECT_EQ(img.h, c.h) << c.file;
        EXPECT_EQ(img.stored.bit_depth, 8) << c.file;
        EXPECT_EQ(img.stored.interlaced, 0) << c.file;
        EXPECT_TRUE(img.stored.colour_type == IMAGE_PNG_RGBA ||
                    (!c.need_alpha && img.stored.colour_type == IMAGE_PNG_RGB))
            << c.file;
    }
}

TEST(Data, FontSetIsCompleteWithMatchingMetricsAndTextures) {
    NEED_DATA();
    const int sizes[14] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 36};
    for (int size : sizes) {
        std::string base = data_dir() + "/fonts/default_font" + std::to_string(size);
        std::vector<unsigned char> metrics;
        {
            std::ifstream in(base + ".tfnt", std::ios::binary);
            metrics.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ASSERT_EQ(metrics.size(), 134666u) << size;
        auto field = [&](int offset) { return (int)(int16_t)(metrics[offset] | metrics[offset + 1] << 8); };
        EXPECT_EQ(field(0), size);
        // Coverage lives in alpha: an RGB texture would draw solid boxes.
        for (const char *suffix : {".png", "_b.png"}) {
            IMAGE img;
            ASSERT_TRUE(read_png(base + suffix, img)) << size << suffix;
            EXPECT_EQ(img.stored.colour_type, IMAGE_PNG_RGBA) << size << suffix;
            EXPECT_EQ(img.w, field(2)) << size << suffix;
            EXPECT_EQ(img.h, field(4)) << size << suffix;
        }
    }
}

TEST(Data, SolidTilesAreOpaqueAndDecorationsAreNot) {
    NEED_DATA();
    IMAGE t;
    ASSERT_TRUE(read_png(data_dir() + "/mapres/grass_main.png", t));
    auto min_alpha = [&](int index) {
        int m = 255;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                m = std::min(m, (int)t.at((index % 16) * 64 + x, (index / 16) * 64 + y)[3]);
        return m;
    };
    // The renderer draws these without blending; the editor flags a tile opaque at alpha 250.
    for (int index : {1, 2, 3, 4, 5, 6, 7, 16, 32, 96})
        EXPECT_GE(min_alpha(index), 250) << index;
    for (int index : {0, 19, 64, 66, 71, 78, 81})
        EXPECT_LT(min_alpha(index), 250) << index;
}

TEST(Data, BuriedTilesRepeatWithoutSeams) {
    NEED_DATA();
    IMAGE t;
    ASSERT_TRUE(read_png(data_dir() + "/mapres/grass_main.png", t));
    // A large filled area repeats these tiles side by side, so each edge must continue into the
    // opposite one: no neighbour's grass, rim or outline may have been painted into them.
    auto channel_gap = [&](int x0, int y0, int x1, int y1) {
        int m = 0;
        for (int k = 0; k < 4; k++)
            m = std::max(m, std::abs(t.at(x0, y0)[k] - t.at(x1, y1)[k]));
        return m;
    };
    for (int index : {1, 2, 3, 4, 5, 16, 32, 80, 96}) {
        int ox = (index % 16) * 64, oy = (index / 16) * 64, across = 0, down = 0;
        for (int k = 0; k < 64; k++) {
            across = std::max(across, channel_gap(ox, oy + k, ox + 63, oy + k));
            down = std::max(down, channel_gap(ox + k, oy, ox + k, oy + 63));
        }
        EXPECT_LE(across, 24) << index;
        EXPECT_LE(down, 24) << index;
    }
}

TEST(Data, EverySpriteHasArtInItsCellsAndTheSheetEdgeIsClear) {
    NEED_DATA();
    IMAGE sheets[5];
    const char *files[5] = {"particles.png", "game.png", nullptr, "browse_icons.png", "emoticons.png"};
    for (int i = 0; i < 5; i++) {
        if (files[i]) {
            ASSERT_TRUE(read_png(data_dir() + "/" + files[i], sheets[i])) << files[i];
        }
    }
    for (int i = 0; i < content_data.num_sprites; i++) {
        const CONTENT_SPRITE &s = content_data.sprites[i];
        int set = (int)(s.set - content_data.sprite_sets);
        std::string name = s.name;
        // Empty by design: the skin set lives in skins/, and blank emoticons are blank.
        if (set == 2 || name == "blank1" || name == "blank2" || s.w == 0)
            continue;
        const IMAGE &img = sheets[set];
        ASSERT_EQ(img.w % s.set->columns, 0) << name;
        ASSERT_EQ(img.h % s.set->rows, 0) << name;
        int cw = img.w / s.set->columns, ch = img.h / s.set->rows;
        int x0 = s.x * cw, y0 = s.y * ch, w = s.w * cw, h = s.h * ch;
        EXPECT_GT(opaque_pixels(img, x0, y0, w, h), w * h / 50) << name;
        // The art keeps clear of the cell's edge: filtering and mipmaps blend a sprite's edge with
        // its neighbour's. The chain's links and the hook head join on purpose; the never drawn
        // weapon pickup lies over other sprites.
        if (name == "hook_chain" || name == "hook_head" || name == "pickup_weapon")
            continue;
        int rim = opaque_pixels(img, x0, y0, w, 1) + opaque_pixels(img, x0, y0 + h - 1, w, 1) +
                  opaque_pixels(img, x0, y0, 1, h) + opaque_pixels(img, x0 + w - 1, y0, 1, h);
        EXPECT_EQ(rim, 0) << name;
    }
    // The zero-sized hammer and katana projectiles sample the corner texels; linear filtering with
    // repeat mixes in the other edges, so the whole border stays transparent.
    const IMAGE &game = sheets[1];
    int border = 0;
    for (int x = 0; x < game.w; x++)
        border += game.at(x, 0)[3] + game.at(x, game.h - 1)[3];
    for (int y = 0; y < game.h; y++)
        border += game.at(0, y)[3] + game.at(game.w - 1, y)[3];
    EXPECT_EQ(border, 0);
    // The katana is shared by two sprites shifted by a cell: columns 2 and 9 of rows 10-11 stay empty.
    EXPECT_EQ(opaque_pixels(game, 2 * 32, 10 * 32, 32, 64), 0);
    EXPECT_EQ(opaque_pixels(game, 9 * 32, 10 * 32, 32, 64), 0);
}

TEST(Data, SkinsAreNamedForTheListAndTintWell) {
    NEED_DATA();
    for (const char *name : SKINS_EXPECTED) {
        IMAGE img;
        ASSERT_TRUE(read_png(data_dir() + "/skins/" + name + ".png", img)) << name;
        ASSERT_EQ(img.stored.colour_type, IMAGE_PNG_RGBA) << name;
        ASSERT_EQ(img.w, 256) << name;
        ASSERT_EQ(img.h, 128) << name;
        size_t len = std::strlen(name);
        EXPECT_LE(len, 23u) << name;
        EXPECT_NE(name[0], 'x') << name;
        EXPECT_NE(name[1], '_') << name;
        // The tint path: the most common grey of the opaque body must be a real mid tone that
        // covers a good share of the body, so team and custom colours come out clean.
        int hist[256] = {0}, opaque = 0;
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 96; x++) {
                const unsigned char *p = img.at(x, y);
                if (p[3] > 128) {
                    hist[(p[0] + p[1] + p[2]) / 3]++;
                    opaque++;
                }
            }
        int mode = 0;
        for (int v = 1; v < 256; v++)
            if (hist[v] > hist[mode])
                mode = v;
        EXPECT_GT(mode, 40) << name;
        EXPECT_LT(mode, 250) << name;
        EXPECT_GT(hist[mode] * 4, opaque) << name;
        // Outlines near black (they are multiplied by the body colour); feet light.
        auto mean_grey = [&](int x0, int y0, int w, int h) {
            long sum = 0, n = 0;
            for (int y = y0; y < y0 + h; y++)
                for (int x = x0; x < x0 + w; x++) {
                    const unsigned char *p = img.at(x, y);
                    if (p[3] == 255) {
                        sum += (p[0] + p[1] + p[2]) / 3;
                        n++;
                    }
                }
            return n ? (int)(sum / n) : -1;
        };
        EXPECT_LT(mean_grey(96, 0, 96, 96), 50) << name;
        EXPECT_LT(mean_grey(192, 64, 64, 32), 50) << name;
        EXPECT_GT(mean_grey(192, 32, 64, 32), 190) << name;
    }
}

TEST(Data, EverySoundDecodesAsMono16Bit48kWithHeadroom) {
    NEED_DATA();
    int files = 0;
    for (int s = 0; s < content_data.num_sound_sets; s++) {
        const CONTENT_SOUND_SET &set = content_data.sound_sets[s];
        std::vector<std::vector<int32_t>> variants;
        for (int v = 0; v < set.num_sounds; v++) {
            std::string path = data_dir() + "/" + set.sounds[v].filename;
            char error[100];
            WavpackContext *wpc = WavpackOpenFileInput(path.c_str(), error, 0, 0);
            ASSERT_NE(wpc, nullptr) << path << ": " << error;
            EXPECT_EQ(WavpackGetNumChannels(wpc), 1) << path;
            EXPECT_EQ(WavpackGetBitsPerSample(wpc), 16) << path;
            EXPECT_EQ(WavpackGetSampleRate(wpc), 48000u) << path;
            uint32_t n = WavpackGetNumSamples(wpc);
            EXPECT_GT(n, 1000u) << path;
            std::vector<int32_t> pcm(n);
            EXPECT_EQ(WavpackUnpackSamples(wpc, pcm.data(), n), n) << path;
            WavpackCloseFile(wpc);
            int peak = 0;
            for (int32_t x : pcm)
                peak = std::max(peak, std::abs(x));
            // Headroom: the levelling's limiter keeps every peak below -1 dBFS.
            EXPECT_GT(peak, 3000) << path;
            EXPECT_LT(peak, 29300) << path;
            variants.push_back(pcm);
            files++;
        }
        for (size_t a = 0; a < variants.size(); a++)
            for (size_t b = a + 1; b < variants.size(); b++)
                EXPECT_NE(variants[a], variants[b]) << set.name << " variants " << a << " and " << b;
    }
    EXPECT_EQ(files, NUM_CONTENT_SOUND_FILES);
}

namespace {

// Loudness measured apart from the levelling that made the sounds (which gates 50 ms blocks): the
// mean power of the loudest 50 ms stretch, in dB below full scale.
double loudest_stretch_db(const std::vector<int32_t> &pcm, int rate) {
    size_t window = std::min(pcm.size(), (size_t)rate / 20);
    if (window == 0)
        return -120;
    std::vector<double> energy(pcm.size() + 1, 0);   // energy[i]: the first i samples
    for (size_t i = 0; i < pcm.size(); i++)
        energy[i + 1] = energy[i] + (pcm[i] / 32768.0) * (pcm[i] / 32768.0);
    double loudest = 0;
    for (size_t i = 0; i + window <= pcm.size(); i++)
        loudest = std::max(loudest, energy[i + window] - energy[i]);
    return loudest > 0 ? 10 * std::log10(loudest / window) : -120;
}

}   // namespace

// Heard together in a match, no set may stand out: each set's loudness lies near the median of all
// sets. The two ways of measuring disagree by up to 4 dB on these short sounds (a click's loudest
// stretch reads lower), so the band is 5 dB; a set left unlevelled is off by far more.
TEST(Data, EverySoundSetSitsAtOneLoudness) {
    NEED_DATA();
    std::vector<std::pair<double, std::string>> sets;
    for (int s = 0; s < content_data.num_sound_sets; s++) {
        const CONTENT_SOUND_SET &set = content_data.sound_sets[s];
        double power = 0;
        for (int v = 0; v < set.num_sounds; v++) {
            std::string path = data_dir() + "/" + set.sounds[v].filename;
            char error[100];
            WavpackContext *wpc = WavpackOpenFileInput(path.c_str(), error, 0, 0);
            ASSERT_NE(wpc, nullptr) << path << ": " << error;
            std::vector<int32_t> pcm(WavpackGetNumSamples(wpc));
            pcm.resize(WavpackUnpackSamples(wpc, pcm.data(), (uint32_t)pcm.size()));
            int rate = (int)WavpackGetSampleRate(wpc);
            WavpackCloseFile(wpc);
            power += std::pow(10.0, loudest_stretch_db(pcm, rate) / 10) / set.num_sounds;
        }
        sets.push_back({10 * std::log10(power), set.name});
    }
    std::vector<std::pair<double, std::string>> sorted = sets;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2].first;
    for (auto &[db, name] : sets)
        EXPECT_NEAR(db, median, 5.0) << name;
}

namespace {

std::vector<unsigned char> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}   // namespace

TEST(Data, TheClientsOwnDecodersTakeEveryImageAndSound) {
    NEED_DATA();
    // Skins and map images are addressed as 4-byte pixels by their users: RGBA or nothing.
    struct {
        std::string file;
        bool rgba;
    } images[] = {{"game.png", true},       {"particles.png", true},       {"gui_cursor.png", true},
                  {"gui_logo.png", false},  {"emoticons.png", true},       {"browse_icons.png", true},
                  {"console.png", false},   {"console_bar.png", false},    {"blob.png", true},
                  {"debug_font.png", true}, {"editor/entities.png", true}, {"mapres/grass_main.png", true},
                  {"mapres/sky.png", true}, {"mapres/hills.png", true},    {"mapres/clouds.png", true}};
    std::vector<std::pair<std::string, bool>> all;
    for (auto &i : images)
        all.push_back({i.file, i.rgba});
    for (const char *skin : SKINS_EXPECTED)
        all.push_back({std::string("skins/") + skin + ".png", true});
    for (auto &[file, rgba] : all) {
        std::vector<unsigned char> bytes = read_file(data_dir() + "/" + file);
        IMAGE_INFO info{};
        ASSERT_EQ(gfx_decode_png(&info, bytes.data(), (int)bytes.size(), file.c_str()), 1) << file;
        if (rgba) {
            EXPECT_EQ(info.format, IMG_RGBA) << file;
        }
        sys_free(info.data);
    }
    for (int s = 0; s < content_data.num_sound_sets; s++)
        for (int v = 0; v < content_data.sound_sets[s].num_sounds; v++) {
            const char *file = content_data.sound_sets[s].sounds[v].filename;
            std::vector<unsigned char> bytes = read_file(data_dir() + "/" + file);
            SOUND_SAMPLE sample{};
            ASSERT_EQ(snd_decode_wv(&sample, bytes.data(), (int)bytes.size(), file), 0) << file;
            EXPECT_EQ(sample.channels, 1) << file;
            EXPECT_EQ(sample.rate, 48000) << file;
            EXPECT_GT(sample.num_frames, 0) << file;
            snd_free_sample(&sample);
        }
}

namespace {

struct MAP_VIEW {
    int w = 0, h = 0;
    std::vector<int> game;   // game-layer tile indices
    int game_layers = 0, tile_layers = 0, quad_layers = 0, images_external = 0, images_embedded = 0;
    int envelopes = 0;
    int opaque_flags = 0;   // visible tiles the renderer may draw without blending
};

bool load_map(const std::string &path, MAP_VIEW &m) {
    DATAFILE *df = datafile_open(path.c_str());
    if (!df)
        return false;
    for (int i = 0; i < mapitems_count(df, MAPITEMTYPE_IMAGE); i++) {
        const MAPITEM_IMAGE *img = mapitems_image(df, i);
        if (img && img->external)
            m.images_external++;
        else if (img && mapitems_image_pixels(df, img))
            m.images_embedded++;
    }
    m.envelopes = mapitems_count(df, MAPITEMTYPE_ENVELOPE);
    for (int i = 0; i < mapitems_count(df, MAPITEMTYPE_LAYER); i++) {
        if (const MAPITEM_LAYER_TILEMAP *t = mapitems_tile_layer(df, i)) {
            m.tile_layers++;
            TILE *tiles = mapitems_tiles(df, t);
            for (int k = 0; tiles && !(t->flags & TILESLAYERFLAG_GAME) && k < t->width * t->height; k++)
                m.opaque_flags += (tiles[k].flags & TILEFLAG_OPAQUE) != 0;
            if ((t->flags & TILESLAYERFLAG_GAME) && tiles) {
                m.game_layers++;
                m.w = t->width;
                m.h = t->height;
                m.game.assign((size_t)m.w * m.h, 0);
                for (size_t k = 0; k < m.game.size(); k++)
                    m.game[k] = tiles[k].index;
            }
        } else if (const MAPITEM_LAYER_QUADS *q = mapitems_quad_layer(df, i)) {
            int n = 0;
            if (mapitems_quads(df, q, &n) && n > 0)
                m.quad_layers++;
        }
    }
    datafile_close(df);
    return true;
}

}   // namespace

TEST(Data, MapsHoldAPlayableGameLayerAndEveryKindOfContent) {
    NEED_DATA();
    const char *maps[] = {"dm1", "dm2", "ctf1", "debug_test", "debug_test2"};
    for (const char *name : maps) {
        MAP_VIEW m;
        ASSERT_TRUE(load_map(data_dir() + "/maps/" + name + ".map", m)) << name;
        EXPECT_EQ(m.game_layers, 1) << name;
        EXPECT_GE(m.tile_layers, 2) << name;   // the game layer is never drawn: something visible
        EXPECT_GE(m.quad_layers, 1) << name;
        EXPECT_GE(m.images_external, 1) << name;
        EXPECT_GE(m.images_embedded, 1) << name;
        EXPECT_GE(m.envelopes, 1) << name;
        EXPECT_GT(m.opaque_flags, 0) << name;
        int spawns = 0, border_open = 0;
        for (int y = 0; y < m.h; y++)
            for (int x = 0; x < m.w; x++) {
                int t = m.game[(size_t)y * m.w + x];
                spawns += t >= ENTITY_SPAWN && t <= ENTITY_SPAWN_BLUE;
                bool border = x == 0 || y == 0 || x == m.w - 1 || y == m.h - 1;
                border_open += border && (t < 1 || t > 3);
            }
        EXPECT_GT(spawns, 0) << name;
        EXPECT_EQ(border_open, 0) << name;   // the world outside takes the border's flags

        // Loaded as the game loads it: a pib fits at every spawn.
        DATAFILE *df = datafile_open((data_dir() + "/maps/" + name + ".map").c_str());
        ASSERT_EQ(layer_index_build(df), 0) << name;
        ASSERT_EQ(collision_build(), 0) << name;
        for (int y = 0; y < m.h; y++)
            for (int x = 0; x < m.w; x++) {
                int t = m.game[(size_t)y * m.w + x];
                if (t >= ENTITY_SPAWN && t <= ENTITY_SPAWN_BLUE) {
                    EXPECT_FALSE(collision_test_box(VEC2(x * 32 + 16.0f, y * 32 + 16.0f), VEC2(28, 28)))
                        << name << " spawn at " << x << "," << y;
                }
            }
        layer_index_reset();
        datafile_close(df);
    }
}

TEST(Data, CaptureTheFlagMapIsMirroredWithTheTeamsSwapped) {
    NEED_DATA();
    MAP_VIEW m;
    ASSERT_TRUE(load_map(data_dir() + "/maps/ctf1.map", m));
    auto swap = [](int t) {
        switch (t) {
        case ENTITY_SPAWN_RED:
            return (int)ENTITY_SPAWN_BLUE;
        case ENTITY_SPAWN_BLUE:
            return (int)ENTITY_SPAWN_RED;
        case ENTITY_FLAGSTAND_RED:
            return (int)ENTITY_FLAGSTAND_BLUE;
        case ENTITY_FLAGSTAND_BLUE:
            return (int)ENTITY_FLAGSTAND_RED;
        default:
            return t;
        }
    };
    int red_flags = 0, blue_flags = 0, mismatches = 0;
    for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++) {
            int t = m.game[(size_t)y * m.w + x];
            red_flags += t == ENTITY_FLAGSTAND_RED;
            blue_flags += t == ENTITY_FLAGSTAND_BLUE;
            mismatches += swap(t) != m.game[(size_t)y * m.w + (m.w - 1 - x)];
        }
    EXPECT_EQ(red_flags, 1);
    EXPECT_EQ(blue_flags, 1);
    EXPECT_EQ(mismatches, 0);
}

TEST(Data, EntityTableNamesEveryCodeOnce) {
    // The map tool, the editor legend and the server read the same codes.
    EXPECT_EQ(ENTITY_SPAWN, 192);
    EXPECT_EQ(ENTITY_WEAPON_SHOTGUN, 199);
    EXPECT_EQ(ENTITY_WEAPON_SHOTGUN, ENTITY_OFFSET + 8);   // legacy entity 8, kind 0x10002
    EXPECT_EQ(entity_name(ENTITY_FIRST - 1), nullptr);
    EXPECT_EQ(entity_name(ENTITY_LAST + 1), nullptr);
    for (int a = ENTITY_FIRST; a <= ENTITY_LAST; a++)
        for (int b = a + 1; b <= ENTITY_LAST; b++)
            EXPECT_STRNE(entity_name(a), entity_name(b));
}
