/*
 * Builds messages field by field into a fixed buffer and reads them back in the same order, since
 * nothing in the bytes names a field or its type. Writing goes from msg_begin or msg_begin_system
 * through the add functions; reading goes from msg_read_begin through the get functions, both
 * moving a current pointer towards a fixed end. The var-int pair at the top carries the message
 * word and the integer fields, and also serves the int array functions, which use no packer. The
 * stress functions share the rand() state and feed random values into the adders.
 */
#include "engine/packer.h"

#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/config.h"

// ---- var-int ----

unsigned char *varint_write(unsigned char *dst, int value) {
    // Unsigned arithmetic throughout: shifting a negative int is what the format describes, but
    // not what C++ promises.
    uint32_t v = (uint32_t)value;
    // A negative value is stored as its complement, so small magnitudes stay short and the
    // smallest int needs no special case. What remains has at most 31 bits, which 6 + 4 * 7 bits
    // always hold. Example: -65 folds to 64, whose low six bits are 0, giving 0x40; the remaining
    // 1 adds the continuation bit, so the bytes are 0xc0 0x01.
    uint32_t sign = (uint32_t)0 - (v >> 31);   // all ones for negative values
    uint32_t m = v ^ sign;
    *dst = (unsigned char)((sign & 0x40) | (m & 0x3f));
    m >>= 6;
    while (m) {
        *dst++ |= 0x80;
        *dst = (unsigned char)(m & 0x7f);
        m >>= 7;
    }
    return dst + 1;
}

const unsigned char *varint_read(const unsigned char *src, const unsigned char *end, int *value) {
    *value = 0;
    if (src >= end)
        return nullptr;
    unsigned char byte = *src++;
    uint32_t sign = (byte >> 6) & 1;
    uint32_t m = byte & 0x3f;
    int shift = 6;
    // Stops after four further bytes, at shifts 6, 13, 20 and 27, so the shift stays below 32
    // whatever the input holds.
    for (int i = 1; i < VARINT_MAX_BYTES && (byte & 0x80); i++) {
        if (src >= end)
            return nullptr;
        byte = *src++;
        m |= (uint32_t)(byte & 0x7f) << shift;   // bits past 31 of the fifth byte fall off
        shift += 7;
    }
    *value = (int)(m ^ ((uint32_t)0 - sign));
    return src;
}

int intarray_compress(const int *src, int size_in_bytes, void *dst, int dst_capacity) {
    unsigned char *out = (unsigned char *)dst;
    unsigned char *out_end = out + (dst_capacity > 0 ? dst_capacity : 0);
    // Trailing bytes that do not make up a whole int are ignored: 10 bytes give 2 ints.
    int count = size_in_bytes / 4;
    for (int i = 0; i < count; i++) {
        if (out_end - out < VARINT_MAX_BYTES) {
            // Near the end write into a scratch first, so nothing lands past the capacity.
            unsigned char tmp[VARINT_MAX_BYTES];
            int n = (int)(varint_write(tmp, src[i]) - tmp);
            if (n > out_end - out)
                return -1;
            memcpy(out, tmp, n);
            out += n;
        } else {
            out = varint_write(out, src[i]);
        }
    }
    return (int)(out - (unsigned char *)dst);
}

int intarray_decompress(const void *src, int size_in_bytes, int *dst, int dst_capacity) {
    const unsigned char *in = (const unsigned char *)src;
    const unsigned char *end = in + (size_in_bytes > 0 ? size_in_bytes : 0);
    int capacity = dst_capacity > 0 ? dst_capacity / 4 : 0;
    int count = 0;
    while (in < end) {
        // Must come before the read, because varint_read stores to its target even when it fails.
        if (count >= capacity)
            return -1;
        in = varint_read(in, end, &dst[count]);
        if (!in)
            return -1;
        count++;
    }
    return count * 4;
}

// ---- stress mode ----

static int stress_enabled() { return config.dbg_stress_network != 0; }

// RAND_MAX differs between platforms but is at least 32767; the mask gives 0..32767 everywhere,
// which the divisor in stress_chance relies on.
static int stress_rand() { return rand() & 0x7fff; }

int stress_chance(float p) { return p > (float)stress_rand() / 32767.0f; }

int stress_random_int() {
    static const int specials[] = {-1, 0, 1, 66000, -66000, (int)0x80000000u};
    if (stress_rand() & 1)
        return stress_rand();
    return specials[stress_rand() % 6];
}

const char *stress_random_string() {
    // Shared by all calls, so a result lasts only until the next one. The length is at most 1022
    // and no character is zero, so the terminator always fits and marks the real end.
    static char text[1024];
    int n = stress_rand() % 1024;
    int length = n > 0 ? n - 1 : 0;
    for (int i = 0; i < length; i++)
        text[i] = (char)(1 + stress_rand() % 254);
    text[length] = 0;
    return text;
}

// ---- packer ----

void msgpacker_reset(MSG_PACKER *packer) {
    packer->current = packer->buffer;
    packer->end = packer->buffer + MSG_PACKER_SIZE;
    packer->error = 0;
}

void msgpacker_add_int(MSG_PACKER *packer, int value) {
    if (packer->error)
        return;
    if (stress_enabled() && stress_chance(0.025f))
        value = stress_random_int();
    // The check runs before the encoded length is known, so even a one-byte value is refused when
    // 5 bytes are left.
    if (packer->end - packer->current < 6) {
        packer->error = 1;
        return;
    }
    packer->current = varint_write(packer->current, value);
}

void msgpacker_add_string(MSG_PACKER *packer, const char *str, int limit) {
    if (packer->error)
        return;
    if (stress_enabled() && stress_chance(0.1f)) {
        str = stress_random_string();
        limit = 0;
    }
    // A negative limit is never counted down, so only the terminator ends the copy. A positive one
    // counts bytes, not characters: "hello" with limit 3 is stored as "hel" and a zero.
    if (limit <= 0)
        limit = -1;   // no limit
    while (*str && limit != 0) {
        if (packer->current >= packer->end) {
            packer->error = 1;
            return;
        }
        *packer->current++ = (unsigned char)*str++;
        if (limit > 0)
            limit--;
    }
    // The terminator may take the very last byte. On failure the characters already copied stay in
    // the buffer and in the size, so only the error flag tells that the message is unusable.
    if (packer->current >= packer->end) {
        packer->error = 1;
        return;
    }
    *packer->current++ = 0;
}

void msgpacker_add_raw(MSG_PACKER *packer, const void *data, int size) {
    if (packer->error)
        return;
    if (size < 0 || size >= packer->end - packer->current) {
        packer->error = 1;
        return;
    }
    memcpy(packer->current, data, size);
    packer->current += size;
}

int msgpacker_size(const MSG_PACKER *packer) { return (int)(packer->current - packer->buffer); }

const unsigned char *msgpacker_data(const MSG_PACKER *packer) { return packer->buffer; }

// ---- unpacker ----

void msgunpacker_reset(MSG_UNPACKER *unpacker, void *data, int size) {
    unpacker->start = (unsigned char *)data;
    unpacker->current = unpacker->start;
    // A negative size gives an empty range as well as the error, so the remaining count is 0
    // rather than negative.
    unpacker->end = unpacker->start + (size > 0 ? size : 0);
    unpacker->error = size < 0;
}

int msgunpacker_get_int(MSG_UNPACKER *unpacker) {
    if (unpacker->error)
        return 0;
    int value;
    const unsigned char *next = varint_read(unpacker->current, unpacker->end, &value);
    if (!next) {
        unpacker->error = 1;
        return 0;
    }
    // Going through the offset from start yields a writable pointer without casting away the const
    // of varint_read's result.
    unpacker->current = unpacker->start + (next - unpacker->start);
    return value;
}

const char *msgunpacker_get_string(MSG_UNPACKER *unpacker) {
    if (unpacker->error || unpacker->current >= unpacker->end)
        return "";
    unsigned char *text = unpacker->current;
    unsigned char *zero = (unsigned char *)memchr(text, 0, unpacker->end - text);
    if (!zero) {
        unpacker->error = 1;
        return "";
    }
    unpacker->current = zero + 1;
    // The bytes are unsigned, so values from 128 up, as in UTF-8 text, are kept; as signed chars
    // they would compare below 32 and become spaces.
    for (unsigned char *c = text; c < zero; c++) {
        if (*c < 32 && *c != '\r' && *c != '\n' && *c != '\t')
            *c = ' ';
    }
    return (const char *)text;
}

const unsigned char *msgunpacker_get_raw(MSG_UNPACKER *unpacker, int size) {
    if (unpacker->error)
        return nullptr;
    // Compared as a distance: a size from the wire may be large enough to wrap a pointer sum.
    if (size < 0 || size > unpacker->end - unpacker->current) {
        unpacker->error = 1;
        return nullptr;
    }
    const unsigned char *data = unpacker->current;
    unpacker->current += size;
    return data;
}

int msgunpacker_remaining(const MSG_UNPACKER *unpacker) { return (int)(unpacker->end - unpacker->current); }

// ---- message word ----

void msg_begin(MSG_PACKER *packer, int id) {
    msgpacker_reset(packer);
    msgpacker_add_int(packer, (int)((unsigned)id << 1));
}

void msg_begin_system(MSG_PACKER *packer, int id) {
    msgpacker_reset(packer);
    // Id 5 becomes word 11 here and 10 in msg_begin; msg_read_begin splits 11 back into id 5 and
    // system 1.
    msgpacker_add_int(packer, (int)((unsigned)id << 1 | 1));
}

int msg_read_begin(MSG_UNPACKER *unpacker, void *data, int size, int *system) {
    msgunpacker_reset(unpacker, data, size);
    int word = msgunpacker_get_int(unpacker);
    *system = word & 1;
    // The flag has to decide, since a failed read returns 0, which is also the valid word of
    // non-system id 0.
    if (unpacker->error)
        return -1;
    return word >> 1;
}
