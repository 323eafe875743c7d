/*
 * Decodes PNG streams into tightly packed 8-bit rows and encodes such rows back, with libpng doing
 * the format work. Each decoding entry point describes its input in a PNG_SOURCE and goes through
 * decode, which owns the cleanup, while decode_into may stop halfway by a return or a libpng jump.
 * Encoding is built the same way: image_write_png cleans up after encode_into, and the bytes leave
 * through a PNG_SINK. libpng needs its order kept: header, then transforms or palette, then row
 * sizes, then pixels.
 */
#include "engine/client/image.h"

#include <png.h>

#include <cstring>

namespace {

// Where png_read_source takes its bytes from. A non-null file wins and leaves the other fields
// unused; otherwise data is read from pos, which never passes size.
struct PNG_SOURCE {
    SYS_FILE file;
    const unsigned char *data;
    size_t size;
    size_t pos;
};

// What decode has to release after any exit from decode_into. A null field was not created yet, or
// has been handed on.
struct PNG_DECODE {
    png_structp png;
    png_infop info;
    unsigned char *pixels;
    png_bytep *rows;
};

// libpng requires that this does not return; the jump lands at the setjmp in decode_into or
// encode_into.
void png_error_handler(png_structp png, png_const_charp message) { png_longjmp(png, 1); }

void png_warning_handler(png_structp png, png_const_charp message) {}

void png_read_source(png_structp png, png_bytep out, size_t length) {
    PNG_SOURCE *source = (PNG_SOURCE *)png_get_io_ptr(png);
    if (source->file) {
        size_t done = 0;
        while (done < length) {
            // sys_file_read takes an unsigned count, so a longer request is split into pieces of
            // at most 1 GiB.
            unsigned chunk = (unsigned)(length - done > (1u << 30) ? (1u << 30) : length - done);
            unsigned got = sys_file_read(source->file, out + done, chunk);
            if (got == 0)
                png_error(png, "truncated");
            done += got;
        }
        return;
    }
    // Comparing with what is left, rather than adding length to pos, cannot overflow.
    if (length > source->size - source->pos)
        png_error(png, "truncated");
    memcpy(out, source->data + source->pos, length);
    source->pos += length;
}

int decode_into(PNG_DECODE *d, PNG_SOURCE *source, int format, IMAGE_INFO *image, IMAGE_PNG_FORMAT *found) {
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_handler, png_warning_handler);
    if (!d->png)
        return 0;
    d->info = png_create_info_struct(d->png);
    if (!d->info)
        return 0;
    // Returns 0 when set up; a later libpng error comes back here with 1, and decode frees
    // whatever `d` holds by then.
    if (setjmp(png_jmpbuf(d->png)))
        return 0;
    png_set_user_limits(d->png, IMAGE_MAX_SIZE, IMAGE_MAX_SIZE);
    png_set_read_fn(d->png, source, png_read_source);
    png_read_info(d->png, d->info);

    png_uint_32 width, height;
    int bit_depth, color_type, interlace;
    png_get_IHDR(d->png, d->info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > IMAGE_MAX_SIZE || height > IMAGE_MAX_SIZE)
        return 0;
    // Filled before the transforms below, so it describes the stored form, and it stays filled if
    // decoding fails later.
    if (found)
        *found = {color_type, bit_depth, interlace != PNG_INTERLACE_NONE, -1, nullptr, 0};
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(d->png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(d->png);
    int has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0;
    // A tRNS chunk gives transparency to colour types without an alpha bit, so it has to count as
    // alpha too.
    if (png_get_valid(d->png, d->info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(d->png);
        has_alpha = 1;
    }
    if (bit_depth == 16)
        png_set_strip_16(d->png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(d->png);
    if (format == IMG_RGBA && !has_alpha)
        png_set_add_alpha(d->png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(d->png);
    // Applies the chosen transforms to info; only after this do the channel and row sizes describe
    // the output.
    png_read_update_info(d->png, d->info);

    int channels = png_get_channels(d->png, d->info);
    // libpng writes its own row size into each row, so it must equal the one the buffer is sized
    // by.
    if ((channels != 3 && channels != 4) || png_get_rowbytes(d->png, d->info) != (size_t)width * channels)
        return 0;
    size_t row_bytes = (size_t)width * channels;
    // At the largest, 8192 x 8192 RGBA, this is 268435456 bytes.
    d->pixels = (unsigned char *)sys_alloc_here(row_bytes * height);
    d->rows = (png_bytep *)sys_alloc_here(sizeof(png_bytep) * height);
    if (!d->pixels || !d->rows)
        return 0;
    for (png_uint_32 y = 0; y < height; y++)
        d->rows[y] = d->pixels + row_bytes * y;
    png_read_image(d->png, d->rows);

    image->width = (int)width;
    image->height = (int)height;
    image->format = channels == 4 ? IMG_RGBA : IMG_RGB;
    image->data = d->pixels;
    // The pixels now belong to the image; clearing the field keeps decode from freeing them.
    d->pixels = nullptr;
    return 1;
}

int decode(IMAGE_INFO *image, PNG_SOURCE *source, int format, IMAGE_PNG_FORMAT *found) {
    PNG_DECODE d = {};
    int ok = decode_into(&d, source, format, image, found);
    if (d.png)
        png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, nullptr);
    sys_free(d.rows);
    sys_free(d.pixels);
    return ok;
}

struct PNG_SINK {
    IMAGE_WRITE_FN write;
    void *user;
    int failed;
};

void png_write_sink(png_structp png, png_bytep data, size_t length) {
    PNG_SINK *sink = (PNG_SINK *)png_get_io_ptr(png);
    // The first failure sticks and later bytes are discarded. libpng runs on to the end, and
    // encode_into reports the failure there.
    if (!sink->failed && sink->write(sink->user, data, length) != 0)
        sink->failed = 1;
}

void png_flush_sink(png_structp png) {}

struct PNG_ENCODE {
    png_structp png;
    png_infop info;
    png_bytep *rows;
};

int encode_into(PNG_ENCODE *e, PNG_SINK *sink, const IMAGE_INFO *image, const IMAGE_PNG_FORMAT *format) {
    e->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_handler, png_warning_handler);
    if (!e->png)
        return -1;
    e->info = png_create_info_struct(e->png);
    e->rows = (png_bytep *)sys_alloc_here(sizeof(png_bytep) * image->height);
    if (!e->info || !e->rows)
        return -1;
    if (setjmp(png_jmpbuf(e->png)))
        return -1;
    png_set_write_fn(e->png, sink, png_write_sink, png_flush_sink);
    if (format->compression >= 0)
        png_set_compression_level(e->png, format->compression);
    // Checks the combination of colour type and depth, and fails through the jump when it is wrong.
    png_set_IHDR(e->png, e->info, image->width, image->height, format->bit_depth, format->colour_type,
                 format->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (format->palette_entries > 0)
        png_set_PLTE(e->png, e->info, (png_const_colorp)format->palette, format->palette_entries);
    // Known only once the header is set: 10 pixels take 2 bytes at 1-bit grey, but 80 at 16-bit
    // RGBA. The caller's rows must have exactly this stride.
    size_t row_bytes = png_get_rowbytes(e->png, e->info);
    for (int y = 0; y < image->height; y++)
        e->rows[y] = (png_bytep)image->data + row_bytes * y;
    png_write_info(e->png, e->info);
    png_write_image(e->png, e->rows);
    png_write_end(e->png, nullptr);
    return sink->failed ? -1 : 0;
}

int write_file(void *user, const void *data, size_t size) {
    return sys_file_write((SYS_FILE)user, data, (unsigned)size) == size ? 0 : -1;
}

}   // namespace

int image_decode_png(IMAGE_INFO *image, const void *data, size_t size, int format, IMAGE_PNG_FORMAT *found) {
    if (!data || size == 0)
        return 0;
    PNG_SOURCE source = {nullptr, (const unsigned char *)data, size, 0};
    return decode(image, &source, format, found);
}

// Reads from the file's current position and leaves the file open for the caller to close.
int image_read_png(IMAGE_INFO *image, SYS_FILE file, int format, IMAGE_PNG_FORMAT *found) {
    if (!file)
        return 0;
    PNG_SOURCE source = {file, nullptr, 0, 0};
    return decode(image, &source, format, found);
}

int image_load_png(IMAGE_INFO *image, const char *path, int format, IMAGE_PNG_FORMAT *found) {
    SYS_FILE file = sys_file_open(path, FILE_READ);
    if (!file)
        return 0;
    int ok = image_read_png(image, file, format, found);
    sys_file_close(file);
    return ok;
}

int image_write_png(const IMAGE_INFO *image, const IMAGE_PNG_FORMAT *format, IMAGE_WRITE_FN write,
                    void *user) {
    if (image->width <= 0 || image->height <= 0 || !image->data)
        return -1;
    IMAGE_PNG_FORMAT plain = {
        image->format == IMG_RGB ? IMAGE_PNG_RGB : IMAGE_PNG_RGBA, 8, 0, -1, nullptr, 0};
    PNG_SINK sink = {write, user, 0};
    PNG_ENCODE e = {};
    int result = encode_into(&e, &sink, image, format ? format : &plain);
    if (e.png)
        png_destroy_write_struct(&e.png, e.info ? &e.info : nullptr);
    sys_free(e.rows);
    return result;
}

int image_save_png(const char *path, const IMAGE_INFO *image, const IMAGE_PNG_FORMAT *format) {
    SYS_FILE file = sys_file_open(path, FILE_WRITE);
    if (!file)
        return -1;
    int result = image_write_png(image, format, write_file, file);
    // Buffered bytes may fail only when flushed, so the result is not final before this.
    if (sys_file_flush(file) != 0)
        result = -1;
    sys_file_close(file);
    if (result != 0)
        sys_file_delete(path);   // a half-written image is worse than none
    return result;
}
