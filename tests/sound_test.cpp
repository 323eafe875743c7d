// Sound: WavPack loading and the mixer's levels, driven directly (null mode) and through SDL's
// dummy audio driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/sound.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "support/deadline.h"
#include "support/media.h"
#include "support/scratch_dir.h"
#include "engine/client/client_config.h"

namespace {

// What the mixer outputs for one voice of `value` at channel level `level` with master 100.
int level_out(int value, int level, int master = 100) {
    long long v = ((long long)value * level * master / 101) >> 8;
    return (int)std::max(-32767LL, std::min(32767LL, v));
}

class SoundTest : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    bool null_mode = true;

    void SetUp() override {
        config_reset_defaults();
        storage_set_user_dir(dir.path.c_str());
        storage_set_data_dir(dir.path.c_str());
        media_log_lines().clear();
        if (null_mode)
            setenv("PINDREL_NULL_SND", "1", 1);
        else
            unsetenv("PINDREL_NULL_SND");
        unsetenv("PINDREL_NULL_GFX");
    }
    void TearDown() override {
        snd_shutdown();
        unsetenv("PINDREL_NULL_SND");
    }

    int load(const std::string &name, const std::vector<int> &samples, int channels = 1, int rate = 48000,
             int bits = 16) {
        scratch_write(dir / name, media_encode_wv(samples, channels, rate, bits));
        return snd_load_wv(name.c_str());
    }

    std::vector<short> mix(int frames) {
        std::vector<short> out(frames * 2 + 16, 0x5555);   // a guard past the end
        snd_mix(out.data(), frames);
        for (int i = frames * 2; i < frames * 2 + 16; i++)
            EXPECT_EQ(out[i], 0x5555) << "mixer wrote past " << frames << " frames";
        out.resize(frames * 2);
        return out;
    }
};

TEST_F(SoundTest, DecodesMonoAndStereo) {
    std::vector<int> stereo = {100, -100, 32767, -32768, 5, 6};
    std::string bytes = media_encode_wv(stereo, 2, 44100, 16);
    SOUND_SAMPLE sample;
    ASSERT_EQ(snd_decode_wv(&sample, bytes.data(), (int)bytes.size(), "stereo.wv"), 0);
    EXPECT_EQ(sample.channels, 2);
    EXPECT_EQ(sample.rate, 44100);
    EXPECT_EQ(sample.num_frames, 3);
    EXPECT_EQ(std::vector<short>(sample.data, sample.data + 6),
              std::vector<short>(stereo.begin(), stereo.end()));
    EXPECT_EQ(sample.loop_start, -1);
    snd_free_sample(&sample);

    ASSERT_EQ(snd_init(), 0);
    int a = load("a.wv", {1, 2, 3});
    int b = load("b.wv", {1, 2, 3});
    EXPECT_GE(a, 0);
    EXPECT_NE(a, b);
}

TEST_F(SoundTest, RefusesUnsupportedFilesWithOneLine) {
    ASSERT_EQ(snd_init(), 0);
    std::string good = media_encode_wv(std::vector<int>(1000, 7), 1, 48000, 16);
    struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"eight.wv", media_encode_wv({1, 2, 3}, 1, 48000, 8), "bps is 8, not 16, filname='eight.wv'"},
        {"three.wv", media_encode_wv({1, 2, 3}, 3, 48000, 16),
         "file is not mono or stereo. filename='three.wv'"},
        {"garbage.wv", "this is not a sound file at all", "failed to open garbage.wv: "},
        {"header.wv", good.substr(0, 20), "failed to open header.wv: "},
        {"empty.wv", "", "failed to open empty.wv"},
    };
    for (auto &c : cases) {
        media_log_lines().clear();
        scratch_write(dir / c.name, c.bytes);
        EXPECT_EQ(snd_load_wv(c.name), -1) << c.name;
        EXPECT_TRUE(media_log_contains(c.message)) << c.name;
        EXPECT_EQ(media_log_lines().size(), 1u) << c.name;
    }
    media_log_lines().clear();
    EXPECT_EQ(snd_load_wv("missing.wv"), -1);
    EXPECT_TRUE(media_log_contains("failed to open missing.wv"));
    // A file cut inside its audio either plays what it holds or is refused: never more frames.
    scratch_write(dir / "cut.wv", good.substr(0, good.size() - 4));
    SOUND_SAMPLE sample;
    if (snd_decode_wv(&sample, good.data(), (int)good.size() - 4, "cut.wv") == 0) {
        EXPECT_LE(sample.num_frames, 1000);
        snd_free_sample(&sample);
    }
}

TEST_F(SoundTest, ConvertsToTheMixingRateOnce) {
    SOUND_SAMPLE sample = {};
    sample.channels = 1;
    sample.rate = 22050;
    sample.num_frames = 22050;
    sample.data = (short *)sys_alloc_here(22050 * sizeof(short));
    for (int i = 0; i < 22050; i++)
        sample.data[i] = (short)i;
    ASSERT_EQ(snd_convert_rate(&sample, 48000), 0);
    EXPECT_EQ(sample.num_frames, 48000);
    EXPECT_EQ(sample.rate, 22050);
    EXPECT_EQ(sample.data[0], 0);
    EXPECT_EQ(sample.data[47999], 22049);
    EXPECT_EQ(sample.data[24000], (short)(22050 * (24000 / 48000.0f)));
    snd_free_sample(&sample);
}

TEST_F(SoundTest, PositionalVoicesFadeAndPanWithDistance) {
    ASSERT_EQ(snd_init(), 0);
    int sample = load("tone.wv", std::vector<int>(100, 10000));
    ASSERT_GE(sample, 0);
    snd_set_channel(0, 1, 1);
    snd_set_channel(1, 1, 0);   // no positional processing
    snd_set_listener_pos(100, 200);
    struct {
        int channel;
        float x, y;
        int left, right;
    } cases[] = {
        {0, 100, 200, 255, 255},
        {0, 1600, 200, 0, 0},
        {0, 100, -1400, 0, 0},
        {0, 850, 200, 750 * (750 * 255 / 1500) / 1500, 750 * 255 / 1500},
        {0, -650, 200, 750 * 255 / 1500, 750 * (750 * 255 / 1500) / 1500},
        {1, 850, 200, 255, 255},
        {0, NAN, 1e30f, 0, 0},   // garbage from a server: silent, no undefined conversion
    };
    for (auto &c : cases) {
        int voice = snd_play_at(c.channel, sample, 0, c.x, c.y);
        ASSERT_GE(voice, 0);
        std::vector<short> out = mix(1);
        EXPECT_EQ(out[0], level_out(10000, c.left)) << c.x << "," << c.y;
        EXPECT_EQ(out[1], level_out(10000, c.right)) << c.x << "," << c.y;
        snd_stop(voice);
    }
}

TEST_F(SoundTest, MasterVolumeScalesAndSumsClampWithoutWrapping) {
    ASSERT_EQ(snd_init(), 0);
    int loud = load("loud.wv", std::vector<int>(10, 32767));
    snd_set_channel(1, 0.004f, 0);   // level 1
    // One voice at 255 and one at 1: the sum 32767 × 256 gives 32442 at master 100.
    snd_play(0, loud, 0);
    snd_play(1, loud, 0);
    EXPECT_EQ(mix(1)[0], 32442);
    for (int i = 0; i < 64; i++)
        snd_stop(i);

    // 64 full voices would overflow 32 bits in the master scaling; the result must clamp.
    for (int i = 0; i < 64; i++)
        ASSERT_GE(snd_play(0, loud, 0), 0);
    EXPECT_EQ(snd_play(0, loud, 0), -1);   // the 65th finds no voice
    EXPECT_EQ(mix(1)[0], 32767);
    for (int i = 0; i < 64; i++)
        snd_stop(i);

    client_config.snd_volume = 50;
    snd_update();
    snd_play(0, loud, 0);
    EXPECT_EQ(mix(1)[1], level_out(32767, 255, 50));
}

TEST_F(SoundTest, LargeRequestsMixInSlices) {
    ASSERT_EQ(snd_init(), 0);
    int sample = load("long.wv", std::vector<int>(2500, 1000));
    ASSERT_GE(snd_play(0, sample, 0), 0);
    std::vector<short> out = mix(3000);
    EXPECT_EQ(out[0], level_out(1000, 255));
    EXPECT_EQ(out[2 * 2499 + 1], level_out(1000, 255));   // across the 1024-frame slices
    EXPECT_EQ(out[2 * 2500], 0);                          // the voice ended and freed itself
    EXPECT_GE(snd_play(0, sample, 0), 0);
}

// A full sample table refuses the next file by name and keeps every sample it holds.
TEST_F(SoundTest, AFullSampleTableRefusesTheNextFileByName) {
    ASSERT_EQ(snd_init(), 0);
    scratch_write(dir / "tick.wv", media_encode_wv({100, 200, 300}, 1, 48000, 16));
    for (int i = 0; i < SND_MAX_SAMPLES; i++)
        ASSERT_EQ(snd_load_wv("tick.wv"), i);
    media_log_lines().clear();
    EXPECT_EQ(snd_load_wv("tick.wv"), -1);
    ASSERT_EQ(media_log_lines().size(), 1u);
    EXPECT_TRUE(media_log_contains("no free sample slot for tick.wv"));
    for (int i = 0; i < SND_MAX_SAMPLES; i++)
        ASSERT_NE(snd_sample(i), nullptr) << i;
}

TEST_F(SoundTest, OutOfRangeIdsAreRefused) {
    ASSERT_EQ(snd_init(), 0);
    int sample = load("s.wv", {1, 2, 3});
    struct {
        int channel, sample;
    } cases[] = {{-1, sample}, {16, sample}, {0, -1}, {0, 512}, {0, 100000}, {0, sample + 1}};
    for (auto &c : cases)
        EXPECT_EQ(snd_play(c.channel, c.sample, 0), -1) << c.channel << " " << c.sample;
    snd_stop(-1);
    snd_stop(64);
    snd_set_channel(-1, 1, 1);
    snd_set_channel(16, NAN, 1e30f);
    EXPECT_EQ(mix(4)[0], 0);
}

class SoundDeviceTest : public SoundTest {
protected:
    void SetUp() override {
        null_mode = false;
        setenv("SDL_AUDIODRIVER", "dummy", 0);   // never a real sound card from a test
        SoundTest::SetUp();
    }
};

TEST_F(SoundDeviceTest, DummyDeviceMixesWithAnOversizedBuffer) {
    client_config.snd_buffer_size = 4096;   // more than the mixer's 1024 frames per slice
    client_config.snd_rate = 0;             // invalid: the default is used and stored
    ASSERT_EQ(snd_init(), 0);
    EXPECT_TRUE(media_log_contains("sound init successful"));
    EXPECT_EQ(client_config.snd_rate, 48000);
    EXPECT_EQ(client_config.snd_buffer_size, 4096);
    int sample = load("short.wv", std::vector<int>(480, 3000));
    ASSERT_GE(sample, 0);
    for (int i = 0; i < 64; i++)
        snd_play(0, sample, 0);
    // The device's callback plays the voices out and frees them.
    int free_voice = -1;
    for (DEADLINE deadline(30); free_voice < 0 && !deadline.passed();) {
        sys_sleep(10);
        free_voice = snd_play(0, sample, 0);
    }
    EXPECT_GE(free_voice, 0);
}

// The device closes on a thread of its own while other shut-down work goes on; once snd_shutdown
// returns it is closed, and the next start opens and plays again. Either order of the two calls
// holds, and a second begin or a begin without a device is harmless.
TEST_F(SoundDeviceTest, ShutDownClosesTheDeviceMeanwhileAndStartsAgain) {
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(snd_init(), 0) << round;
        int sample = load("short.wv", std::vector<int>(4800, 3000));
        ASSERT_GE(sample, 0) << round;
        EXPECT_GE(snd_play(0, sample, 0), 0) << round;
        if (round < 2)
            snd_shutdown_begin();
        if (round == 1)
            snd_shutdown_begin();
        EXPECT_GE(snd_play(0, sample, 0), 0) << round;   // voices still fill; nothing mixes them
        EXPECT_EQ(snd_shutdown(), 0) << round;
        EXPECT_EQ(snd_play(0, sample, 0), -1) << round;
        snd_shutdown_begin();   // nothing open: nothing to close
    }
}

TEST_F(SoundDeviceTest, DisabledSoundLoadsNothing) {
    client_config.snd_enable = 0;
    ASSERT_EQ(snd_init(), 0);
    EXPECT_EQ(load("s.wv", {1, 2, 3}), 1);   // as without a device: id 1, nothing read
    EXPECT_EQ(snd_play(0, 1, 0), -1);        // and nothing to play from it
}

}   // namespace
