/*
 * Makes PNG, WavPack and font data in memory, and checks what the engine logs and draws. The
 * encoders pass a string through a library callback that appends to it, so nothing touches the
 * disk until a test writes it. The log helpers share one process-wide list, filled by a sink that
 * the first access installs.
 */
#include "support/media.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/system.h"
#include "engine/client/image.h"

namespace {

void capture(const char *line) { media_log_lines().push_back(line); }

int append(void *out, const void *data, size_t size) {
    ((std::string *)out)->append((const char *)data, size);
    return 0;
}

int wv_append(void *id, void *data, int32_t count) {
    ((std::string *)id)->append((const char *)data, count);
    // WavPack takes nonzero as success, the reverse of the PNG callback above.
    return 1;
}

// Low byte first, negatives in two's complement: 300 gives 2C 01 and -1 gives FF FF.
void put16(std::string &out, int value) {
    out.push_back((char)(value & 0xff));
    out.push_back((char)((value >> 8) & 0xff));
}

}   // namespace

std::vector<std::string> &media_log_lines() {
    static std::vector<std::string> lines;
    static bool added = false;
    if (!added) {
        // Set before the sink is added, because capture() comes back through this function. Lines
        // logged before the first call are not in the list.
        added = true;
        sys_log_add_sink(capture);
    }
    return lines;
}

bool media_log_contains(const std::string &text) {
    for (const std::string &line : media_log_lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string media_encode_png(int width, int height, int color_type, int bit_depth,
                             const std::vector<unsigned char> &pixels, bool interlace,
                             const std::vector<unsigned char> &palette) {
    std::string out;
    IMAGE_INFO image = {width, height, IMG_AUTO, (void *)pixels.data()};
    // The palette holds three bytes per entry, hence the division.
    IMAGE_PNG_FORMAT format = {color_type, bit_depth, interlace, -1, palette.data(), (int)palette.size() / 3};
    if (image_write_png(&image, &format, append, &out) != 0)
        return "";
    return out;
}

std::string media_encode_wv(const std::vector<int> &samples, int channels, int rate, int bits_per_sample) {
    std::string out;
    WavpackContext *wpc = WavpackOpenFileOutput(wv_append, &out, nullptr);
    WavpackConfig config;
    memset(&config, 0, sizeof(config));
    // Rounded up to whole bytes: 12 bits take 2.
    config.bytes_per_sample = (bits_per_sample + 7) / 8;
    config.bits_per_sample = bits_per_sample;
    config.num_channels = channels;
    // Speaker bits: front centre for mono, left and right for stereo, all three for three
    // channels.
    config.channel_mask = channels == 1 ? 4 : channels == 2 ? 3 : 7;
    config.sample_rate = rate;
    // Samples are interleaved and WavPack counts them per channel: 6 stereo values are 3 frames.
    uint32_t frames = (uint32_t)(samples.size() / channels);
    if (!WavpackSetConfiguration(wpc, &config, frames) || !WavpackPackInit(wpc)) {
        WavpackCloseFile(wpc);
        return "";
    }
    std::vector<int32_t> buffer(samples.begin(), samples.end());
    WavpackPackSamples(wpc, buffer.data(), frames);
    // Writes out the last, partly filled block; without it the end of the sound would be missing.
    WavpackFlushSamples(wpc);
    WavpackCloseFile(wpc);
    return out;
}

TFNT_BUILDER::TFNT_BUILDER(int size_, int advance) : size(size_) {
    // Places 1 by 1 glyphs on a grid 16 wide: character 65 lies at x 1, y 4.
    for (int i = 0; i < 256; i++)
        glyphs[i] = TFNT_GLYPH{i % 16, i / 16, 1, 1, 0, 0, advance};
}

std::string TFNT_BUILDER::bytes() const {
    std::string out;
    put16(out, size);
    put16(out, tex_w);
    put16(out, tex_h);
    put16(out, 0);
    put16(out, 0);
    for (const TFNT_GLYPH &g : glyphs) {
        put16(out, g.x);
        put16(out, g.y);
        put16(out, g.w);
        put16(out, g.h);
        put16(out, g.offset_x);
        put16(out, g.offset_y);
        put16(out, g.advance);
    }
    // Each signed byte widens to 16 bits, so negative kerning keeps its sign.
    for (signed char k : kerning)
        put16(out, k);
    return out;
}

int media_keep_screenshot(const std::string &dir, const std::string &to, int *width, int *height) {
    std::string file;
    // The loop does not stop at a match, so the highest number wins.
    for (int i = 0; i < 1000; i++) {
        char candidate[64];
        snprintf(candidate, sizeof(candidate), "/screenshot%04d.png", i);
        if (access((dir + candidate).c_str(), F_OK) == 0)
            file = dir + candidate;
    }
    if (file.empty())
        return -1;
    // The file is moved, so a later call will not find this screenshot again.
    if (rename(file.c_str(), to.c_str()) != 0)
        return -2;
    IMAGE_INFO image;
    if (image_load_png(&image, to.c_str(), IMG_AUTO, nullptr) != 1)
        return -3;
    *width = image.width;
    *height = image.height;
    // Just the dimensions are wanted, so the decoded pixels are released here.
    sys_free(image.data);
    return 0;
}

int media_largest_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); i++)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}
