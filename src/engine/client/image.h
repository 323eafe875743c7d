// Images: PNG files to and from plain pixel records; the one place libpng is set up.
//
// libpng reports errors by longjmp. Every object it touches across that jump lives in a record
// behind a pointer, so nothing on the stack is clobbered, and every failure is a return value.
// The decoder reads from memory or from an open file, checks each read against what is left and
// refuses sides of 0 or above IMAGE_MAX_SIZE before it allocates. The encoder writes any colour
// type and depth the file format has, through a write function, so files and memory share it.
// Limits: no text, gamma or colour-profile chunks are written; none read are kept.
#pragma once
#include <cstddef>

#include "base/system.h"

enum { IMG_AUTO = -1, IMG_RGB = 0, IMG_RGBA = 1, IMG_ALPHA = 2 };
enum { IMAGE_MAX_SIZE = 8192 };

struct IMAGE_INFO {
    int width;
    int height;
    int format;   // IMG_RGB or IMG_RGBA
    void *data;   // rows top to bottom, tightly packed; the caller releases it with sys_free
};

// The colour types of the PNG format, by their numbers in the file.
enum {
    IMAGE_PNG_GREY = 0,
    IMAGE_PNG_RGB = 2,
    IMAGE_PNG_PALETTE = 3,
    IMAGE_PNG_GREY_ALPHA = 4,
    IMAGE_PNG_RGBA = 6
};

// How a file stores its pixels: what the decoder found, or what the encoder is to write.
struct IMAGE_PNG_FORMAT {
    int colour_type;                // IMAGE_PNG_*
    int bit_depth;                  // 1, 2, 4, 8 or 16, as the colour type allows
    int interlaced;                 // Adam7
    int compression;                // writing: the zlib level 0-9, or -1 for the library's default
    const unsigned char *palette;   // writing IMAGE_PNG_PALETTE: RGB triples
    int palette_entries;
};

// 1 on success, 0 when the input is no PNG we take. Palette, grey and 16-bit images arrive as 8-bit
// RGB or RGBA; `format` IMG_RGBA makes every image RGBA (opaque where the file has no alpha), IMG_AUTO
// keeps RGB where the file has no alpha. `found`, when not null, receives how the file stored it.
int image_decode_png(IMAGE_INFO *image, const void *data, size_t size, int format, IMAGE_PNG_FORMAT *found);
int image_read_png(IMAGE_INFO *image, SYS_FILE file, int format, IMAGE_PNG_FORMAT *found);
int image_load_png(IMAGE_INFO *image, const char *path, int format, IMAGE_PNG_FORMAT *found);

// Receives the encoded bytes in order; returns 0, or -1 to fail the encode.
typedef int (*IMAGE_WRITE_FN)(void *user, const void *data, size_t size);

// Writes `image` (its width, height and rows) as a PNG. With `format` null the rows are 8-bit RGB or
// RGBA as image->format says; otherwise they are tightly packed rows of `format`'s colour type and
// depth (16-bit samples big-endian). 0 on success, -1 on a bad size, a bad format or a failed write.
int image_write_png(const IMAGE_INFO *image, const IMAGE_PNG_FORMAT *format, IMAGE_WRITE_FN write,
                    void *user);
// The same into the file at `path`; a half-written file is removed. 0 on success, -1 on failure.
int image_save_png(const char *path, const IMAGE_INFO *image, const IMAGE_PNG_FORMAT *format);
