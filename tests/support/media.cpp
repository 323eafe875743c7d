#include "support/media.h"

#include <png.h>
#include <wavpack/wavpack.h>

#include <cstring>

#include "base/system.h"

namespace {

void capture(const char *line) {
    media_log_lines().push_back(line);
}

void png_append(png_structp png, png_bytep data, size_t length) {
    ((std::string *)png_get_io_ptr(png))->append((const char *)data, length);
}

void png_no_flush(png_structp) {}

int wv_append(void *id, void *data, int32_t count) {
    ((std::string *)id)->append((const char *)data, count);
    return 1;
}

void put16(std::string &out, int value) {
    out.push_back((char)(value & 0xff));
    out.push_back((char)((value >> 8) & 0xff));
}

}   // namespace

std::vector<std::string> &media_log_lines() {
    static std::vector<std::string> lines;
    static bool added = false;
    if (!added) {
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
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, width, height, bit_depth, color_type,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, (png_const_colorp)palette.data(), (int)palette.size() / 3);
    png_write_info(png, info);
    size_t row = pixels.size() / height;
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; y++)
        rows[y] = (png_bytep)pixels.data() + row * y;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string media_encode_wv(const std::vector<int> &samples, int channels, int rate,
                            int bits_per_sample) {
    std::string out;
    WavpackContext *wpc = WavpackOpenFileOutput(wv_append, &out, nullptr);
    WavpackConfig config;
    memset(&config, 0, sizeof(config));
    config.bytes_per_sample = (bits_per_sample + 7) / 8;
    config.bits_per_sample = bits_per_sample;
    config.num_channels = channels;
    config.channel_mask = channels == 1 ? 4 : channels == 2 ? 3 : 7;
    config.sample_rate = rate;
    uint32_t frames = (uint32_t)(samples.size() / channels);
    if (!WavpackSetConfiguration(wpc, &config, frames) || !WavpackPackInit(wpc)) {
        WavpackCloseFile(wpc);
        return "";
    }
    std::vector<int32_t> buffer(samples.begin(), samples.end());
    WavpackPackSamples(wpc, buffer.data(), frames);
    WavpackFlushSamples(wpc);
    WavpackCloseFile(wpc);
    return out;
}

TFNT_BUILDER::TFNT_BUILDER(int size_, int advance) : size(size_) {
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
    for (signed char k : kerning)
        put16(out, k);
    return out;
}
