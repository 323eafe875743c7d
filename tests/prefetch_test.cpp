// Decoding ahead on workers: every file start-up loads arrives exactly as the loader would have
// decoded it itself, with the same log lines in the same order, and nothing decoded is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/client/prefetch.h"
#include "engine/client/sound.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "game/client/content.h"
#include "support/media.h"
#include "support/scratch_dir.h"

namespace {

// What one load gave: the result, its bytes and the log lines it wrote (without their time).
struct LOADED {
    // For an image, 1 means loaded. For a sound it is the sample id, so comparing results also
    // compares the order in which ids were given out.
    int result = 0;
    // Sounds reuse these three: frames in width, rate in height, channels in format. On a failed
    // load they stay 0.
    int width = 0, height = 0, format = 0;
    std::vector<unsigned char> bytes;
    std::vector<std::string> log;
};

// `first` is the number of log lines counted before a load, so what is returned is just what that
// load wrote. Each line is cut after its first ']', because two runs of the same load happen at
// different times and would otherwise never compare equal. A line with no ']' is kept whole.
std::vector<std::string> lines_since(size_t first) {
    std::vector<std::string> out;
    for (size_t i = first; i < media_log_lines().size(); i++) {
        const std::string &line = media_log_lines()[i];
        size_t end = line.find(']');
        out.push_back(end == std::string::npos ? line : line.substr(end + 1));
    }
    return out;
}

// Copies the pixels out and frees the image at once, so nothing allocated outlives the call. The
// allocation count in the last test relies on that.
LOADED load_image(const std::string &name) {
    size_t first = media_log_lines().size();
    LOADED loaded;
    IMAGE_INFO image{};
    loaded.result = gfx_load_png(&image, name.c_str());
    if (loaded.result == 1) {
        // Four bytes a pixel for RGBA and three for the rest: a 4x4 RGBA image gives 64 bytes.
        int bpp = image.format == IMG_RGBA ? 4 : 3;
        const unsigned char *p = (const unsigned char *)image.data;
        loaded.bytes.assign(p, p + (size_t)image.width * image.height * bpp);
        loaded.width = image.width;
        loaded.height = image.height;
        loaded.format = image.format;
        sys_free(image.data);
    }
    loaded.log = lines_since(first);
    return loaded;
}

// Unlike an image, the sample is not freed here; load_all clears the samples with snd_shutdown
// before it loads sounds. When the id has no sample behind it, bytes stays empty and just the
// result and the log tell what happened.
LOADED load_sound(const std::string &name) {
    size_t first = media_log_lines().size();
    LOADED loaded;
    loaded.result = snd_load_wv(name.c_str());
    if (const SOUND_SAMPLE *sample = snd_sample(loaded.result)) {
        const unsigned char *p = (const unsigned char *)sample->data;
        // num_frames counts one short per channel: 100 stereo frames are 100 * 2 * 2 = 400 bytes.
        loaded.bytes.assign(p, p + (size_t)sample->num_frames * sample->channels * sizeof(short));
        loaded.width = sample->num_frames;
        loaded.height = sample->rate;
        loaded.format = sample->channels;
    }
    loaded.log = lines_since(first);
    return loaded;
}

// Directory listing callback; `user` must be a vector of strings. Names arrive without their
// directory, so "skins/" is put in front to make a path the loader can open. Subdirectories are
// skipped.
void collect_skin(const char *name, int is_dir, void *user) {
    if (!is_dir)
        ((std::vector<std::string> *)user)->push_back(std::string("skins/") + name);
}

// Holds the list of files to load, faulty ones included, and loads them in one fixed order, so
// that two runs can be compared index by index.
class Prefetch : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    std::vector<std::string> images, sounds;

    void SetUp() override {
        config_reset_defaults();
        storage_set_user_dir(dir.path.c_str());
        storage_set_data_dir(PINDREL_DATA_DIR);
        setenv("PINDREL_NULL_SND", "1", 1);
        media_log_lines();
        // Each test begins with the workers stopped, so a plain load made before prefetch_start is
        // decoded by the loader itself.
        prefetch_stop();

        // What start-up loads, and the faults a player's files can have.
        for (int size : {8, 12, 20, 36}) {
            images.push_back("fonts/default_font" + std::to_string(size) + ".png");
            images.push_back("fonts/default_font" + std::to_string(size) + "_b.png");
        }
        // An image entry may have no file name; building a string from that null pointer would be
        // undefined.
        for (int i = 0; i < content_data.num_images; i++)
            if (content_data.images[i].filename)
                images.push_back(content_data.images[i].filename);
        storage_list_dir(STORAGE_ALL, "skins", collect_skin, &images);
        for (const char *name : {"editor/entities.png", "debug_font.png"})
            images.push_back(name);
        // 4 * 4 pixels of 4 bytes make the 64 bytes given. Half of the encoded file is written, so
        // the data starts as a real PNG and then runs out.
        std::string png = media_encode_png(4, 4, 6, 8, std::vector<unsigned char>(64, 200));
        scratch_write(dir / "broken.png", png.substr(0, png.size() / 2));
        scratch_write(dir / "empty.png", "");
        // The faults go in after the third font, with good files on both sides, so a fault that
        // disturbed its neighbours would show. missing.png is never written.
        images.insert(images.begin() + 3, {"broken.png", "missing.png", "empty.png"});

        for (int i = 0; i < content_data.num_sound_sets; i++)
            for (int k = 0; k < content_data.sound_sets[i].num_sounds; k++)
                sounds.push_back(content_data.sound_sets[i].sounds[k].filename);
        scratch_write(dir / "broken.wv", "wvpk and then nothing a decoder takes");
        scratch_write(dir / "empty.wv", "");
        // Needs at least five sounds in the list by now; with fewer, the insert position would lie
        // past the end.
        sounds.insert(sounds.begin() + 5, {"broken.wv", "missing.wv", "empty.wv"});
        // The fonts, the two single files and the three faults make only 13 images, so passing 20
        // proves that the content table and the skins directory added theirs. An almost empty list
        // would make the comparison worthless.
        ASSERT_GT(images.size(), 20u);
        ASSERT_GT(sounds.size(), 100u);
    }
    void TearDown() override {
        prefetch_stop();
        snd_shutdown();
        unsetenv("PINDREL_NULL_SND");
    }

    void expect_same(const std::vector<LOADED> &alone, const std::vector<LOADED> &ahead);

    // Images first, then sounds: expect_same builds its names in the same order.
    std::vector<LOADED> load_all() {
        std::vector<LOADED> all;
        for (const std::string &name : images)
            all.push_back(load_image(name));
        snd_shutdown();   // sample ids start at 0 again
        snd_init();
        for (const std::string &name : sounds)
            all.push_back(load_sound(name));
        return all;
    }
};

// With one worker the main thread mostly finds its file begun and decodes the next ones itself
// meanwhile; with four it mostly finds them done.
TEST_F(Prefetch, FilesLoadTheSameOnWorkersAsWithoutAndFaultsSayTheSame) {
    std::vector<LOADED> alone = load_all();
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        // The whole queue is filled before the workers start, in the order load_all will ask for
        // the files, faults included. Each round queues everything again because the previous one
        // has used it up.
        for (const std::string &name : images)
            gfx_prefetch_png(name.c_str());
        for (const std::string &name : sounds)
            snd_prefetch_wv(name.c_str());
        prefetch_start(workers);
        std::vector<LOADED> ahead = load_all();
        prefetch_stop();
        expect_same(alone, ahead);
    }
}

// Compares entry by entry, using names[i] to label a mismatch. A good file must give bytes and no
// log line; a fault must give no bytes and exactly one line that names the file. Checking this as
// well as equality rules out two runs that agree by both failing.
void Prefetch::expect_same(const std::vector<LOADED> &alone, const std::vector<LOADED> &ahead) {
    std::vector<std::string> names = images;
    names.insert(names.end(), sounds.begin(), sounds.end());
    ASSERT_EQ(ahead.size(), alone.size());
    int faults = 0;
    for (size_t i = 0; i < alone.size(); i++) {
        EXPECT_EQ(ahead[i].result, alone[i].result) << names[i];
        EXPECT_EQ(ahead[i].width, alone[i].width) << names[i];
        EXPECT_EQ(ahead[i].height, alone[i].height) << names[i];
        EXPECT_EQ(ahead[i].format, alone[i].format) << names[i];
        EXPECT_TRUE(ahead[i].bytes == alone[i].bytes) << names[i];
        EXPECT_EQ(ahead[i].log, alone[i].log) << names[i];
        // Matches at position 0 only, so a name with a directory in front, such as one under
        // "skins/", is not taken for a fault.
        bool fault =
            names[i].find("broken") == 0 || names[i].find("missing") == 0 || names[i].find("empty") == 0;
        if (fault) {
            faults++;
            EXPECT_TRUE(ahead[i].bytes.empty()) << names[i];
            // Fatal, because the next line reads log[0].
            ASSERT_EQ(ahead[i].log.size(), 1u) << names[i];
            EXPECT_NE(ahead[i].log[0].find(names[i]), std::string::npos) << ahead[i].log[0];
        } else {
            EXPECT_FALSE(ahead[i].bytes.empty()) << names[i];
            EXPECT_TRUE(ahead[i].log.empty()) << names[i];
        }
    }
    // Three images and three sounds. Any other number means a listed file was misjudged by its
    // name.
    EXPECT_EQ(faults, 6);
}

// A second load of a file decodes it anew; what nobody took is freed when the workers stop.
TEST_F(Prefetch, AFileTakenTwiceDecodesAgainAndOneNeverTakenIsFreed) {
    LOADED alone = load_image("game.png");
    // Counted after the first load has freed its pixels, so this is the level to return to once
    // both later loads and the workers are done.
    int allocations = sys_memory_stats()->active_allocations;
    gfx_prefetch_png("game.png");
    // This image and the sound below are queued but never loaded; prefetch_stop has to free them
    // whether or not a worker got to them.
    gfx_prefetch_png("particles.png");
    snd_prefetch_wv(sounds.back().c_str());
    prefetch_start(2);
    LOADED first = load_image("game.png");
    LOADED second = load_image("game.png");
    prefetch_stop();
    EXPECT_EQ(sys_memory_stats()->active_allocations, allocations);
    EXPECT_TRUE(first.bytes == alone.bytes);
    EXPECT_TRUE(second.bytes == alone.bytes);
    // Without this, three failed loads would compare equal and pass.
    EXPECT_FALSE(alone.bytes.empty());
}

}   // namespace
