// Fixtures for the graphics, input, text and sound tests: captured log lines, encoders that
// build PNG and WavPack files in memory, and a builder for synthetic ".tfnt" metrics.
#pragma once
#include <string>
#include <vector>

// Every log line from the moment of the first call, in order.
std::vector<std::string> &media_log_lines();
bool media_log_contains(const std::string &text);

// An 8- or 16-bit PNG of any colour type from raw rows (tightly packed, big-endian for 16 bit).
std::string media_encode_png(int width, int height, int color_type, int bit_depth,
                             const std::vector<unsigned char> &pixels, bool interlace = false,
                             const std::vector<unsigned char> &palette = {});

// Moves the highest-numbered "screenshotNNNN.png" of `dir` to `to` and reads its size: 0, or -1
// when there is none, -2 when it cannot be moved, -3 when the moved file is not a PNG.
int media_keep_screenshot(const std::string &dir, const std::string &to, int *width, int *height);

// The largest difference of one channel between two pictures of the same size, or 256 when their
// sizes differ. Without a depth buffer the software renderer blends onto a freshly cleared area by
// another route than onto drawn pixels, a level or two apart: pictures that should be the same are
// held to at most that.
int media_largest_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);
enum { MEDIA_BLEND_ROUNDING = 2 };

// A WavPack stream of interleaved integer samples.
std::string media_encode_wv(const std::vector<int> &samples, int channels, int rate, int bits_per_sample);

// A metrics file: every glyph `advance` pixels wide (a 1×1 texel rectangle at its byte value)
// unless set otherwise.
struct TFNT_GLYPH {
    int x, y, w, h, offset_x, offset_y, advance;
};
struct TFNT_BUILDER {
    int size = 10, tex_w = 256, tex_h = 256;
    TFNT_GLYPH glyphs[256];
    std::vector<signed char> kerning = std::vector<signed char>(65536, 0);
    explicit TFNT_BUILDER(int size = 10, int advance = 10);
    std::string bytes() const;
};
