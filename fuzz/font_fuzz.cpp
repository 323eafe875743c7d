// Any bytes as a ".tfnt" metrics file: only exactly 134666 bytes with a positive size and
// texture are accepted, and text of any bytes laid out with an accepted font (measured, wrapped
// at narrow and wide widths, cut at its end) terminates with a finite pen.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/client/text.h"

static FONT_SET set;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 200000)
        return 0;
    if (font_parse_metrics(&set.fonts[0], data, (int)size) != 0)
        return 0;
    if (size != FONT_FILE_SIZE)
        abort();
    set.fonts[0].font_texture = set.fonts[0].outline_texture = -1;
    set.font_count = 1;
    // The text comes from the records themselves, so every byte value appears.
    char text[160];
    memcpy(text, data + 10, sizeof(text) - 1);
    text[sizeof(text) - 1] = 0;
    const float widths[] = {-1, 0.5f, 3, 40, 400};
    for (float width : widths)
        for (int flags : {0, (int)TEXTFLAG_STOP_AT_END}) {
            TEXT_CURSOR cursor;
            gfx_text_set_cursor(&cursor, 1.5f, 2.5f, 12, flags);
            cursor.font_set = &set;
            cursor.line_width = width;
            gfx_text_ex(&cursor, text, (int)sizeof(text));
            if (!std::isfinite(cursor.x) || !std::isfinite(cursor.y))
                abort();
        }
    return 0;
}
