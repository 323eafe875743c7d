/*
 * Checks the tables and rules that turn network data into game records and back: object names and
 * sizes, range checks, message reading and packing, tuning sets, and text stored in integers. Most
 * message tests write fields with receive, which packs them and opens the bytes as the client
 * would, and then hand the unpacker to protocol_read_message. Snapshot objects go straight to
 * protocol_check_object as arrays of words. The two treat bad values differently: an object is
 * accepted and its failures are counted, while a message is refused and its first bad field is
 * named. Failure count and failure names outlive a call, so tests compare them before and after or
 * read them straight away.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/packer.h"
#include "engine/snapshot.h"
#include "game/gamecore.h"
#include "game/protocol.h"

namespace {

// One message field as a test writes it.
struct FIELD {
    // Selects which of the other two members is packed; the unused one is 0 or null.
    bool is_string;
    int value;
    const char *text;
};
// Short builders that keep the message tables below readable: {I(1), S("hello")} is an integer
// followed by a string.
FIELD I(int v) { return {false, v, nullptr}; }
FIELD S(const char *t) { return {true, 0, t}; }

// Packs a game message word and the fields, then starts reading it into `u` the way the client
// does, leaving the word consumed. The bytes stay in `storage` while the message is read.
void receive(int type, const std::vector<FIELD> &fields, std::vector<unsigned char> *storage, MSG_UNPACKER *u,
             int cut = 0) {
    MSG_PACKER packer;
    msg_begin(&packer, type);
    for (const FIELD &f : fields) {
        if (f.is_string)
            msgpacker_add_string(&packer, f.text, -1);
        else
            msgpacker_add_int(&packer, f.value);
    }
    // A fatal assertion leaves only this helper, and the calling test carries on. It also requires
    // a void function, which is why the results go out through pointers.
    ASSERT_EQ(packer.error, 0);
    // `cut` drops that many bytes from the end. With 1 and a string as the last field, the string
    // loses its terminating zero.
    storage->assign(msgpacker_data(&packer), msgpacker_data(&packer) + msgpacker_size(&packer) - cut);
    int system = -1;
    // The start of the message yields the type and a system flag, which must be 0 for a game
    // message. It starts at -1 so that a 0 can only have been written by the call.
    ASSERT_EQ(msg_read_begin(u, storage->data(), (int)storage->size(), &system), type);
    ASSERT_EQ(system, 0);
}

// Sizes are in bytes and count 4 per field. A character is a whole core plus seven fields of its
// own: 60 + 7 * 4 = 88. The last valid type is 18, and a type outside the table gives a
// placeholder name and size 0.
TEST(Protocol, ObjectTable) {
    struct {
        int type;
        const char *name;
        int size;
    } cases[] = {
        {0, "invalid", 0},      {1, "player_input", 40},   {2, "projectile", 24},
        {3, "laser", 20},       {4, "pickup", 16},         {5, "flag", 16},
        {6, "game", 48},        {7, "character_core", 60}, {8, "character", 88},
        {9, "player_info", 24}, {10, "client_info", 60},   {11, "common", 8},
        {12, "explosion", 8},   {13, "spawn", 8},          {14, "hammerhit", 8},
        {15, "death", 12},      {16, "soundglobal", 12},   {17, "soundworld", 12},
        {18, "damageind", 12},  {19, "(out of range)", 0}, {-1, "(out of range)", 0},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(protocol_object_name(c.type), c.name) << c.type;
        EXPECT_EQ(protocol_object_size(c.type), c.size) << c.type;
    }
    // 22 words are 88 bytes, exactly one character.
    int zeros[22] = {};
    EXPECT_EQ(protocol_check_object(0, zeros, 0), 0);
    EXPECT_EQ(protocol_check_object(19, zeros, 8), -1);
    EXPECT_EQ(protocol_check_object(-1, zeros, 0), -1);
    // One word too few and one too many are both refused: the size must match exactly. The 92 also
    // claims 4 bytes more than the array has, so it has to be refused before the fields are read.
    EXPECT_EQ(protocol_check_object(OBJTYPE_CHARACTER, zeros, 84), -1);
    EXPECT_EQ(protocol_check_object(OBJTYPE_CHARACTER, zeros, 92), -1);
    EXPECT_EQ(protocol_check_object(OBJTYPE_COMMON, zeros, 8), 0);
}

// A value out of range does not make protocol_check_object fail: it returns 0, adds one to a
// running count for each bad field and remembers a field name. Only a wrong type or size gives -1.
TEST(Protocol, RangeFailuresAreCountedNotRejected) {
    struct {
        int type;
        std::vector<int> words;
        int failures;
        const char *last;
    } cases[] = {
        // hooked_player -1 is the usual "nobody" and counts in a core...
        {OBJTYPE_CHARACTER_CORE, {0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0}, 1, "hooked_player"},
        // ...but a character checks only its own seven fields.
        {OBJTYPE_CHARACTER, {0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 5, 0, 0}, 0, nullptr},
        {OBJTYPE_SOUNDGLOBAL, {0, 0, 38}, 0, nullptr},
        {OBJTYPE_SOUNDWORLD, {0, 0, 39}, 1, "soundid"},
        // Every check runs: the last failing field is the one remembered.
        {OBJTYPE_CHARACTER,
         {0, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0, 0, 0, 0, 4, 11, 0, 0, 6, 7, -1},
         5,
         "attacktick"},
        {OBJTYPE_FLAG, {0, 0, 2, -3}, 2, "carried_by"},
        {OBJTYPE_PLAYER_INFO, {0, 16, -2, 0, 0, 0}, 2, "team"},
        {OBJTYPE_GAME, {257, 0, 0, 0, 0, 0, 0, 0, 0, 0, INT_MIN, INT_MAX}, 1, "flags"},
        {OBJTYPE_PLAYER_INPUT, {5, 1000, -1000, 1, 63, 1, 5, 7, 0, 0}, 1, "player_state"},
        {OBJTYPE_PROJECTILE, {0, 0, 0, 0, 6, -1}, 2, "start_tick"},
        {OBJTYPE_DEATH, {0, 0, 16}, 1, "cid"},
        {OBJTYPE_CLIENT_INFO, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, 1, "use_custom_color"},
    };
    // Traced for the character row with five failures: its own seven words are 4, 11, 0, 0, 6, 7,
    // -1, of which 4, 11, 6, 7 and -1 are out of range. The 99 in hooked_player belongs to the
    // core and is not counted. The -1 comes last, so "attacktick" is the name kept.
    for (auto &c : cases) {
        // The count is never reset between rows, so only the difference says anything about this
        // one.
        int before = protocol_failure_count();
        const char *last_before = protocol_failed_field();
        EXPECT_EQ(protocol_check_object(c.type, c.words.data(), (int)c.words.size() * 4), 0)
            << protocol_object_name(c.type);
        EXPECT_EQ(protocol_failure_count() - before, c.failures) << protocol_object_name(c.type);
        // A row without failures leaves the remembered name alone, so it must still be the one
        // from before the call.
        EXPECT_STREQ(protocol_failed_field(), c.last ? c.last : last_before) << protocol_object_name(c.type);
    }
}

TEST(Protocol, StaticSizesReachTheSnapshotLayer) {
    // With a type's size registered, a delta record carries no size word: type, id, data.
    protocol_register_static_sizes();
    static SNAPSHOT_BUILDER builder;
    std::vector<unsigned char> snap(SNAPSHOT_MAX_SIZE), delta(SNAPSHOT_MAX_DELTA_SIZE);
    // Starts at 1 because type 0 has size 0 and holds no data.
    for (int type = 1; type < NUM_OBJTYPES; type++) {
        snapshot_builder_reset(&builder);
        int *item = (int *)snapshot_builder_add_item(&builder, type, 3, protocol_object_size(type));
        // The item's words are filled in through the returned pointer, so this has to come before
        // the builder is finished.
        item[0] = 1;
        snapshot_builder_finish(&builder, (SNAPSHOT *)snap.data());
        // Against the empty snapshot the item is new, so the delta has to carry it in full.
        int size =
            snapshot_make_delta(snapshot_empty(), (SNAPSHOT *)snap.data(), delta.data(), (int)delta.size());
        // 12 bytes of delta header, 8 for type and id, then the data: a character makes 12 + 8 +
        // 88 = 108. A size word would add 4 more.
        EXPECT_EQ(size, 12 + 8 + protocol_object_size(type)) << protocol_object_name(type);
    }
}

// The last message type is 22. A number outside the table gives a fixed text and not null, so a
// name can be printed without a check.
TEST(Protocol, MessageTable) {
    EXPECT_STREQ(protocol_message_name(0), "invalid");
    EXPECT_STREQ(protocol_message_name(MSGTYPE_SV_KILLMSG), "sv_killmsg");
    EXPECT_STREQ(protocol_message_name(MSGTYPE_SV_VOTE_CLEAROPTIONS), "sv_vote_clearoptions");
    EXPECT_STREQ(protocol_message_name(22), "cl_callvote");
    EXPECT_STREQ(protocol_message_name(23), "(out of range)");
    EXPECT_STREQ(protocol_message_name(-1), "(out of range)");
}

// Each row sits at or just past a limit. For a kill, weapon -3 passes while -4 and 6 fail; for a
// vote, 16 passes as a number of players and 17 does not. When fields fail, the name kept is that
// of the first, the opposite of the object check, which keeps the last.
TEST(Protocol, ReadMessageChecksRangesAfterReading) {
    struct {
        int type;
        std::vector<FIELD> fields;
        bool accepted;
        // Empty for an accepted message, and also for MSGTYPE_INVALID, which is refused without
        // any field to blame.
        const char *failure;
    } cases[] = {
        {MSGTYPE_SV_KILLMSG, {I(1), I(2), I(-3), I(3)}, true, ""},
        {MSGTYPE_SV_KILLMSG, {I(1), I(2), I(-4), I(0)}, false, "weapon"},
        {MSGTYPE_SV_KILLMSG, {I(1), I(2), I(6), I(0)}, false, "weapon"},
        {MSGTYPE_SV_KILLMSG, {I(16), I(2), I(0), I(0)}, false, "killer"},
        {MSGTYPE_SV_SOUNDGLOBAL, {I(38)}, true, ""},
        {MSGTYPE_SV_SOUNDGLOBAL, {I(39)}, false, "soundid"},
        // The first failing field wins, whatever follows.
        {MSGTYPE_SV_VOTE_STATUS, {I(17), I(-1), I(99), I(99)}, false, "yes"},
        {MSGTYPE_SV_VOTE_STATUS, {I(16), I(0), I(16), I(17)}, false, "total"},
        {MSGTYPE_SV_CHAT, {I(-1), I(-1), S("server line")}, true, ""},
        {MSGTYPE_SV_CHAT, {I(0), I(16), S("x")}, false, "cid"},
        {MSGTYPE_SV_CHAT, {I(2), I(0), S("x")}, false, "team"},
        {MSGTYPE_SV_EMOTICON, {I(3), I(15)}, false, "emoticon"},
        {MSGTYPE_SV_VOTE_SET, {I(61), S("d"), S("c")}, false, "timeout"},
        {MSGTYPE_SV_VOTE_SET, {I(0), S(""), S("")}, true, ""},
        {MSGTYPE_CL_SAY, {I(1), S("hello")}, true, ""},
        {MSGTYPE_CL_SAY, {I(-1), S("hello")}, false, "team"},
        {MSGTYPE_CL_STARTINFO, {S("pib"), S("default"), I(2), I(0), I(0)}, false, "use_custom_color"},
        {MSGTYPE_CL_CHANGEINFO, {S("pib"), S("default"), I(1), I(-5), I(INT_MAX)}, true, ""},
        {MSGTYPE_CL_VOTE, {I(-2)}, false, "vote"},
        {MSGTYPE_CL_SETTEAM, {I(-1)}, true, ""},
        {MSGTYPE_SV_READYTOENTER, {}, true, ""},
        {MSGTYPE_SV_TUNEPARAMS, {}, true, ""},
        {MSGTYPE_CL_KILL, {}, true, ""},
        {MSGTYPE_INVALID, {}, false, ""},
    };
    MSG_UNPACKER u;
    for (auto &c : cases) {
        // Declared inside the loop but outside receive, so the bytes are still there when the
        // message is read below.
        std::vector<unsigned char> bytes;
        receive(c.type, c.fields, &bytes, &u);
        const void *record = protocol_read_message(&u, c.type);
        EXPECT_EQ(record != nullptr, c.accepted) << protocol_message_name(c.type) << " " << c.failure;
        EXPECT_STREQ(protocol_read_failure(), c.failure) << protocol_message_name(c.type);
    }

    std::vector<unsigned char> bytes;
    // Four different values, so that fields stored in each other's place would show.
    receive(MSGTYPE_SV_KILLMSG, {I(4), I(5), I(WEAPON_RIFLE), I(KILLFLAG_VICTIM_CARRIED)}, &bytes, &u);
    auto *kill = (const GAMEMSG_SV_KILLMSG *)protocol_read_message(&u, MSGTYPE_SV_KILLMSG);
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->killer, 4);
    EXPECT_EQ(kill->victim, 5);
    EXPECT_EQ(kill->weapon, WEAPON_RIFLE);
    EXPECT_EQ(kill->special_flags, 1);

    // An integer followed by two strings: each string has to end at its own zero for the next one
    // to start in the right place.
    receive(MSGTYPE_SV_VOTE_SET, {I(30), S("kick pib"), S("kick 3")}, &bytes, &u);
    auto *vote = (const GAMEMSG_SV_VOTE_SET *)protocol_read_message(&u, MSGTYPE_SV_VOTE_SET);
    ASSERT_NE(vote, nullptr);
    EXPECT_EQ(vote->timeout, 30);
    EXPECT_STREQ(vote->description, "kick pib");
    EXPECT_STREQ(vote->command, "kick 3");
}

// Covers the refusals that no field's range explains: a type outside the table, and a message that
// ends too early. An unpack error takes precedence over a range failure, since the values of a
// truncated message mean nothing.
TEST(Protocol, ReadMessageFailures) {
    std::vector<unsigned char> bytes;
    MSG_UNPACKER u;
    receive(MSGTYPE_SV_MOTD, {S("hi")}, &bytes, &u);
    // A valid message is waiting in the unpacker, so the refusal can only come from the type asked
    // for.
    EXPECT_EQ(protocol_read_message(&u, 23), nullptr);
    EXPECT_STREQ(protocol_read_failure(), "(type out of range)");
    EXPECT_EQ(protocol_read_message(&u, -1), nullptr);
    EXPECT_STREQ(protocol_read_failure(), "(type out of range)");

    // Cut short after its id: the fields read as zeros and pass their ranges, then the
    // unpacker's flag turns it into an unpack error.
    receive(MSGTYPE_SV_KILLMSG, {}, &bytes, &u);
    EXPECT_EQ(protocol_read_message(&u, MSGTYPE_SV_KILLMSG), nullptr);
    EXPECT_STREQ(protocol_read_failure(), "(unpack error)");

    // A range failure found on a truncated message still reports the unpack error.
    receive(MSGTYPE_SV_VOTE_STATUS, {I(17)}, &bytes, &u);
    EXPECT_EQ(protocol_read_message(&u, MSGTYPE_SV_VOTE_STATUS), nullptr);
    EXPECT_STREQ(protocol_read_failure(), "(unpack error)");

    // A string without its terminating zero.
    receive(MSGTYPE_SV_BROADCAST, {S("abc")}, &bytes, &u, 1);
    EXPECT_EQ(protocol_read_message(&u, MSGTYPE_SV_BROADCAST), nullptr);
    EXPECT_STREQ(protocol_read_failure(), "(unpack error)");

    // The next good message clears the failure text.
    receive(MSGTYPE_SV_MOTD, {S("welcome")}, &bytes, &u);
    // The text still says "(unpack error)" from the read before, so finding it empty afterwards
    // shows that a good read resets it.
    auto *motd = (const GAMEMSG_SV_MOTD *)protocol_read_message(&u, MSGTYPE_SV_MOTD);
    ASSERT_NE(motd, nullptr);
    EXPECT_STREQ(motd->message, "welcome");
    EXPECT_STREQ(protocol_read_failure(), "");
}

// Packs a record, reads the bytes back as a receiver would and compares field by field; then come
// the cases in which packing must refuse.
TEST(Protocol, PackMessageRoundTrip) {
    GAMEMSG_CL_STARTINFO info = {"nameless pib", "default", 1, packed_color(12, 200, 100), 65408};
    MSG_PACKER packer;
    ASSERT_EQ(protocol_pack_message(&packer, MSGTYPE_CL_STARTINFO, &info), 0);
    std::vector<unsigned char> bytes(msgpacker_data(&packer),
                                     msgpacker_data(&packer) + msgpacker_size(&packer));
    MSG_UNPACKER u;
    int system = -1;
    ASSERT_EQ(msg_read_begin(&u, bytes.data(), (int)bytes.size(), &system), MSGTYPE_CL_STARTINFO);
    EXPECT_EQ(system, 0);
    auto *read = (const GAMEMSG_CL_STARTINFO *)protocol_read_message(&u, MSGTYPE_CL_STARTINFO);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->name, "nameless pib");
    EXPECT_STREQ(read->skin, "default");
    EXPECT_EQ(read->use_custom_color, 1);
    EXPECT_EQ(read->color_body, info.color_body);
    EXPECT_EQ(read->color_feet, 65408);

    // A kill request has no fields, so it needs no record and null is fine. A chat line has
    // fields, and null is refused.
    EXPECT_EQ(protocol_pack_message(&packer, MSGTYPE_CL_KILL, nullptr), 0);
    EXPECT_EQ(protocol_pack_message(&packer, MSGTYPE_CL_SAY, nullptr), -1);
    EXPECT_EQ(protocol_pack_message(&packer, MSGTYPE_INVALID, nullptr), -1);
    // The record is a valid one, so it is the type that gets refused.
    EXPECT_EQ(protocol_pack_message(&packer, 23, &info), -1);
    // A text longer than a message can hold fails as a whole instead of being cut.
    std::string huge(3000, 'a');
    // The record holds only a pointer to the text, so `huge` has to live until the packing is
    // done.
    GAMEMSG_CL_SAY say = {0, huge.c_str()};
    EXPECT_EQ(protocol_pack_message(&packer, MSGTYPE_CL_SAY, &say), -1);
}

// Tuning travels through its own pair of functions and not through protocol_read_message, which
// accepts the same message type without looking at any field.
TEST(Protocol, TuneParamsMessage) {
    TUNE_SET sent;
    tune_store_named(&sent, "gravity", 0.75f);
    MSG_PACKER packer;
    ASSERT_EQ(tune_pack_message(&packer, &sent), 0);
    std::vector<unsigned char> bytes(msgpacker_data(&packer),
                                     msgpacker_data(&packer) + msgpacker_size(&packer));
    MSG_UNPACKER u;
    int system;
    ASSERT_EQ(msg_read_begin(&u, bytes.data(), (int)bytes.size(), &system), MSGTYPE_SV_TUNEPARAMS);
    TUNE_SET received;
    ASSERT_EQ(tune_read_message(&u, &received), 0);
    EXPECT_TRUE(received == sent);

    // One integer short: the set in force stays as it was.
    ASSERT_EQ(msg_read_begin(&u, bytes.data(), (int)bytes.size() - 1, &system), MSGTYPE_SV_TUNEPARAMS);
    TUNE_SET kept;
    EXPECT_EQ(tune_read_message(&u, &kept), -1);
    // `kept` must equal a newly made set, so not even the integers that were read before the end
    // may have been stored.
    EXPECT_TRUE(kept == TUNE_SET());
}

// Six integers hold 24 bytes, of which the last is kept for the terminating zero, so 23 characters
// survive. "twenty-four characters!!" has 24 and loses its last one.
TEST(Protocol, StringInIntegers) {
    struct {
        const char *text;
        const char *decoded;
    } cases[] = {
        {"", ""},
        {"pib", "pib"},
        {"exactly twenty-three ch", "exactly twenty-three ch"},
        {"twenty-four characters!", "twenty-four characters!"},   // 23 characters
        {"twenty-four characters!!", "twenty-four characters!"},
        {"much longer than twenty-four characters", "much longer than twenty"},
        {"caf\xc3\xa9 \xe2\x98\x85", "caf\xc3\xa9 \xe2\x98\x85"},   // bytes above 127 survive
        {"tab\tnew\nline\x01", "tab\tnew\nline "},   // control bytes other than tab, CR, LF sanitised
    };
    for (auto &c : cases) {
        int ints[6];
        protocol_str_to_ints(ints, 6, c.text);
        char out[24];
        // Filled with a letter first, so a decoder that forgot the terminating zero would leave
        // extra characters and fail the comparison.
        memset(out, 'z', sizeof(out));
        protocol_ints_to_str(ints, 6, out);
        EXPECT_STREQ(out, c.decoded) << c.text;
    }
    // The wire form: first character in the top byte, each character + 128, padding 128.
    int ints[2];
    protocol_str_to_ints(ints, 2, "AB");
    // 'A' is 65, and 65 + 128 = 193 = 0xc1; 'B' becomes 0xc2. The two bytes left in this word and
    // the whole next word are padding, 0x80 each.
    EXPECT_EQ((unsigned)ints[0], 0xc1c28080u);
    EXPECT_EQ((unsigned)ints[1], 0x80808080u);

    // A hostile 24th byte is dropped, whatever the server put there.
    int raw[6];
    // Written directly as words, because the encoder leaves room for the zero and could not
    // produce a full 24th byte.
    for (int &w : raw)
        w = (int)0xe1e1e1e1u;   // 'a' everywhere
    char out[24];
    protocol_ints_to_str(raw, 6, out);
    // All 24 bytes decode to 'a' (0xe1 - 0x80 = 0x61), yet only 23 may come out.
    EXPECT_EQ(strlen(out), 23u);
    for (int &w : raw)
        w = (int)0x81818181u;   // byte 1: a control character
    protocol_ints_to_str(raw, 6, out);
    // 0x81 decodes to 1, a control character, and each of the 23 becomes a space.
    EXPECT_EQ(std::string(out), std::string(23, ' '));
}

TEST(Protocol, PackedColourAndNames) {
    // Hue sits in bits 16 to 23, saturation in bits 8 to 15 and lightness in the lowest eight. So
    // 65408, which is 0xFF80, splits into hue 0, saturation 255 and lightness 128.
    EXPECT_EQ(packed_color(255, 128, 0), 0xFF8000);
    EXPECT_EQ(packed_color_hue(65408), 0);
    EXPECT_EQ(packed_color_sat(65408), 255);
    EXPECT_EQ(packed_color_light(65408), 128);
    // The shift binds tighter than the or, so this is hue 7 with full saturation.
    EXPECT_EQ(packed_color_hue(7 << 16 | 0xFF00), 7);

    EXPECT_STREQ(protocol_weapon_name(WEAPON_HAMMER), "hammer");
    EXPECT_STREQ(protocol_weapon_name(WEAPON_NINJA), "ninja");
    // Weapons run from 0 to 5; 6 is the first number past the end.
    EXPECT_STREQ(protocol_weapon_name(6), "(out of range)");
    EXPECT_STREQ(protocol_weapon_name(-1), "(out of range)");
    EXPECT_STREQ(protocol_pickup_name(PICKUP_NINJA), "ninja");
    EXPECT_STREQ(protocol_sound_name(0), "gun_fire");
    EXPECT_STREQ(protocol_sound_name(SOUND_PIB_CRY), "pib_cry");
    EXPECT_STREQ(protocol_sound_name(38), "ctf_capture");
    EXPECT_STREQ(protocol_sound_name(39), "(out of range)");
    EXPECT_STREQ(protocol_emoticon_name(EMOTICON_SPLATPIB), "splatpib");
    EXPECT_STREQ(protocol_emoticon_name(15), "blank2");
    // Ties the constant to the names above: 38 is the last sound, so there are 39. The sound ids
    // in the range tests, 38 accepted and 39 refused, have to move with it.
    EXPECT_EQ(NUM_SOUNDS, 39);
}

}   // namespace
