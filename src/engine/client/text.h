// Text rendering from pre-rendered bitmap fonts.
//
// A font set holds one font per pixel size: a ".tfnt" metrics file plus a glyph and an outline
// alpha texture. Text picks the font closest above its on-screen pixel size, snaps the pen to
// whole pixels, and draws each string twice (a dark outline, then the glyphs) in at most two quad
// batches. A caller-owned cursor carries the pen between calls, so a line can be drawn in pieces,
// measured, wrapped at a width or cut where it stops fitting.
// Limits: text is laid out byte by byte (no UTF-8 decoding; bytes 128-255 use their own glyphs).
// Every text passed must be terminated: kerning looks one byte past the laid-out range.
#pragma once

enum { TEXTFLAG_RENDER = 1, TEXTFLAG_STOP_AT_END = 4 };
enum { FONT_FILE_SIZE = 134666, FONT_SET_MAX = 14 };

struct FONT_CHARACTER {
    float tex_x0, tex_y0, tex_x1, tex_y1;   // texture rectangle, 0..1
    float width, height;                    // all below in units of the font size
    float offset_x, offset_y;               // pen to the glyph's top-left corner
    float advance_x;
};

struct FONT {
    int font_texture;
    int outline_texture;
    int size;   // pixels
    FONT_CHARACTER characters[256];
    signed char kerning[256 * 256];   // pixels, at left + 256 × right
};

struct FONT_SET {
    int font_count;   // fonts actually loaded, ascending sizes
    FONT fonts[FONT_SET_MAX];
};

struct TEXT_CURSOR {
    int flags;
    int charcount;
    float start_x, start_y;
    float line_width;     // 0 or less: no limit
    float x, y;           // the pen; y is the top of the current line
    FONT_SET *font_set;   // null: the default set
    float font_size;
};

// Loads `count` (at most 14) sizes from three name formats taking the size as their one
// argument. Returns 0, or -1 at the first metrics file that fails ("failed loading font %s.");
// the fonts loaded before it stay usable.
int font_set_load(FONT_SET *set, const char *metrics_format, const char *glyph_format,
                  const char *outline_format, int count, ...);
// 0, or -1 when the file cannot be opened or is not a valid metrics file (textures untouched).
int font_load(FONT *font, const char *filename);
// The metrics part of font_load over bytes in memory: exactly 134666 bytes with size and
// texture sides of at least 1. 0 or -1.
int font_parse_metrics(FONT *font, const void *data, int size);
FONT *font_set_pick(FONT_SET *set, int pixel_size);   // null for an empty set

void gfx_text_set_default_font(FONT_SET *set);
void gfx_text_set_cursor(TEXT_CURSOR *cursor, float x, float y, float size, int flags);
void gfx_text_ex(TEXT_CURSOR *cursor, const char *text, int length);   // length < 0: all
void gfx_text(float x, float y, float size, const char *text, float max_width);
float gfx_text_width(float size, const char *text, int length);
void gfx_text_color(float r, float g, float b, float a);
// Between these two, rendered text is kept and drawn at the end instead: font by font, every
// outline and then every glyph, so a panel of labels changes texture twice a font rather than
// twice a text (a software renderer pays for each change). The picture is the same for texts that
// overlap neither each other nor anything drawn before the end; the screen mapping, blending and
// clipping at the end apply to all of them. Nesting is a programming error.
void gfx_text_batch_begin();
void gfx_text_batch_end();
