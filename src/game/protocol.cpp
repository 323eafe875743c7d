/*
 * Validates snapshot objects, reads and packs game messages, converts short strings to and from
 * integers, and names numbered values for display. Two tables carry the first two jobs, both
 * indexed directly by the type number: objects gives a type's exact size and range checks,
 * messages gives its record and its fields in wire order. Reading and packing walk the same field
 * list, so a change to a list changes both directions at once. Range tests of objects and messages
 * alike end in range_ok, which keeps one shared count and one last failed name in unlocked
 * file-level state.
 */
#include "game/protocol.h"

#include <climits>
#include <cstddef>

#include "base/system.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "game/vmath.h"

// Returned by the name lookups for a number outside their table, so the result can be printed
// without a null test.
static const char out_of_range[] = "(out of range)";

// ---- range checks, shared by objects and messages ----

static int failure_count = 0;
// Starts as an empty string, not null, and is not cleared by a later success, so it names the
// latest failure however old that is. It points at literals from the check tables, which live as
// long as the program.
static const char *failed_field = "";

// Both bounds are inclusive: with 0..15, the value 15 passes and 16 fails. The failure is only
// recorded here; the caller decides what follows. protocol_check_object ignores the result,
// protocol_read_message drops the message.
static bool range_ok(const char *name, int value, int min, int max) {
    if (value >= min && value <= max)
        return true;
    failed_field = name;
    failure_count++;
    return false;
}

// Counts failed fields, not failed records: an object with three bad fields adds three, while a
// message adds at most one because its loop stops at the first.
int protocol_failure_count() { return failure_count; }
const char *protocol_failed_field() { return failed_field; }

// ---- objects ----

struct OBJECT_CHECK {
    const char *name;
    int word;   // index of the field among the object's ints
    int min, max;
};

struct OBJECT_INFO {
    const char *name;
    // In bytes, and compared for equality, so a longer record is refused just as a shorter one is.
    int size;
    // Null goes together with a num_checks of 0, which keeps the check loop from touching it.
    const OBJECT_CHECK *checks;
    int num_checks;
};

// Builds one check from a member name, so the reported name and the index cannot disagree. For
// OBJ_PROJECTILE, start_tick lies 20 bytes in, after five ints, and gets word 5. The division
// relies on the record holding nothing but ints.
#define CHECK(record, field, min, max)                                                                       \
    { #field, (int)(offsetof(record, field) / sizeof(int)), min, max }
// Expands to two initialisers, the pointer and the element count. It needs the array itself:
// applied to a pointer, the sizeof division would give a wrong count.
#define CHECKS(table) table, (int)(sizeof(table) / sizeof(table[0]))

static const OBJECT_CHECK player_input_checks[] = {CHECK(OBJ_PLAYER_INPUT, player_state, 0, 4)};
// With INT_MAX as the upper bound only negative values can fail, so a start_tick of -1 is counted
// and any later tick passes.
static const OBJECT_CHECK projectile_checks[] = {
    CHECK(OBJ_PROJECTILE, type, 0, 5),
    CHECK(OBJ_PROJECTILE, start_tick, 0, INT_MAX),
};
static const OBJECT_CHECK laser_checks[] = {CHECK(OBJ_LASER, start_tick, 0, INT_MAX)};
static const OBJECT_CHECK pickup_checks[] = {
    CHECK(OBJ_PICKUP, type, 0, INT_MAX),
    CHECK(OBJ_PICKUP, subtype, 0, INT_MAX),
};
// carried_by runs from FLAG_AT_BASE (-2) over FLAG_FREE (-1) to the highest client id, MAX_CLIENTS
// - 1.
static const OBJECT_CHECK flag_checks[] = {
    CHECK(OBJ_FLAG, team, 0, 1),
    CHECK(OBJ_FLAG, carried_by, -2, 15),
};
static const OBJECT_CHECK game_checks[] = {
    CHECK(OBJ_GAME, flags, 0, 256),          CHECK(OBJ_GAME, round_start_tick, 0, INT_MAX),
    CHECK(OBJ_GAME, game_over, 0, 1),        CHECK(OBJ_GAME, sudden_death, 0, 1),
    CHECK(OBJ_GAME, paused, 0, 1),           CHECK(OBJ_GAME, score_limit, 0, INT_MAX),
    CHECK(OBJ_GAME, time_limit, 0, INT_MAX), CHECK(OBJ_GAME, warmup, 0, INT_MAX),
    CHECK(OBJ_GAME, round_num, 0, INT_MAX),  CHECK(OBJ_GAME, round_current, 0, INT_MAX),
};
// jumped is a pair of bits, so its top value is JUMPED_HELD | JUMPED_AIR_USED = 3. hook_state
// spans HOOK_RETRACTED (-1) to HOOK_GRABBED (5). Positions, velocities and the angle have no
// check.
static const OBJECT_CHECK character_core_checks[] = {
    CHECK(OBJ_CHARACTER_CORE, direction, -1, 1),      CHECK(OBJ_CHARACTER_CORE, jumped, 0, 3),
    CHECK(OBJ_CHARACTER_CORE, hooked_player, 0, 15),  CHECK(OBJ_CHARACTER_CORE, hook_state, -1, 5),
    CHECK(OBJ_CHARACTER_CORE, hook_tick, 0, INT_MAX),
};
// A character checks only its own fields, not those of its core.
static const OBJECT_CHECK character_checks[] = {
    CHECK(OBJ_CHARACTER, player_state, 0, 3),     CHECK(OBJ_CHARACTER, health, 0, 10),
    CHECK(OBJ_CHARACTER, armor, 0, 10),           CHECK(OBJ_CHARACTER, ammocount, 0, 10),
    CHECK(OBJ_CHARACTER, weapon, 0, 5),           CHECK(OBJ_CHARACTER, emote, 0, 6),
    CHECK(OBJ_CHARACTER, attacktick, 0, INT_MAX),
};
static const OBJECT_CHECK player_info_checks[] = {
    CHECK(OBJ_PLAYER_INFO, local, 0, 1),
    CHECK(OBJ_PLAYER_INFO, cid, 0, 15),
    CHECK(OBJ_PLAYER_INFO, team, -1, 1),
};
static const OBJECT_CHECK client_info_checks[] = {CHECK(OBJ_CLIENT_INFO, use_custom_color, 0, 1)};
static const OBJECT_CHECK death_checks[] = {CHECK(OBJ_DEATH, cid, 0, 15)};
// 38 is SOUND_CTF_CAPTURE, the last sound. The bound is a plain number, so it has to be raised by
// hand when a sound is added.
static const OBJECT_CHECK sound_checks[] = {CHECK(OBJ_SOUND, soundid, 0, 38)};

// Rows are matched to the OBJTYPE_ values by position alone. A new type needs its row at the same
// place as its enumerator; a swapped pair would still compile but give both types the wrong size
// and checks. The two sound types share one record and one check table.
static const OBJECT_INFO objects[NUM_OBJTYPES] = {
    {"invalid", 0, nullptr, 0},
    {"player_input", sizeof(OBJ_PLAYER_INPUT), CHECKS(player_input_checks)},
    {"projectile", sizeof(OBJ_PROJECTILE), CHECKS(projectile_checks)},
    {"laser", sizeof(OBJ_LASER), CHECKS(laser_checks)},
    {"pickup", sizeof(OBJ_PICKUP), CHECKS(pickup_checks)},
    {"flag", sizeof(OBJ_FLAG), CHECKS(flag_checks)},
    {"game", sizeof(OBJ_GAME), CHECKS(game_checks)},
    {"character_core", sizeof(OBJ_CHARACTER_CORE), CHECKS(character_core_checks)},
    {"character", sizeof(OBJ_CHARACTER), CHECKS(character_checks)},
    {"player_info", sizeof(OBJ_PLAYER_INFO), CHECKS(player_info_checks)},
    {"client_info", sizeof(OBJ_CLIENT_INFO), CHECKS(client_info_checks)},
    {"common", sizeof(OBJ_COMMON), nullptr, 0},
    {"explosion", sizeof(OBJ_EXPLOSION), nullptr, 0},
    {"spawn", sizeof(OBJ_SPAWN), nullptr, 0},
    {"hammerhit", sizeof(OBJ_HAMMERHIT), nullptr, 0},
    {"death", sizeof(OBJ_DEATH), CHECKS(death_checks)},
    {"soundglobal", sizeof(OBJ_SOUND), CHECKS(sound_checks)},
    {"soundworld", sizeof(OBJ_SOUND), CHECKS(sound_checks)},
    {"damageind", sizeof(OBJ_DAMAGEIND), nullptr, 0},
};

// Each size is the number of ints times four: a character is 15 core ints plus 7 of its own, 22 *
// 4 = 88. Padding or an added member stops the build here instead of silently changing what is
// sent and where the word indices point.
static_assert(sizeof(OBJ_PLAYER_INPUT) == 40 && sizeof(OBJ_PROJECTILE) == 24 && sizeof(OBJ_LASER) == 20 &&
                  sizeof(OBJ_PICKUP) == 16 && sizeof(OBJ_FLAG) == 16 && sizeof(OBJ_GAME) == 48 &&
                  sizeof(OBJ_CHARACTER_CORE) == 60 && sizeof(OBJ_CHARACTER) == 88 &&
                  sizeof(OBJ_PLAYER_INFO) == 24 && sizeof(OBJ_CLIENT_INFO) == 60 && sizeof(OBJ_DEATH) == 12 &&
                  sizeof(OBJ_SOUND) == 12,
              "object records are the wire layout");

// The type is tested before it indexes the table, and the size before any word is read, so the
// indices in the checks stay inside the data. The data must be aligned for int access. A return of
// 0 means that type and size match, not that the values are in range; failures show up only in the
// count.
int protocol_check_object(int type, const void *data, int size) {
    if (!idx_ok(type, NUM_OBJTYPES) || size != objects[type].size)
        return -1;
    const int *words = (const int *)data;
    const OBJECT_INFO &info = objects[type];
    // Every check runs, so the last failing field is the one remembered.
    for (int i = 0; i < info.num_checks; i++)
        range_ok(info.checks[i].name, words[info.checks[i].word], info.checks[i].min, info.checks[i].max);
    return 0;
}

const char *protocol_object_name(int type) {
    return idx_ok(type, NUM_OBJTYPES) ? objects[type].name : out_of_range;
}

// 0 is also the table size of type 0, so the result does not tell an invalid type from one out of
// range.
int protocol_object_size(int type) { return idx_ok(type, NUM_OBJTYPES) ? objects[type].size : 0; }

// Hands over the same sizes that protocol_check_object compares against, type 0 with its size of 0
// included.
void protocol_register_static_sizes() {
    for (int type = 0; type < NUM_OBJTYPES; type++)
        snapshot_set_static_size(type, objects[type].size);
}

// ---- messages ----

enum { FIELD_INT, FIELD_STRING };

// One field of a message. Its place in the array is its place on the wire, while offset says where
// it lives in the record, so the two orders need not agree.
struct MESSAGE_FIELD {
    const char *name;
    int kind;
    int offset;   // in the message's record
    // When false, min and max are ignored; strings and free integers are marked this way.
    bool checked;
    int min, max;
};

struct MESSAGE_INFO {
    const char *name;
    // Where protocol_read_message stores the fields and what it returns. Packing does not use it
    // and reads the caller's record instead.
    void *record;
    const MESSAGE_FIELD *fields;
    int num_fields;
};

// One static record per type: a read overwrites only the record of its own type.
static struct {
    // One element per message type, so that a type without fields also has a non-null address to
    // return and null can keep meaning that there is no message.
    GAMEMSG_EMPTY empty[NUM_MSGTYPES];
    GAMEMSG_SV_MOTD sv_motd;
    GAMEMSG_SV_BROADCAST sv_broadcast;
    GAMEMSG_SV_CHAT sv_chat;
    GAMEMSG_SV_KILLMSG sv_killmsg;
    GAMEMSG_SV_SOUNDGLOBAL sv_soundglobal;
    GAMEMSG_SV_WEAPONPICKUP sv_weaponpickup;
    GAMEMSG_SV_EMOTICON sv_emoticon;
    GAMEMSG_SV_VOTE_OPTION sv_vote_option;
    GAMEMSG_SV_VOTE_SET sv_vote_set;
    GAMEMSG_SV_VOTE_STATUS sv_vote_status;
    GAMEMSG_CL_SAY cl_say;
    GAMEMSG_CL_SETTEAM cl_setteam;
    GAMEMSG_CL_STARTINFO cl_startinfo;
    GAMEMSG_CL_CHANGEINFO cl_changeinfo;
    GAMEMSG_CL_EMOTICON cl_emoticon;
    GAMEMSG_CL_VOTE cl_vote;
    GAMEMSG_CL_CALLVOTE cl_callvote;
} records;

// An integer whose range decides whether the message is accepted. Each range used below includes
// 0, so a field that reads as zero in a short message does not add a range failure of its own.
#define INT_IN(record, field, min, max)                                                                      \
    { #field, FIELD_INT, (int)offsetof(record, field), true, min, max }
// An integer for which every value is accepted; the zeros only fill the unused bounds.
#define INT_ANY(record, field)                                                                               \
    { #field, FIELD_INT, (int)offsetof(record, field), false, 0, 0 }
#define STRING(record, field)                                                                                \
    { #field, FIELD_STRING, (int)offsetof(record, field), false, 0, 0 }

static const MESSAGE_FIELD sv_motd_fields[] = {STRING(GAMEMSG_SV_MOTD, message)};
static const MESSAGE_FIELD sv_broadcast_fields[] = {STRING(GAMEMSG_SV_BROADCAST, message)};
static const MESSAGE_FIELD sv_chat_fields[] = {
    INT_IN(GAMEMSG_SV_CHAT, team, -1, 1),
    INT_IN(GAMEMSG_SV_CHAT, cid, -1, 15),
    STRING(GAMEMSG_SV_CHAT, message),
};
// The weapon may be as low as -3 because negative values stand for a kill without a weapon.
// special_flags is passed on unchecked.
static const MESSAGE_FIELD sv_killmsg_fields[] = {
    INT_IN(GAMEMSG_SV_KILLMSG, killer, 0, 15),
    INT_IN(GAMEMSG_SV_KILLMSG, victim, 0, 15),
    INT_IN(GAMEMSG_SV_KILLMSG, weapon, -3, 5),
    INT_ANY(GAMEMSG_SV_KILLMSG, special_flags),
};
static const MESSAGE_FIELD sv_soundglobal_fields[] = {INT_IN(GAMEMSG_SV_SOUNDGLOBAL, soundid, 0, 38)};
static const MESSAGE_FIELD sv_weaponpickup_fields[] = {INT_IN(GAMEMSG_SV_WEAPONPICKUP, weapon, 0, 5)};
static const MESSAGE_FIELD sv_emoticon_fields[] = {
    INT_IN(GAMEMSG_SV_EMOTICON, cid, 0, 15),
    INT_IN(GAMEMSG_SV_EMOTICON, emoticon, 0, 14),
};
static const MESSAGE_FIELD sv_vote_option_fields[] = {STRING(GAMEMSG_SV_VOTE_OPTION, command)};
// A timeout of 0 must stay valid, since it clears the running vote; 61 drops the whole message,
// strings included.
static const MESSAGE_FIELD sv_vote_set_fields[] = {
    INT_IN(GAMEMSG_SV_VOTE_SET, timeout, 0, 60),
    STRING(GAMEMSG_SV_VOTE_SET, description),
    STRING(GAMEMSG_SV_VOTE_SET, command),
};
// These are counts, not client ids, so the bound is MAX_CLIENTS itself, 16, where an id stops at
// 15.
static const MESSAGE_FIELD sv_vote_status_fields[] = {
    INT_IN(GAMEMSG_SV_VOTE_STATUS, yes, 0, 16),
    INT_IN(GAMEMSG_SV_VOTE_STATUS, no, 0, 16),
    INT_IN(GAMEMSG_SV_VOTE_STATUS, pass, 0, 16),
    INT_IN(GAMEMSG_SV_VOTE_STATUS, total, 0, 16),
};
static const MESSAGE_FIELD cl_say_fields[] = {
    INT_IN(GAMEMSG_CL_SAY, team, 0, 1),
    STRING(GAMEMSG_CL_SAY, message),
};
static const MESSAGE_FIELD cl_setteam_fields[] = {INT_IN(GAMEMSG_CL_SETTEAM, team, -1, 1)};
// Also used for cl_changeinfo, whose record is a typedef of the same struct, so the offsets hold
// for both. Changing this list changes both messages.
static const MESSAGE_FIELD cl_startinfo_fields[] = {
    STRING(GAMEMSG_CL_STARTINFO, name),
    STRING(GAMEMSG_CL_STARTINFO, skin),
    INT_IN(GAMEMSG_CL_STARTINFO, use_custom_color, 0, 1),
    INT_ANY(GAMEMSG_CL_STARTINFO, color_body),
    INT_ANY(GAMEMSG_CL_STARTINFO, color_feet),
};
static const MESSAGE_FIELD cl_emoticon_fields[] = {INT_IN(GAMEMSG_CL_EMOTICON, emoticon, 0, 14)};
static const MESSAGE_FIELD cl_vote_fields[] = {INT_IN(GAMEMSG_CL_VOTE, vote, -1, 1)};
static const MESSAGE_FIELD cl_callvote_fields[] = {
    STRING(GAMEMSG_CL_CALLVOTE, type),
    STRING(GAMEMSG_CL_CALLVOTE, value),
};

#define FIELDS(table) table, (int)(sizeof(table) / sizeof(table[0]))
// Fills the record, fields and num_fields members of a row in one go. The argument must be the
// row's own type, or two types would return the same address.
#define NO_FIELDS(type) &records.empty[type], nullptr, 0

// Indexed by MSGTYPE_ value, so the rows must keep the order of that enumeration. Nothing at run
// time compares a row's name with its type.
static const MESSAGE_INFO messages[NUM_MSGTYPES] = {
    {"invalid", NO_FIELDS(MSGTYPE_INVALID)},
    {"sv_motd", &records.sv_motd, FIELDS(sv_motd_fields)},
    {"sv_broadcast", &records.sv_broadcast, FIELDS(sv_broadcast_fields)},
    {"sv_chat", &records.sv_chat, FIELDS(sv_chat_fields)},
    {"sv_killmsg", &records.sv_killmsg, FIELDS(sv_killmsg_fields)},
    {"sv_soundglobal", &records.sv_soundglobal, FIELDS(sv_soundglobal_fields)},
    {"sv_tuneparams", NO_FIELDS(MSGTYPE_SV_TUNEPARAMS)},
    {"sv_extraprojectile", NO_FIELDS(MSGTYPE_SV_EXTRAPROJECTILE)},
    {"sv_readytoenter", NO_FIELDS(MSGTYPE_SV_READYTOENTER)},
    {"sv_weaponpickup", &records.sv_weaponpickup, FIELDS(sv_weaponpickup_fields)},
    {"sv_emoticon", &records.sv_emoticon, FIELDS(sv_emoticon_fields)},
    {"sv_vote_clearoptions", NO_FIELDS(MSGTYPE_SV_VOTE_CLEAROPTIONS)},
    {"sv_vote_option", &records.sv_vote_option, FIELDS(sv_vote_option_fields)},
    {"sv_vote_set", &records.sv_vote_set, FIELDS(sv_vote_set_fields)},
    {"sv_vote_status", &records.sv_vote_status, FIELDS(sv_vote_status_fields)},
    {"cl_say", &records.cl_say, FIELDS(cl_say_fields)},
    {"cl_setteam", &records.cl_setteam, FIELDS(cl_setteam_fields)},
    {"cl_startinfo", &records.cl_startinfo, FIELDS(cl_startinfo_fields)},
    {"cl_changeinfo", &records.cl_changeinfo, FIELDS(cl_startinfo_fields)},
    {"cl_kill", NO_FIELDS(MSGTYPE_CL_KILL)},
    {"cl_emoticon", &records.cl_emoticon, FIELDS(cl_emoticon_fields)},
    {"cl_vote", &records.cl_vote, FIELDS(cl_vote_fields)},
    {"cl_callvote", &records.cl_callvote, FIELDS(cl_callvote_fields)},
};

// Describes only the latest read, unlike failed_field: each call of protocol_read_message resets
// it first.
static const char *read_failure = "";

// The two overloads differ by the constness of the record: a writable record gives a pointer to
// store through, a const one gives the value. Reading a message picks the first, packing the
// second.
static int *int_field(void *record, const MESSAGE_FIELD &field) {
    return (int *)((char *)record + field.offset);
}
static int int_field(const void *record, const MESSAGE_FIELD &field) {
    return *(const int *)((const char *)record + field.offset);
}
// Gives the address of the pointer member, not of the text. Storing through it replaces the
// pointer and copies no characters.
static const char **string_field(void *record, const MESSAGE_FIELD &field) {
    return (const char **)((char *)record + field.offset);
}
static const char *string_field(const void *record, const MESSAGE_FIELD &field) {
    return *(const char *const *)((const char *)record + field.offset);
}

// Returns the type's shared record or null. A refused message has already overwritten that record,
// so a pointer kept from an earlier read of the same type then sees the refused values.
const void *protocol_read_message(MSG_UNPACKER *u, int type) {
    read_failure = "";
    if (!idx_ok(type, NUM_MSGTYPES)) {
        read_failure = "(type out of range)";
        return nullptr;
    }
    const MESSAGE_INFO &info = messages[type];
    const void *result = nullptr;
    // Type 0 has a row but is no message: nothing is read, the result stays null, and the failure
    // text stays empty unless the unpacker already reports an error.
    if (type != MSGTYPE_INVALID) {
        // All fields first, then the ranges: a short message still reads as zeros here and is
        // caught by the unpacker's flag below.
        for (int i = 0; i < info.num_fields; i++) {
            const MESSAGE_FIELD &field = info.fields[i];
            if (field.kind == FIELD_INT)
                *int_field(info.record, field) = msgunpacker_get_int(u);
            else
                *string_field(info.record, field) = msgunpacker_get_string(u);
        }
        // Set before the range loop, so types without checked fields, or without fields at all,
        // also return their record.
        result = info.record;
        for (int i = 0; i < info.num_fields; i++) {
            const MESSAGE_FIELD &field = info.fields[i];
            if (field.checked &&
                !range_ok(field.name, *int_field(info.record, field), field.min, field.max)) {
                // range_ok has already noted the same name in failed_field; this copy ties it to
                // the current read.
                read_failure = field.name;
                result = nullptr;
                break;
            }
        }
    }
    // Tested last and for every type in range, so an unpack error replaces a field name noted
    // above and also refuses a message whose values all passed.
    if (u->error) {
        read_failure = "(unpack error)";
        return nullptr;
    }
    return result;
}

const char *protocol_read_failure() { return read_failure; }

const char *protocol_message_name(int type) {
    return idx_ok(type, NUM_MSGTYPES) ? messages[type].name : out_of_range;
}

// Values are packed as they are, without range checks; a value outside its range is refused only
// when protocol_read_message reads it. Both early returns come before msg_begin and leave the
// packer untouched.
int protocol_pack_message(MSG_PACKER *packer, int type, const void *record) {
    if (!idx_ok(type, NUM_MSGTYPES) || type == MSGTYPE_INVALID)
        return -1;
    const MESSAGE_INFO &info = messages[type];
    // A null record is fine for a type without fields, because the loop below then never looks at
    // it.
    if (info.num_fields > 0 && !record)
        return -1;
    msg_begin(packer, type);
    for (int i = 0; i < info.num_fields; i++) {
        const MESSAGE_FIELD &field = info.fields[i];
        if (field.kind == FIELD_INT) {
            msgpacker_add_int(packer, int_field(record, field));
        } else {
            // A null string goes out as an empty one. The field cannot simply be skipped, because
            // the reader takes fields by position and would read the next one in its place.
            const char *text = string_field(record, field);
            msgpacker_add_string(packer, text ? text : "", -1);
        }
    }
    // The flag is read once, after the last field, so a failure leaves a partly written message in
    // the packer that must not be sent.
    return packer->error ? -1 : 0;
}

// ---- encodings ----

void protocol_str_to_ints(int *ints, int num, const char *text) {
    // For num = 6 this is 23 characters in 24 bytes; longer text is cut without notice. The count
    // is in bytes, so a cut can fall inside a multi-byte character.
    int max_chars = num * 4 - 1;   // room for the terminator the decoder forces
    int pos = 0;
    for (int i = 0; i < num; i++) {
        unsigned word = 0;
        for (int c = 0; c < 4; c++) {
            unsigned char ch = 0;
            // pos stops at the terminator and is not moved past it, so nothing behind the end of
            // the text is read and the remaining bytes are padded with 0.
            if (pos < max_chars && text[pos])
                ch = (unsigned char)text[pos++];
            // The first character ends up in the top byte. With num = 1, "ab" gives the bytes 97 +
            // 128 = 0xe1, 98 + 128 = 0xe2 and two padding bytes 0x80, so the word is 0xe1e28080.
            // The cast wraps sums above 255, which the decoder's subtraction undoes.
            word = (word << 8) | (unsigned char)(ch + 128);
        }
        ints[i] = (int)word;
    }
}

void protocol_ints_to_str(const int *ints, int num, char *out) {
    // Without this, a num of 0 would put the terminator at out[-1]. The buffer is left unwritten
    // in that case.
    if (num <= 0)
        return;
    for (int i = 0; i < num; i++) {
        // Unsigned, so that the shifts below bring in zeros even when the top bit is set, as it is
        // for any first character below 128.
        unsigned word = (unsigned)ints[i];
        for (int c = 0; c < 4; c++)
            out[i * 4 + c] = (char)(unsigned char)(((word >> (24 - 8 * c)) & 0xff) - 128);
    }
    // Overwrites the last decoded byte whatever was sent, so a string without an end still stops
    // inside the buffer. It has to come before sys_str_sanitize, which gets no length.
    out[num * 4 - 1] = 0;
    // The text comes from a server: no control bytes reach the HUD or the skin lookup.
    sys_str_sanitize(out);
}

// ---- names ----

static const char *const weapon_names[NUM_WEAPONS] = {"hammer",  "gun",   "shotgun",
                                                      "grenade", "rifle", "ninja"};
static const char *const pickup_names[NUM_PICKUPS] = {"health", "armor", "weapon", "ninja"};
// Order must follow the SOUND_ enumeration, as the number is the index. Extra names would not
// compile, but a missing one would leave a null pointer at the end, which protocol_sound_name
// would return for a valid number.
static const char *const sound_names[NUM_SOUNDS] = {
    "gun_fire",         "shotgun_fire",       "grenade_fire",       "hammer_fire",
    "hammer_hit",       "ninja_fire",         "grenade_explode",    "ninja_hit",
    "rifle_fire",       "rifle_bounce",       "weapon_switch",      "player_pain_short",
    "player_pain_long", "body_land",          "player_airjump",     "player_jump",
    "player_die",       "player_spawn",       "player_skid",        "pib_cry",
    "hook_loop",        "hook_attach_ground", "hook_attach_player", "hook_noattach",
    "pickup_health",    "pickup_armor",       "pickup_grenade",     "pickup_shotgun",
    "pickup_ninja",     "weapon_spawn",       "weapon_noammo",      "hit",
    "chat_server",      "chat_client",        "ctf_drop",           "ctf_return",
    "ctf_grab_pl",      "ctf_grab_en",        "ctf_capture",
};
static const char *const emoticon_names[NUM_EMOTICONS] = {
    "oop",   "exclamation", "hearts",   "drop", "dotdot", "music1", "music2",  "ghost",
    "sushi", "splatpib",    "devilpib", "zomg", "zzz",    "blank1", "deadpib", "blank2",
};

// This and the three lookups below return pointers to static text, which the caller must not free
// and may keep.
const char *protocol_weapon_name(int weapon) {
    return idx_ok(weapon, NUM_WEAPONS) ? weapon_names[weapon] : out_of_range;
}
const char *protocol_pickup_name(int type) {
    return idx_ok(type, NUM_PICKUPS) ? pickup_names[type] : out_of_range;
}
const char *protocol_sound_name(int soundid) {
    return idx_ok(soundid, NUM_SOUNDS) ? sound_names[soundid] : out_of_range;
}
const char *protocol_emoticon_name(int emoticon) {
    return idx_ok(emoticon, NUM_EMOTICONS) ? emoticon_names[emoticon] : out_of_range;
}
