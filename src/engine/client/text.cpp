/*
 * Lays out strings with bitmap fonts and draws them as textured quads, a dark outline pass first
 * and the coloured glyphs over it. Fonts are loaded in sets of several sizes, and gfx_text_ex
 * picks one by the height the text will have in pixels. To wrap lines it calls itself on a copy of
 * the cursor, which measures without drawing. Between batch begin and end, glyphs are stored and
 * drawn together at the end. The default set, colour and batch are plain globals without a lock,
 * so the calls belong on one thread.
 */
#include "engine/client/text.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "base/system.h"
#include "engine/client/graphics.h"
#include "engine/storage.h"

namespace {

FONT_SET *default_font_set = nullptr;
float text_r = 1, text_g = 1, text_b = 1, text_a = 1;

// Holds position, texture area and colour by value, so later colour changes do not touch stored
// text. The font is only a pointer, so its set must stay in place until the batch is drawn.
struct KEPT_GLYPH {
    FONT *font;
    float x, y, w, h;
    float u0, v0, u1, v1;
    float r, g, b, a;   // the glyph's colour; its outline is black at 0.3 of a
};
enum { KEPT_GLYPHS_MAX = 4096 };
KEPT_GLYPH kept[KEPT_GLYPHS_MAX];
int kept_count = 0;
bool batching = false;

// Sets two textures per font instead of two per string. For glyphs in fonts A, B, A, the first
// round draws both A glyphs, the second draws B, and the third is skipped because A came earlier.
// Where texts in different fonts overlap, the font used later ends up on top.
void draw_kept() {
    // Each font in the order it was first used; its quads keep the order they were laid out in.
    for (int first = 0; first < kept_count; first++) {
        FONT *font = kept[first].font;
        bool earlier = false;
        for (int i = 0; i < first && !earlier; i++)
            earlier = kept[i].font == font;
        if (earlier)
            continue;
        for (int pass = 0; pass < 2; pass++) {
            gfx_texture_set(pass == 0 ? font->outline_texture : font->font_texture);
            gfx_quads_begin();
            for (int i = first; i < kept_count; i++) {
                const KEPT_GLYPH &k = kept[i];
                if (k.font != font)
                    continue;
                // Set for each quad because one batch can mix strings of different colours.
                if (pass == 0)
                    gfx_quads_setcolor(0, 0, 0, 0.3f * k.a);
                else
                    gfx_quads_setcolor(k.r, k.g, k.b, k.a);
                gfx_quads_setsubset(k.u0, k.v0, k.u1, k.v1);
                gfx_quads_draw_topleft(k.x, k.y, k.w, k.h);
            }
            gfx_quads_end();
        }
    }
    kept_count = 0;
}

void keep_glyph(FONT *font, float x, float y, float w, float h, const FONT_CHARACTER &ch) {
    // A full store is drawn at once and emptied, and the batch goes on; no glyph is dropped.
    if (kept_count == KEPT_GLYPHS_MAX)
        draw_kept();
    kept[kept_count++] = KEPT_GLYPH{font,      x,         y,      w,      h,      ch.tex_x0, ch.tex_y0,
                                    ch.tex_x1, ch.tex_y1, text_r, text_g, text_b, text_a};
}

// Reads little-endian on any host. The cast to short restores the sign: bytes FE FF give -2.
int read_i16(const unsigned char *p) { return (short)(p[0] | (p[1] << 8)); }

// Units-to-pixels factor of one axis; a degenerate mapping or an empty window counts as 1.
float pixel_factor(int pixels, float span) {
    // 800 pixels across 400 units give 2 pixels per unit. This is a float division, so a zero span
    // gives infinity or NaN, which the next test catches.
    float f = pixels / span;
    if (pixels <= 0 || span == 0 || !std::isfinite(f))
        return 1.0f;
    return f;
}

// Cuts a position to a whole pixel and returns it in units: 10.3 at 2 pixels per unit is 20.6,
// then 20, then 10.0. Glyphs placed between pixels would be blurred by texture filtering.
float snap(float value, float factor) {
    float pixels = std::trunc(value * factor);
    if (!std::isfinite(pixels))
        return 0.0f;
    return pixels / factor;
}

}   // namespace

// Checks the exact size before reading, so the fixed offsets below stay inside the data. On
// failure the font is left untouched.
int font_parse_metrics(FONT *font, const void *data, int size) {
    const unsigned char *p = (const unsigned char *)data;
    if (!data || size != FONT_FILE_SIZE)
        return -1;
    int font_size = read_i16(p), tex_w = read_i16(p + 2), tex_h = read_i16(p + 4);
    if (font_size < 1 || tex_w < 1 || tex_h < 1)
        return -1;
    font->size = font_size;
    const unsigned char *record = p + 10;
    for (int i = 0; i < 256; i++, record += 14) {
        int x = read_i16(record), y = read_i16(record + 2), w = read_i16(record + 4),
            h = read_i16(record + 6);
        FONT_CHARACTER &c = font->characters[i];
        // Texture positions become fractions of the texture, and the other measures become
        // fractions of the font size. A glyph 16 wide in a font of size 32 gets width 0.5, which
        // layout multiplies by the size being drawn.
        c.tex_x0 = x / (float)tex_w;
        c.tex_y0 = y / (float)tex_h;
        c.tex_x1 = (x + w) / (float)tex_w;
        c.tex_y1 = (y + h) / (float)tex_h;
        c.width = w / (float)font_size;
        c.height = h / (float)font_size;
        c.offset_x = read_i16(record + 8) / (float)font_size;
        c.offset_y = read_i16(record + 10) / (float)font_size;
        c.advance_x = read_i16(record + 12) / (float)font_size;
    }
    // The table follows the 10-byte header and 256 records of 14 bytes: 10 + 3584 = 3594. Entries
    // are two bytes apart, and the first byte of each is taken as a signed value.
    const unsigned char *kerning = p + 3594;
    for (int i = 0; i < 256 * 256; i++)
        font->kerning[i] = (signed char)kerning[i * 2];
    return 0;
}

int font_load(FONT *font, const char *filename) {
    SYS_FILE file = storage_open(filename, FILE_READ);
    if (!file)
        return -1;
    // One byte more than a metrics file holds, so a long file is told from an exact one.
    unsigned char *buffer = (unsigned char *)sys_alloc_here(FONT_FILE_SIZE + 1);
    if (!buffer) {
        sys_file_close(file);
        return -1;
    }
    unsigned total = 0;
    // Goes on until a read returns nothing, because one read may deliver less than was asked for.
    while (total < FONT_FILE_SIZE + 1) {
        unsigned got = sys_file_read(file, buffer + total, FONT_FILE_SIZE + 1 - total);
        if (got == 0)
            break;
        total += got;
    }
    sys_file_close(file);
    int result = font_parse_metrics(font, buffer, (int)total);
    sys_free(buffer);
    return result;
}

// Each format receives one int, the size, and exactly count ints must follow. The first failure
// ends the loading with -1, but the fonts loaded before it stay in the set and can be used. Pass
// the sizes in ascending order, as font_set_pick relies on it.
int font_set_load(FONT_SET *set, const char *metrics_format, const char *glyph_format,
                  const char *outline_format, int count, ...) {
    set->font_count = 0;
    if (count < 0 || count > FONT_SET_MAX) {
        sys_log("font/loading", "too many fonts in a set: %d", count);
        return -1;
    }
    va_list args;
    va_start(args, count);
    int result = 0;
    for (int i = 0; i < count; i++) {
        int size = va_arg(args, int);
        char metrics[256], glyphs[256], outlines[256];
        sys_str_format(metrics, sizeof(metrics), metrics_format, size);
        sys_str_format(glyphs, sizeof(glyphs), glyph_format, size);
        sys_str_format(outlines, sizeof(outlines), outline_format, size);
        FONT *font = &set->fonts[set->font_count];
        if (size < 1 || font_load(font, metrics) != 0) {
            sys_log("font/loading", "failed loading font %s.", metrics);
            result = -1;
            break;
        }
        // Replaces the size read from the file. The glyph measures were already divided by the
        // file's value, so only picking and the kerning scale use this one.
        font->size = size;
        font->font_texture = gfx_load_texture(glyphs, IMG_ALPHA, TEXLOAD_NORESAMPLE);
        font->outline_texture = gfx_load_texture(outlines, IMG_ALPHA, TEXLOAD_NORESAMPLE);
        set->font_count++;
    }
    va_end(args);
    return result;
}

// Walks from the last font to the first, so the lowest index that is large enough wins. With sizes
// 8, 12 and 20, a request for 10 gives 12, and a request for 30 falls back to 20.
FONT *font_set_pick(FONT_SET *set, int pixel_size) {
    if (!set || set->font_count <= 0)
        return nullptr;
    FONT *picked = nullptr;
    for (int i = set->font_count - 1; i >= 0; i--)
        if (set->fonts[i].size >= pixel_size)
            picked = &set->fonts[i];
    return picked ? picked : &set->fonts[set->font_count - 1];
}

void gfx_text_set_default_font(FONT_SET *set) { default_font_set = set; }

// Clearing the cursor leaves font_set null, which selects the default set. A line width of -1
// means no limit.
void gfx_text_set_cursor(TEXT_CURSOR *cursor, float x, float y, float size, int flags) {
    memset(cursor, 0, sizeof(*cursor));
    cursor->font_size = size;
    cursor->start_x = x;
    cursor->start_y = y;
    cursor->x = x;
    cursor->y = y;
    cursor->line_width = -1;
    cursor->flags = flags;
}

// Starts at the cursor and leaves the pen's x in it, so a further call continues the line. Without
// TEXTFLAG_RENDER it only measures, in a single pass.
void gfx_text_ex(TEXT_CURSOR *cursor, const char *text, int length) {
    // Size 0 only finds out whether there is any font at all; the real choice follows once the
    // pixel size is known.
    FONT *font = font_set_pick(cursor->font_set ? cursor->font_set : default_font_set, 0);
    if (!font || !text)
        return;

    float screen_x0, screen_y0, screen_x1, screen_y1;
    gfx_get_screen(&screen_x0, &screen_y0, &screen_x1, &screen_y1);
    float fx = pixel_factor(gfx_screen_width(), screen_x1 - screen_x0);
    float fy = pixel_factor(gfx_screen_height(), screen_y1 - screen_y0);

    float pixel_size_f = cursor->font_size * fy;
    // The negated test also turns NaN into 0, and the cap below keeps a huge size from overflowing
    // the int conversion.
    if (!(pixel_size_f >= 0))
        pixel_size_f = 0;
    if (pixel_size_f > 1024)
        pixel_size_f = 1024;
    int pixel_size = (int)pixel_size_f;
    // The size is rounded down to whole pixels and turned back into units. A size of 10.3 at 2
    // pixels per unit is 20 pixels and is laid out as 10.
    float size = pixel_size / fy;
    font = font_set_pick(cursor->font_set ? cursor->font_set : default_font_set, pixel_size);
    float font_size = (float)(font->size > 0 ? font->size : 1);

    // A length beyond the end of the string is harmless, as counting stops at the terminator.
    size_t text_length = length < 0 ? strlen(text) : strnlen(text, (size_t)length);
    const char *end = text + text_length;
    float start_x = snap(cursor->start_x, fx);
    float pen_x0 = snap(cursor->x, fx), pen_y0 = snap(cursor->y, fy);
    int render = cursor->flags & TEXTFLAG_RENDER;
    // With TEXTFLAG_STOP_AT_END the text is cut at the line width instead of wrapped. Both
    // measuring calls below turn wrapping off, so the recursion goes one level deep.
    int wrap = cursor->line_width > 0 && !(cursor->flags & TEXTFLAG_STOP_AT_END);
    int line_break_happened = 0;
    float draw_x = pen_x0, draw_y = pen_y0;

    // A batch keeps the glyphs of the second pass and draws both passes from them at its end.
    int keep = render && batching;
    if (keep)
        render = 0;
    // Both passes lay out the text from the same start, so outline and glyph land on the same
    // spot. Measuring has nothing to draw and runs the second pass alone.
    for (int pass = render || keep ? 0 : 1; pass < 2; pass++) {
        const char *current = text;
        draw_x = pen_x0;
        draw_y = pen_y0;
        // The pen at the start of a line must always take at least one character, or wrapping
        // a word that never fits would go on forever.
        int line_start = draw_x == start_x;
        if (render) {
            gfx_texture_set(pass == 0 ? font->outline_texture : font->font_texture);
            gfx_quads_begin();
            if (pass == 0)
                gfx_quads_setcolor(0, 0, 0, 0.3f * text_a);
            else
                gfx_quads_setcolor(text_r, text_g, text_b, text_a);
        }
        int stopped = 0;
        while (current < end && !stopped) {
            int new_line = 0;
            const char *batch_end = end;
            if (wrap) {
                const char *word_end = current;
                while (word_end < end && *word_end != ' ' && *word_end != '\t' && *word_end != '\n')
                    word_end++;
                if (word_end < end)
                    word_end++;
                int word_length = (int)(word_end - current);

                TEXT_CURSOR compare = *cursor;
                compare.x = draw_x;
                compare.y = draw_y;
                compare.flags &= ~TEXTFLAG_RENDER;
                compare.line_width = -1;
                gfx_text_ex(&compare, current, word_length);

                // The word is wider than a whole line, so the cutter counts how many characters
                // still fit. With a line of 100 and 10 per character, 15 characters at the line
                // start split after 10. With the pen at 70 only 3 fit, too few to split for, so
                // the whole word moves down.
                if (compare.x - draw_x > cursor->line_width) {
                    TEXT_CURSOR cutter = *cursor;
                    cutter.charcount = 0;
                    cutter.x = draw_x;
                    cutter.y = draw_y;
                    cutter.flags &= ~TEXTFLAG_RENDER;
                    cutter.flags |= TEXTFLAG_STOP_AT_END;
                    gfx_text_ex(&cutter, current, word_length);
                    word_length = cutter.charcount;
                    if (line_start)
                        word_length = word_length < 1 ? 1 : word_length;
                    else if (word_length <= 3)
                        word_length = 0;
                    new_line = 1;
                } else if (compare.x - cursor->start_x > cursor->line_width && !line_start) {
                    word_length = 0;
                    new_line = 1;
                }
                batch_end = current + word_length;
            }
            if (batch_end > end)
                batch_end = end;

            for (; current < batch_end; current++) {
                // Each byte is one glyph. Unsigned keeps bytes above 127 from becoming negative
                // indexes.
                unsigned char c = (unsigned char)*current;
                if (c == '\n') {
                    draw_x = start_x;
                    draw_y = snap(draw_y + size, fy);
                    line_start = 1;
                    continue;
                }
                const FONT_CHARACTER &ch = font->characters[c];
                unsigned char next = (unsigned char)current[1];
                // Kerning depends on the pair: A (65) before V (86) reads entry 65 + 86 * 256 =
                // 22081. The last character pairs with the byte after the given length, often the
                // terminator, so that byte must be readable.
                float advance = ch.advance_x + font->kerning[c + next * 256] / font_size;
                if ((cursor->flags & TEXTFLAG_STOP_AT_END) &&
                    draw_x + advance * size - cursor->start_x > cursor->line_width) {
                    stopped = 1;
                    break;
                }
                if (render) {
                    gfx_quads_setsubset(ch.tex_x0, ch.tex_y0, ch.tex_x1, ch.tex_y1);
                    gfx_quads_draw_topleft(draw_x + ch.offset_x * size, draw_y + ch.offset_y * size,
                                           ch.width * size, ch.height * size);
                } else if (keep && pass == 1) {
                    keep_glyph(font, draw_x + ch.offset_x * size, draw_y + ch.offset_y * size,
                               ch.width * size, ch.height * size, ch);
                }
                draw_x += advance * size;
                cursor->charcount++;
                line_start = 0;
            }
            if (new_line && !stopped) {
                draw_x = start_x;
                draw_y = snap(draw_y + size, fy);
                line_break_happened = 1;
                line_start = 1;
            }
        }
        if (render)
            gfx_quads_end();
    }

    cursor->x = draw_x;
    if (line_break_happened)
        cursor->y = draw_y;
}

// A max_width of zero or less turns wrapping off.
void gfx_text(float x, float y, float size, const char *text, float max_width) {
    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, x, y, size, TEXTFLAG_RENDER);
    cursor.line_width = max_width;
    gfx_text_ex(&cursor, text, -1);
}

// Starting at 0 makes the final pen position the width; with newlines it is that of the last line.
// It depends on the current screen mapping through the whole-pixel size, so measure under the
// mapping used for drawing.
float gfx_text_width(float size, const char *text, int length) {
    TEXT_CURSOR cursor;
    gfx_text_set_cursor(&cursor, 0, 0, size, 0);
    gfx_text_ex(&cursor, text, length);
    return cursor.x;
}

// Batches do not nest. Stored positions are in screen units, so the mapping should stay the same
// until the batch ends.
void gfx_text_batch_begin() {
    sys_assert(!batching, "called gfx_text_batch_begin twice");
    batching = true;
}

// The text appears only now, over whatever was drawn since it was laid out, unless the store
// filled up earlier.
void gfx_text_batch_end() {
    sys_assert(batching, "called gfx_text_batch_end without begin");
    batching = false;
    draw_kept();
}

// Stays in force for later text until changed. The alpha also scales the outline, at 0.3 of its
// value.
void gfx_text_color(float r, float g, float b, float a) {
    text_r = r;
    text_g = g;
    text_b = b;
    text_a = a;
}
