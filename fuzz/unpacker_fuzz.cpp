// Any bytes, split into an op script and a message: every read stays inside the message, errors
// are sticky (after one, reads give 0, "" and null), strings end before the message does and hold
// no control bytes other than tab and line ends, and varint_read never reaches its end bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/packer.h"

static void check(bool ok) {
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    size_t num_ops = data[0] < size - 1 ? data[0] : size - 1;
    const uint8_t *ops = data + 1;
    // The message gets its own exactly sized block, so any read past it is caught.
    std::vector<unsigned char> message(data + 1 + num_ops, data + size);
    message.shrink_to_fit();
    unsigned char *start = message.data();
    unsigned char *end = start + message.size();

    // varint_read over the whole message, var-int after var-int.
    const unsigned char *p = start;
    while (p && p < end) {
        int value;
        const unsigned char *next = varint_read(p, end, &value);
        check(!next || (next > p && next <= end && next - p <= VARINT_MAX_BYTES));
        p = next;
    }

    MSG_UNPACKER u;
    msgunpacker_reset(&u, start, (int)message.size());
    for (size_t i = 0; i < num_ops; i++) {
        int had_error = u.error;
        const unsigned char *before = u.current;
        switch (ops[i] & 3) {
        case 0: {
            int v = msgunpacker_get_int(&u);
            check(!u.error || v == 0);
            break;
        }
        case 1: {
            const char *s = msgunpacker_get_string(&u);
            if (*s) {
                const unsigned char *t = (const unsigned char *)s;
                check(t >= start && t < end);
                size_t n = strnlen(s, end - t);
                check(t + n < end);
                for (size_t k = 0; k < n; k++)
                    check(t[k] >= 32 || t[k] == '\t' || t[k] == '\n' || t[k] == '\r');
            }
            break;
        }
        case 2: {
            static const int sizes[] = {0, 1, 4, 100, -1, 0x7fffffff, (int)0x80000000u, 2048};
            int n = ops[i] & 4 ? sizes[(ops[i] >> 3) & 7] : ops[i] >> 3;
            const unsigned char *r = msgunpacker_get_raw(&u, n);
            check(!r || (n >= 0 && r >= start && r + n <= end));
            break;
        }
        case 3:
            check(msgunpacker_remaining(&u) >= 0);
            break;
        }
        check(u.current >= start && u.current <= end);
        if (had_error)
            check(u.error && u.current == before);
    }

    // The same bytes read as a message: its word, then fields.
    int system;
    MSG_UNPACKER m;
    int id = msg_read_begin(&m, start, (int)message.size(), &system);
    check(system == 0 || system == 1);
    check(!m.error || id == -1);
    msgunpacker_get_int(&m);
    msgunpacker_get_string(&m);
    msgunpacker_get_raw(&m, 3);
    check(m.current >= start && m.current <= end);
    return 0;
}
