// Message packer: the one integer encoding of the wire, and the builders of every message.
//
// A var-int is 1 to 5 bytes: the first holds a sign bit and 6 bits of the sign-folded value,
// each further byte 7 bits, low bits first. Messages are a var-int message word followed by
// var-ints, zero-terminated strings and raw blocks. Builders and readers carry a sticky error
// flag, so a handler reads every field and checks the flag once.
// Every reader takes an end bound and never touches a byte at or past it; a var-int cut off by
// the end is an error. There is no current message: every message is packed into a MSG_PACKER and
// read from a MSG_UNPACKER that its caller owns and passes along. Limits: one message is at
// most 2048 bytes.
#pragma once

// ---- var-int ----

enum { VARINT_MAX_BYTES = 5 };

// Writes one var-int (at most 5 bytes); returns the position after it.
unsigned char *varint_write(unsigned char *dst, int value);
// Reads one var-int from [src, end); returns the position after it, or null when it is cut off
// by `end` (then *value is 0). A fifth byte ends the value whatever its bit 7 says.
const unsigned char *varint_read(const unsigned char *src, const unsigned char *end, int *value);

// Writes size_in_bytes / 4 ints as var-ints; returns the bytes written, or -1 when they would not
// fit `dst_capacity` (5 bytes per int always fit).
int intarray_compress(const int *src, int size_in_bytes, void *dst, int dst_capacity);
// Reads var-ints until src + size_in_bytes; returns the bytes of ints written (4 per var-int), or
// -1 on a cut-off var-int or when the ints would pass `dst_capacity` bytes. One input byte can
// yield one int, so 4 x size_in_bytes always fits.
int intarray_decompress(const void *src, int size_in_bytes, int *dst, int dst_capacity);

// ---- builder and reader of one message ----

enum { MSG_PACKER_SIZE = 2048 };

struct MSG_PACKER {
    unsigned char buffer[MSG_PACKER_SIZE];
    unsigned char *current;
    unsigned char *end;
    int error;   // sticky: once set, every further add is ignored
};

void msgpacker_reset(MSG_PACKER *packer);
void msgpacker_add_int(MSG_PACKER *packer, int value);   // fails when fewer than 6 bytes are left
// Copies up to `limit` characters (all when limit <= 0) and a terminating zero.
void msgpacker_add_string(MSG_PACKER *packer, const char *str, int limit);
// Fails (error set, nothing written) unless the block leaves at least one byte free.
void msgpacker_add_raw(MSG_PACKER *packer, const void *data, int size);
int msgpacker_size(const MSG_PACKER *packer);
const unsigned char *msgpacker_data(const MSG_PACKER *packer);

// Reads over bytes the caller owns; nothing is copied.
struct MSG_UNPACKER {
    unsigned char *current;
    unsigned char *start;
    unsigned char *end;
    int error;   // sticky: once set, reads return 0, "" and null
};

// Strings are sanitised in place, so `data` must be writable (packet and demo buffers are).
void msgunpacker_reset(MSG_UNPACKER *unpacker, void *data, int size);
int msgunpacker_get_int(MSG_UNPACKER *unpacker);
// Points into the message: copy it (sys_str_copy) before the buffer is reused. Control bytes
// other than tab, line feed and carriage return become spaces. At the end of the data it returns
// "" without setting the error; a string cut off by the end sets it.
const char *msgunpacker_get_string(MSG_UNPACKER *unpacker);
const unsigned char *msgunpacker_get_raw(MSG_UNPACKER *unpacker, int size);
int msgunpacker_remaining(const MSG_UNPACKER *unpacker);

// ---- message word ----

enum { MSG_VITAL = 1, MSG_FLUSH = 2, MSG_RECORD = 8, MSG_NOSEND = 16 };   // flags of a send

// Reset `packer` and add the message word: id << 1, | 1 for a system message. The fields follow
// with msgpacker_add_*; whoever sends it checks packer->error and drops a message that failed.
void msg_begin(MSG_PACKER *packer, int id);
void msg_begin_system(MSG_PACKER *packer, int id);

// Points `unpacker` at one message and reads its word: returns the id (word >> 1) and sets
// *system to the word's low bit; -1 and a set error when the word cannot be read. The fields
// follow with msgunpacker_get_*; the data must stay unchanged while the message is read.
int msg_read_begin(MSG_UNPACKER *unpacker, void *data, int size, int *system);

// Stress mode (dbg_stress_network): the packer now and then replaces ints and strings with
// random ones so receivers meet broken messages. Exposed for tests of the receivers.
int stress_chance(float p);
int stress_random_int();
const char *stress_random_string();
