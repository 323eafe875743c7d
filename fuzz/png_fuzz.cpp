// Any bytes as a PNG file: decoding never reads or writes out of bounds and either fails with
// one log line or yields an 8-bit RGB/RGBA image of 1..8192 pixels a side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/system.h"
#include "engine/client/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 24))
        return 0;
    IMAGE_INFO image = {};
    if (gfx_decode_png(&image, data, (int)size, "fuzz.png")) {
        if (image.width < 1 || image.width > GFX_MAX_IMAGE_SIZE || image.height < 1 ||
            image.height > GFX_MAX_IMAGE_SIZE || (image.format != IMG_RGB && image.format != IMG_RGBA) ||
            !image.data)
            abort();
        // Touch the last byte: the buffer must hold every row.
        int bpp = image.format == IMG_RGB ? 3 : 4;
        volatile unsigned char last =
            ((unsigned char *)image.data)[(size_t)image.width * image.height * bpp - 1];
        (void)last;
        sys_free(image.data);
    }
    return 0;
}
