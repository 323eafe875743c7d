// Renders a TrueType font into the client's bitmap fonts: for each pixel size a ".tfnt" metrics
// file, a glyph texture and an outline texture (both white RGBA with coverage in alpha).
//
// usage: pindrel-font FONT.ttf OUTPUT_DIR SIZE...
// writes OUTPUT_DIR/default_font<SIZE>.tfnt, default_font<SIZE>.png, default_font<SIZE>_b.png
//
// Byte values map to Latin-1 code points (32-126, 160-255); the rest stay empty. The size is the
// line height: ascender plus descender fill it, so a line of text at size s is s units tall.
// Glyph cells carry a margin wide enough for the outline, which is the glyph dilated by a disc,
// so both textures share one set of rectangles.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/cmdline.h"
#include "engine/client/image.h"
#include <vector>

namespace {

struct GLYPH {
    int x, y, w, h;
    int offset_x, offset_y, advance;
    std::vector<unsigned char> coverage;   // w × h, margin included
};

int codepoint_of(int byte) {
    if ((byte >= 32 && byte < 127) || byte >= 160)
        return byte;
    return 0;
}

// White RGBA with the coverage in alpha.
bool write_png(const std::string &path, int w, int h, const std::vector<unsigned char> &alpha) {
    std::vector<unsigned char> rgba((size_t)w * h * 4, 255);
    for (size_t i = 0; i < (size_t)w * h; i++)
        rgba[i * 4 + 3] = alpha[i];
    IMAGE_INFO image = {w, h, IMG_RGBA, rgba.data()};
    return image_save_png(path.c_str(), &image, nullptr) == 0;
}

void put16(std::vector<unsigned char> &out, int value) {
    out.push_back((unsigned char)(value & 0xff));
    out.push_back((unsigned char)((value >> 8) & 0xff));
}

int render_size(FT_Face face, int size, const std::string &dir) {
    // Scale so that ascender + descender (in font units) is exactly one line of `size` pixels.
    int line_units = face->ascender - face->descender;
    if (line_units <= 0)
        line_units = face->units_per_EM;
    double em_pixels = (double)size * face->units_per_EM / line_units;
    // Hinted TrueType sizes snap to whole pixels per em, which would make neighbouring sizes
    // identical; render at the next whole size and scale the outlines down to the exact one.
    int ppem = (int)std::ceil(em_pixels);
    double scale = em_pixels / ppem;
    if (FT_Set_Pixel_Sizes(face, 0, ppem) != 0) {
        fprintf(stderr, "cannot set size %d\n", size);
        return 1;
    }
    FT_Matrix matrix = {(FT_Fixed)std::lround(scale * 65536), 0, 0, (FT_Fixed)std::lround(scale * 65536)};
    FT_Set_Transform(face, &matrix, nullptr);
    int ascender = (int)std::lround((double)face->ascender * em_pixels / face->units_per_EM);
    int radius = std::max(1, (size + 6) / 12);
    int margin = radius + 1;

    GLYPH glyphs[256];
    FT_UInt indices[256] = {};
    for (int b = 0; b < 256; b++) {
        GLYPH &g = glyphs[b];
        g = GLYPH{0, 0, 0, 0, 0, 0, 0, {}};
        int cp = codepoint_of(b);
        if (!cp)
            continue;
        indices[b] = FT_Get_Char_Index(face, cp);
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        g.advance = (int)((slot->advance.x + 32) >> 6);
        const FT_Bitmap &bm = slot->bitmap;
        if (bm.width == 0 || bm.rows == 0)
            continue;
        g.w = (int)bm.width + 2 * margin;
        g.h = (int)bm.rows + 2 * margin;
        g.offset_x = slot->bitmap_left - margin;
        g.offset_y = ascender - slot->bitmap_top - margin;
        g.coverage.assign((size_t)g.w * g.h, 0);
        for (unsigned y = 0; y < bm.rows; y++)
            for (unsigned x = 0; x < bm.width; x++)
                g.coverage[(size_t)(y + margin) * g.w + x + margin] = bm.buffer[(size_t)y * bm.pitch + x];
    }

    // Tab has no outline of its own; it moves the pen like four spaces so tabbed log lines line up.
    glyphs[(int)'\t'].advance = 4 * glyphs[(int)' '].advance;

    // Shelf packing into a power-of-two texture.
    int tex_w = size <= 20 ? 256 : 512, pen_x = 1, pen_y = 1, shelf = 0;
    for (GLYPH &g : glyphs) {
        if (!g.w)
            continue;
        // A glyph wider than the texture cannot be packed at all; say so rather than write past it.
        if (g.w + 2 > tex_w) {
            fprintf(stderr, "size %d: a glyph of %d pixels does not fit a %d-pixel texture\n", size, g.w,
                    tex_w);
            return 1;
        }
        if (pen_x + g.w + 1 > tex_w) {
            pen_x = 1;
            pen_y += shelf + 1;
            shelf = 0;
        }
        g.x = pen_x;
        g.y = pen_y;
        pen_x += g.w + 1;
        shelf = std::max(shelf, g.h);
    }
    int tex_h = 1;
    while (tex_h < pen_y + shelf + 1)
        tex_h *= 2;

    std::vector<unsigned char> fill((size_t)tex_w * tex_h, 0), outline((size_t)tex_w * tex_h, 0);
    for (GLYPH &g : glyphs) {
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++) {
                fill[(size_t)(g.y + y) * tex_w + g.x + x] = g.coverage[(size_t)y * g.w + x];
                // Dilation by a disc of `radius`, so the outline is as round as the glyph.
                int best = 0;
                for (int dy = -radius; dy <= radius; dy++)
                    for (int dx = -radius; dx <= radius; dx++) {
                        int sx = x + dx, sy = y + dy;
                        if (dx * dx + dy * dy > radius * radius + radius || sx < 0 || sy < 0 || sx >= g.w ||
                            sy >= g.h)
                            continue;
                        best = std::max(best, (int)g.coverage[(size_t)sy * g.w + sx]);
                    }
                outline[(size_t)(g.y + y) * tex_w + g.x + x] = (unsigned char)best;
            }
    }

    std::vector<unsigned char> metrics;
    put16(metrics, size);
    put16(metrics, tex_w);
    put16(metrics, tex_h);
    put16(metrics, 0);
    put16(metrics, 0);
    for (const GLYPH &g : glyphs) {
        put16(metrics, g.x);
        put16(metrics, g.y);
        put16(metrics, g.w);
        put16(metrics, g.h);
        put16(metrics, g.offset_x);
        put16(metrics, g.offset_y);
        put16(metrics, g.advance);
    }
    // Index left + 256 × right: the pair's adjustment in whole pixels.
    for (int right = 0; right < 256; right++)
        for (int left = 0; left < 256; left++) {
            int value = 0;
            FT_Vector k;
            if (FT_HAS_KERNING(face) && indices[left] && indices[right] &&
                FT_Get_Kerning(face, indices[left], indices[right], FT_KERNING_DEFAULT, &k) == 0)
                value = (int)std::lround(k.x * scale / 64.0);
            put16(metrics, std::max(-128, std::min(127, value)));
        }

    std::string base = dir + "/default_font" + std::to_string(size);
    FILE *f = fopen((base + ".tfnt").c_str(), "wb");
    bool ok = f && fwrite(metrics.data(), 1, metrics.size(), f) == metrics.size();
    if (f)
        ok = fclose(f) == 0 && ok;
    ok = ok && write_png(base + ".png", tex_w, tex_h, fill) &&
         write_png(base + "_b.png", tex_w, tex_h, outline);
    if (!ok) {
        fprintf(stderr, "cannot write %s.*\n", base.c_str());
        return 1;
    }
    return 0;
}

}   // namespace

static const CMDLINE_USAGE usage = {
    "pindrel-font",
    "FONT.ttf OUTPUT_DIR SIZE...",
    "Render a TrueType font into Pindrel's bitmap fonts.",
    "  writes OUTPUT_DIR/default_font<SIZE>.tfnt, default_font<SIZE>.png and default_font<SIZE>_b.png",
    nullptr,
    0};

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    if (status >= 0)
        return status;
    if (argc < 4) {
        cmdline_usage_error(&usage);
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        fprintf(stderr, "cannot open font %s\n", argv[1]);
        return 1;
    }
    int result = 0;
    for (int i = 3; i < argc && result == 0; i++) {
        int size = atoi(argv[i]);
        if (size < 1 || size > 256) {
            fprintf(stderr, "bad size %s\n", argv[i]);
            return 2;
        }
        result = render_size(face, size, argv[2]);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return result;
}
