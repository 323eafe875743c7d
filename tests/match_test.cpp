// The match on screen, component by component, without a server: line input, the particle pool,
// the effects' limits, the numbers the HUD and the items derive from hostile snapshot values,
// the game messages' bounded copies, and the two consoles' history, completion and password.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/ringbuffer.h"
#include "game/client/components/broadcast.h"
#include "game/client/components/chat.h"
#include "game/client/components/console.h"
#include "game/client/components/damageind.h"
#include "game/client/components/emoticon.h"
#include "game/client/components/hud.h"
#include "game/client/components/items.h"
#include "game/client/components/killmessages.h"
#include "game/client/components/motd.h"
#include "game/client/components/particles.h"
#include "game/client/components/scoreboard.h"
#include "game/client/components/voting.h"
#include "game/client/gameclient.h"
#include "game/client/lineinput.h"
#include "support/tile_map.h"
#include "game/client/game_config.h"

namespace {

// A function-local static is built on first use and lives as long as the process. The log sink
// below gets nothing but the line, with no user pointer, so this is how it and the tests reach the
// same list.
std::vector<std::string> &log_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void capture(const char *line) { log_lines().push_back(line); }

class Match : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing takes the sink out again in TearDown, so this flag lasts across tests and keeps
        // a later SetUp from adding it a second time.
        static bool sink = false;
        if (!sink) {
            sys_log_add_sink(capture);
            sink = true;
        }
        log_lines().clear();
        // Tests write to the configuration and leave it changed:
        // ServerTextIsCopiedBoundedAndOnOneLine sets cl_motd_time to 0 and then to 10. Starting
        // from the defaults keeps one test's settings out of the next.
        config_reset_defaults();
        // Has to be in the environment before gfx_init. TearDown removes it after the shutdown, so
        // that a later test in the same process does not inherit it.
        setenv("PINDREL_NULL_GFX", "1", 1);
        ASSERT_EQ(gfx_init(), 0);
        game_client.snap = SNAP_STATE();
        // The assignment above replaces the whole state, so the id has to be set after it. With -1
        // no slot counts as ours until a test says otherwise.
        game_client.snap.my_client_id = -1;
    }
    void TearDown() override {
        gfx_shutdown();
        unsetenv("PINDREL_NULL_GFX");
    }
    // Looks for the needle anywhere inside a captured line. It sees what was logged since SetUp or
    // since the test last cleared the list, so a test for absence has to clear first.
    static bool logged(const std::string &needle) {
        for (const std::string &line : log_lines())
            if (line.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

INPUT_EVENT key(int code) { return INPUT_EVENT{INPFLAG_PRESS, 0, code}; }
INPUT_EVENT character(unsigned char c) { return INPUT_EVENT{0, c, 0}; }

// Sends one event per byte: a two-byte UTF-8 character arrives as 0xc3 and then 0xa9, which is
// what lets a case below delete half of it.
void type(LINE_INPUT *input, const std::string &text) {
    for (unsigned char c : text)
        line_input_process(input, character(c));
}

TEST(LineInput, EditsWithinItsBoundsByteByByte) {
    LINE_INPUT input;
    line_input_clear(&input);
    type(&input, std::string(300, 'a'));
    // Of the 300 bytes typed, the first 255 are kept and the other 45 are dropped without
    // disturbing the text.
    EXPECT_EQ(line_input_length(&input), 255);
    EXPECT_EQ(std::string(line_input_text(&input)), std::string(255, 'a'));

    // The keys are pressed after the text is typed, with the cursor at its end. For "abc" with
    // HOME, DELETE, RIGHT the cursor goes from 3 to 0, the 'a' is removed, and one step right ends
    // at 1 in "bc". Four LEFTs on three characters stop at 0.
    struct {
        const char *typed;
        std::vector<int> keys;
        const char *text;
        int cursor;
    } cases[] = {
        {"abc", {KEY_HOME, KEY_BACKSPACE}, "abc", 0},   // backspace at the start does nothing
        {"abc", {KEY_DELETE}, "abc", 3},                // delete at the end does nothing
        {"abc", {KEY_LEFT, KEY_BACKSPACE}, "ac", 1},
        {"abc", {KEY_HOME, KEY_DELETE, KEY_RIGHT}, "bc", 1},
        {"abc", {KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_END}, "abc", 3},
        {"a\x7f"
         "b",
         {},
         "ab",
         2},                                        // 127 is not a character
        {"\xc3\xa9", {KEY_BACKSPACE}, "\xc3", 1},   // bytes, not characters
    };
    for (auto &c : cases) {
        line_input_clear(&input);
        type(&input, c.typed);
        for (int k : c.keys)
            line_input_process(&input, key(k));
        EXPECT_STREQ(line_input_text(&input), c.text) << c.typed;
        EXPECT_EQ(line_input_cursor(&input), c.cursor) << c.typed;
    }
    // Releases move nothing; a character in the middle goes in at the cursor.
    line_input_set(&input, "ac");
    line_input_process(&input, INPUT_EVENT{INPFLAG_RELEASE, 0, KEY_LEFT});
    // Setting the text left the cursor behind the 'c', at 2. Had the release counted as a move,
    // the LEFT below would put the 'b' in front of the 'a'.
    EXPECT_EQ(line_input_cursor(&input), 2);
    line_input_process(&input, key(KEY_LEFT));
    line_input_process(&input, character('b'));
    EXPECT_STREQ(line_input_text(&input), "abc");
}

TEST(TextCopy, CutsOnCharacterBoundariesAndFlattensLines) {
    // The size counts the terminator. Size 4 leaves three bytes: "ab" plus the lead byte 0xc3
    // would fit, but the lone lead byte is dropped and "ab" remains. Size 5 has room for the whole
    // character.
    struct {
        const char *src;
        int size;
        const char *expected;
    } cases[] = {
        {"hello", 4, "hel"},
        {"ab\xc3\xa9", 4, "ab"},   // two-byte character cut after its lead byte
        {"ab\xc3\xa9", 5, "ab\xc3\xa9"},
        {"a\xe2\x80\xa6z", 4, "a"},   // three-byte character cut in its middle
        {"a\xe2\x80\xa6z", 5, "a\xe2\x80\xa6"},
        {"\x9b\x9b\x9b\x9b\x9b", 3, "\x9b\x9b"},   // not UTF-8: plain byte cut
    };
    for (auto &c : cases) {
        char out[16];
        sys_str_copy_utf8(out, c.src, c.size);
        EXPECT_STREQ(out, c.expected) << c.src << " in " << c.size;
    }
    // Line breaks and tabs are replaced one for one in place, so "\r\n" becomes two spaces and the
    // length stays the same. The forged "*** Server:" can then no longer start a line of its own.
    char line[] = "hi\r\n*** Server:\tx";
    sys_str_single_line(line);
    EXPECT_STREQ(line, "hi  *** Server: x");
}

class Particles : public Match {
protected:
    TEST_TILE_MAP map;
    std::unique_ptr<PARTICLES> pool = std::make_unique<PARTICLES>();
    void SetUp() override {
        Match::SetUp();
        test_tile_map_install(&map, {"..........", "..........", "..........", "##########"});
    }
    // A particle that moves sideways at 100 units per second. Friction 1 keeps its speed and 0.5
    // halves it at each friction step. The life span of 100 s outlasts the updates in these tests,
    // so a particle expires only where a test shortens it.
    PARTICLE moving(float friction) {
        PARTICLE p;
        p.pos = VEC2(100, 40);
        p.vel = VEC2(100, 0);
        p.life_span = 100;
        p.friction = friction;
        return p;
    }
};

TEST_F(Particles, ThePoolFillsToItsSizeAndThenDropsQuietly) {
    PARTICLE p = moving(1.0f);
    for (int i = 0; i < PARTICLES_MAX + 100; i++)
        pool->add(PARTGROUP_GENERAL, p);
    EXPECT_EQ(pool->live_count(), PARTICLES_MAX);
    // Indices just outside the groups 0 to 2 at either end: they have no list to go into and must
    // leave the count as it was.
    pool->add(-1, p);
    pool->add(3, p);
    EXPECT_EQ(pool->live_count(), PARTICLES_MAX);
    // Adding again after the reset shows that the entries went back to the free ones, and that the
    // count was not merely set to zero.
    pool->reset();
    EXPECT_EQ(pool->live_count(), 0);
    pool->add(PARTGROUP_EXPLOSIONS, p);
    EXPECT_EQ(pool->live_count(), 1);
}

TEST_F(Particles, ExpiredParticlesReturnToThePoolFromAnyPlaceInTheList) {
    // With i % 3 as the group, group 0 gets particles 0 and 3, group 1 gets 1 and 4, group 2 gets
    // 2 and 5. The odd ones expire, so group 1 loses the one added first and the other two groups
    // the one added last: unlinking is tried at both ends of a list.
    for (int i = 0; i < 6; i++) {
        PARTICLE p = moving(1.0f);
        p.life_span = (i % 2) ? 0.05f : 10.0f;   // every other one expires first
        pool->add(i % 3, p);
    }
    pool->update(0.1f);
    EXPECT_EQ(pool->live_count(), 3);
    // Three particles are still alive, so the last three of these adds find no room. The count
    // reaches the maximum only if the three expired entries came back to the pool.
    for (int i = 0; i < PARTICLES_MAX; i++)
        pool->add(PARTGROUP_GENERAL, moving(1.0f));
    EXPECT_EQ(pool->live_count(), PARTICLES_MAX);   // the freed entries were usable again
}

TEST_F(Particles, StepsThatAreZeroNegativeOrNotFiniteAreSkipped) {
    PARTICLE p = moving(1.0f);
    p.life_span = 0.5f;
    pool->add(PARTGROUP_GENERAL, p);
    // Each of these steps would do harm if it were applied: infinity would expire the particle at
    // once, NaN would spoil its age for later comparisons, and -1 would make it younger.
    for (float dt : {0.0f, -1.0f, NAN, INFINITY})
        pool->update(dt);
    EXPECT_EQ(pool->live_count(), 1);
    // 0.6 s is past the life span of 0.5 s. Had the step of -1 s been taken, the age would now be
    // -0.4 s and the particle would still be alive.
    pool->update(0.6f);
    EXPECT_EQ(pool->live_count(), 0);
}

// Friction is applied once per 1/20 s that passed; a stall of more than 2 s applies none
// instead of forty. The friction accumulator is process-wide, so each step below starts it
// from a known value.
TEST_F(Particles, ALongStallResetsTheFrictionPacing) {
    pool->update(2.5f);   // nothing alive: only the pacing moves, and it starts over at 0
    pool->add(PARTGROUP_GENERAL, moving(0.5f));
    // 0.06 s holds one interval of 0.05 s, so the speed is halved once, from 100 to 50, and 0.01 s
    // is carried over.
    pool->update(0.06f);   // one friction step
    ASSERT_NE(pool->group_head(PARTGROUP_GENERAL), nullptr);
    EXPECT_NEAR(pool->group_head(PARTGROUP_GENERAL)->vel.x, 50.0f, 0.01f);
    // Counted out, 2.5 s would be 50 halvings and leave next to no speed. The pacing starts over
    // instead, while the particle itself lives on.
    pool->update(2.5f);   // a stall: no steps at all
    EXPECT_NEAR(pool->group_head(PARTGROUP_GENERAL)->vel.x, 50.0f, 0.01f);
    // From a pacing of 0, 0.11 s holds two intervals: 50 becomes 25 and then 12.5.
    pool->update(0.11f);   // two more 1/20 s: two steps
    EXPECT_NEAR(pool->group_head(PARTGROUP_GENERAL)->vel.x, 12.5f, 0.01f);
}

TEST(Items, ProjectileTimeAndLaserFadeSurviveHostileNumbers) {
    // Time runs at 50 ticks per second: 150 - 100 is 50 ticks or 1 s, and the third argument is
    // added to that in seconds, which gives 1.5.
    EXPECT_FLOAT_EQ(items_projectile_time(150, 100, 0.5f), 1.5f);
    // A start tick far from the current one must not overflow the subtraction.
    float t = items_projectile_time(INT_MAX, INT_MIN, 0.0f);
    // The true distance is 4294967295 ticks, about 8.59e7 s. A 32-bit subtraction would wrap to -1
    // tick, which is finite as well, so the lower bound below is what tells the two apart.
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_GT(t, 8.5e7f);
    EXPECT_LT(items_projectile_time(INT_MIN, INT_MAX, 0.0f), 0.0f);   // "in the future": not drawn

    // The fade is the elapsed share of the delay, held between 0 and 1: 75 of 150 ms gives 0.5,
    // and a time before the start gives 0. With a delay of zero or less there is nothing to divide
    // by, so any time after the start counts as fully faded.
    struct {
        float ms, delay, fade;
    } cases[] = {{0, 150, 0},   {75, 150, 0.5f}, {150, 150, 1}, {1e9f, 150, 1},
                 {-20, 150, 0}, {0, 0, 0},       {10, 0, 1},    {10, -5, 1}};
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(items_laser_fade(c.ms, c.delay), c.fade) << c.ms << " ms over " << c.delay;
}

// What the item drawing hands to the batches: quads by their corner positions.
struct QUADS_SEEN {
    std::vector<std::vector<GFX_VERTEX>> quads;
    // A plain function with a user pointer, as the observer hook takes it. Batches that are not
    // quads are ignored, and quads are cut out as four vertices in a row, with i + 4 <= count
    // stopping before an incomplete one. The vertices are copied so that the test can look at them
    // after the drawing call has returned.
    static void observe(const GFX_VERTEX *v, int count, int is_quads, void *user) {
        QUADS_SEEN *self = (QUADS_SEEN *)user;
        for (int i = 0; is_quads && i + 4 <= count; i += 4)
            self->quads.push_back(std::vector<GFX_VERTEX>(v + i, v + i + 4));
    }
    float width(size_t i) const { return quads[i][1].x - quads[i][0].x; }
    // The midpoint of two opposite corners, which is the centre whichever way the quad is rotated.
    // The width above compares x alone, so it fits only quads that are not rotated.
    VEC2 centre(size_t i) const {
        return VEC2((quads[i][0].x + quads[i][2].x) / 2, (quads[i][0].y + quads[i][2].y) / 2);
    }
};

TEST_F(Match, ItemsDrawOnlyWhatTheTablesHoldAndTheCarriedFlagFollowsUs) {
    QUADS_SEEN seen;
    // The observer keeps a pointer to a local variable, so it has to be taken off at the end of
    // the test, before that variable goes away.
    gfx_set_batch_observer(QUADS_SEEN::observe, &seen);
    ITEMS items;
    OBJ_PICKUP health = {100, 100, PICKUP_HEALTH, 0}, ninja = {100, 100, PICKUP_NINJA, 0};
    // The previous and the current item are the same object, so interpolating between two
    // snapshots cannot move it.
    items.render_pickup(&health, &health);
    items.render_pickup(&ninja, &ninja);
    ASSERT_EQ(seen.quads.size(), 2u);
    // Twice the size (a 7×2 sprite against a 2×2 one, each scaled to its diagonal), 10 units to
    // the right, give or take the bobbing of 2.5 units.
    EXPECT_NEAR(seen.width(1) / seen.width(0), 2 * (7 / sqrtf(53)) / (2 / sqrtf(8)), 0.01f);
    // Either sprite may bob by 2.5 units, and in opposite directions that adds up to the 5 units
    // allowed here.
    EXPECT_NEAR(seen.centre(1).x - seen.centre(0).x, 10.0f, 5.0f);

    seen.quads.clear();
    // Values on both sides of the pickup types, and below of the teams: a server can send any int,
    // and one that has no sprite has to draw nothing instead of being used as an index.
    for (int type : {-1, 4, 1000, INT_MAX}) {
        OBJ_PICKUP odd = {100, 100, type, 0};
        items.render_pickup(&odd, &odd);
    }
    for (int team : {-1, 2, INT_MIN}) {
        OBJ_FLAG flag = {50, 50, team, FLAG_AT_BASE};
        items.render_flag(&flag, &flag);
    }
    EXPECT_TRUE(seen.quads.empty());

    OBJ_PLAYER_INFO me = {1, 3, TEAM_RED, 0, 0, 0};
    game_client.snap.my_player_info = &me;
    game_client.local_pos = VEC2(400, 300);
    // The last field is the carrier. 3 is our own client id in the player info above, so that flag
    // is drawn at local_pos and not at its own 50, 50. 99 matches no client.
    OBJ_FLAG carried = {50, 50, TEAM_BLUE, 3}, elsewhere = {50, 50, TEAM_BLUE, 99};
    items.render_flag(&carried, &carried);
    items.render_flag(&elsewhere, &elsewhere);   // a carrier id with no slot: drawn where it is
    ASSERT_EQ(seen.quads.size(), 2u);
    EXPECT_NEAR(seen.centre(0).x, 400.0f, 0.01f);
    EXPECT_NEAR(seen.centre(0).y, 300.0f - 31.5f, 0.01f);
    EXPECT_NEAR(seen.centre(1).x, 50.0f, 0.01f);

    // A laser with a zero bounce delay and no length draws finite, collapsed quads.
    seen.quads.clear();
    // Two divisions by zero are possible here: the fade over a delay of 0, and the direction of a
    // beam whose two ends are the same point. Either would put NaN into the vertices.
    game_client.tuning.values[TUNE_INDEX_laser_bounce_delay] = 0;
    OBJ_LASER laser = {10, 10, 10, 10, 0};
    items.render_laser(&laser);
    for (auto &q : seen.quads)
        for (const GFX_VERTEX &v : q)
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
    // game_client is shared by the whole process and my_player_info points at a local variable of
    // this test, so both are put back before it returns.
    game_client.tuning = TUNE_SET();
    game_client.snap.my_player_info = nullptr;
    gfx_set_batch_observer(nullptr, nullptr);
}

TEST(Hud, WeaponIndicesAndTheClockStayInRange) {
    struct {
        // The index is the remainder by 6, moved up by 6 when it is negative. -1 gives 5, and
        // INT_MIN leaves -2, which becomes 4. Taking the absolute value instead would overflow for
        // INT_MIN.
        int weapon, index;
    } weapons[] = {{0, 0}, {5, 5}, {6, 0}, {-1, 5}, {-6, 0}, {INT_MIN, 4}, {INT_MAX, 1}};
    for (auto &w : weapons)
        EXPECT_EQ(hud_weapon_index(w.weapon), w.index) << w.weapon;

    // The limit is in minutes and the ticks are 1/50 s. Without a limit the clock counts up: 3000
    // ticks are 60 s, "1:00". With a limit of 5 it counts down to "4:00". The last case spans
    // 4294967295 ticks, or 85899345 s, which is 1431655 minutes and 45 seconds; it needs more than
    // 32-bit arithmetic.
    struct {
        int limit, tick, start;
        bool over;
        const char *text;
    } clocks[] = {
        {0, 3000, 0, false, "1:00"},
        {5, 3000, 0, false, "4:00"},
        {5, 3000, 0, true, "0:00"},
        {1, 6000, 0, false, "0:00"},   // past the limit: never "-1:-30"
        {INT_MAX, 0, 0, false, "2147483647:00"},
        {0, INT_MIN, INT_MAX, false, "0:00"},
        {0, INT_MAX, INT_MIN, false, "1431655:45"},
    };
    for (auto &c : clocks) {
        char text[64];
        hud_clock_text(text, sizeof(text), c.limit, c.tick, c.start, c.over);
        EXPECT_STREQ(text, c.text) << c.limit << " " << c.tick << " " << c.start;
    }
}

TEST(Emoticon, TheWheelSlotIsAlwaysOneOfTwelve) {
    // Too close to the middle nothing is chosen. Further out, twelve slots of 30 degrees start at
    // the positive x axis, so 90 degrees gives slot 3 and 180 degrees slot 6.
    EXPECT_EQ(emoticon_slot(VEC2(0, 0)), -1);
    EXPECT_EQ(emoticon_slot(VEC2(99, 0)), -1);
    EXPECT_EQ(emoticon_slot(VEC2(140, 0)), 0);
    EXPECT_EQ(emoticon_slot(VEC2(0, 140)), 3);
    EXPECT_EQ(emoticon_slot(VEC2(-140, 0)), 6);
    for (int i = 0; i < 3600; i++) {
        float a = i / 3600.0f * 6.2831853f;
        int slot = emoticon_slot(VEC2(cosf(a), sinf(a)) * 120.0f);
        ASSERT_GE(slot, 0);
        ASSERT_LE(slot, 11);
    }
    // An angle a hair below zero. Added to a full turn in float it can round to exactly the full
    // turn, and dividing that by the slot width would give 12, one past the last slot.
    EXPECT_LE(emoticon_slot(VEC2(140, -1e-6f)), 11);
}

TEST_F(Match, KillMessagesRingAndDamageStarsAreBounded) {
    KILLMESSAGES kills;
    kills.reset();
    // The victims are 1 to 6 and the weapons -3 to 2, so the five entries that remain hold both
    // negative and ordinary weapons when they are drawn below.
    for (int i = 0; i < 6; i++) {
        GAMEMSG_SV_KILLMSG msg = {i, i + 1, i % 6 - 3, 0};
        kills.handle_message(MSGTYPE_SV_KILLMSG, &msg);
    }
    // The sixth overwrote the oldest: victims 2..6 remain.
    std::vector<int> victims;
    for (auto &e : kills.entries)
        victims.push_back(e.victim);
    // The ring wraps, so the entries are not stored by age. Sorting lets the check ask which
    // victims are left without depending on where each one sits.
    std::sort(victims.begin(), victims.end());
    EXPECT_EQ(victims, (std::vector<int>{2, 3, 4, 5, 6}));
    kills.render();   // negative weapons draw no sprite and index nothing

    DAMAGEIND stars;
    // The stars beyond the maximum are dropped. The rest are created together and so end together:
    // still there after 0.5 s, gone after 0.8 s.
    for (int i = 0; i < 70; i++)
        stars.create(VEC2(0, 0), VEC2(1, 0));
    EXPECT_EQ(stars.count(), DAMAGEIND_MAX);
    stars.step(0.5f);
    EXPECT_EQ(stars.count(), DAMAGEIND_MAX);
    stars.step(0.3f);
    EXPECT_EQ(stars.count(), 0);
}

TEST_F(Match, ServerTextIsCopiedBoundedAndOnOneLine) {
    std::string huge(5000, 'x');
    huge[10] = '\n';
    // A two-byte character placed across the cut: a plain copy of 1023 bytes would keep its first
    // byte and lose the second, so the broadcast has to stop at 1022.
    huge[1022] = '\xc3';
    huge[1023] = '\xa9';

    BROADCAST broadcast;
    GAMEMSG_SV_BROADCAST b = {huge.c_str()};
    broadcast.handle_message(MSGTYPE_SV_BROADCAST, &b);
    EXPECT_EQ(strlen(broadcast.text), 1022u);   // the cut character is left out whole
    EXPECT_EQ(broadcast.text[10], ' ');

    MOTD motd;
    // The server sends a line break as a backslash followed by 'n'. The two characters become a
    // space and a newline, so the text keeps its length, and the single backslash at the end has
    // no partner and stays.
    std::string text = "line one\\nline two\\";
    GAMEMSG_SV_MOTD m = {text.c_str()};
    motd.handle_message(MSGTYPE_SV_MOTD, &m);
    EXPECT_STREQ(motd.text, "line one \nline two\\");
    EXPECT_TRUE(motd.is_active());
    GAMEMSG_SV_MOTD empty = {""};
    motd.handle_message(MSGTYPE_SV_MOTD, &empty);
    EXPECT_FALSE(motd.is_active());
    // With a display time of 0 the message is not shown, although its text is the same one that
    // was shown above.
    game_config.cl_motd_time = 0;
    motd.handle_message(MSGTYPE_SV_MOTD, &m);
    EXPECT_FALSE(motd.is_active());
    GAMEMSG_SV_MOTD long_motd = {huge.c_str()};
    game_config.cl_motd_time = 10;
    motd.handle_message(MSGTYPE_SV_MOTD, &long_motd);
    EXPECT_EQ(strlen(motd.text), 899u);
    EXPECT_TRUE(motd.handle_input(key(KEY_ESCAPE)));
    EXPECT_FALSE(motd.is_active());
    // Once the message is gone, Escape is no longer consumed and is left for whoever handles input
    // next.
    EXPECT_FALSE(motd.handle_input(key(KEY_ESCAPE)));

    std::unique_ptr<CHAT> chat = std::make_unique<CHAT>();
    // A player's line that tries to look like a second line from the server, and is long enough to
    // fill the chat buffer to its last byte.
    std::string forged = "hi\n*** Server: you are banned" + huge;
    chat->add_line(3, 0, forged.c_str());
    const CHAT_LINE &line = chat->lines[chat->current_line];
    EXPECT_EQ(strlen(line.text), sizeof(line.text) - 1);
    EXPECT_EQ(std::string(line.text).find('\n'), std::string::npos);
    EXPECT_EQ(std::string(line.text).substr(0, 6), ": hi *");
    // Client id -1 stands for the server itself: its lines get the name "*** " and no ": " before
    // the text. That prefix is what the forged line above tried to imitate.
    chat->add_line(-1, 0, "welcome");
    EXPECT_STREQ(chat->lines[chat->current_line].name, "*** ");
    EXPECT_STREQ(chat->lines[chat->current_line].text, "welcome");
    EXPECT_TRUE(logged("[chat]: *** welcome"));
    for (const std::string &l : log_lines())
        EXPECT_EQ(l.find("\n*** Server"), std::string::npos);
    chat->add_line(99, 1, "from nowhere");   // an id the slot table does not have
    EXPECT_EQ(chat->lines[chat->current_line].name_color, -2);
}

// A chat line logged to a terminal cannot carry an 8-bit control (0x9B is CSI) or broken UTF-8
// to it; valid characters pass.
TEST_F(Match, TheLogOnATerminalShowsOnlyPrintableUtf8) {
    // A pseudo-terminal gives the log a real terminal to write to, while the test reads at the
    // master end what would have been displayed. O_NOCTTY keeps it from becoming the controlling
    // terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Output still buffered from before has to leave through the old descriptor, or it would end
    // up in the terminal and in the text read back.
    fflush(stdout);
    int saved = dup(1);
    dup2(slave, 1);
    static bool sink = false;
    if (!sink) {
        sys_log_to_stdout();
        sink = true;
    }
    std::unique_ptr<CHAT> chat = std::make_unique<CHAT>();
    // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
    // "31" and "2" would become part of it. It holds a bare 0x9b, the same control encoded as
    // valid UTF-8, and a character cut short.
    chat->add_line(-1, 0,
                   "caf\xc3\xa9 \x9b"
                   "31m red \xc2\x9b"
                   "2J \xe2\x80");
    // Flushed while descriptor 1 is still the terminal. After the dup2 below, the buffered line
    // would go to the real output and the read would wait for nothing.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof(buffer) - 1);
    close(slave);
    close(master);
    ASSERT_GT(n, 0);
    buffer[n] = 0;
    std::string out(buffer);
    // The é passes unchanged, while rejected bytes become one '?' each: one for the bare 0x9b, two
    // for the encoded control, two for the unfinished character.
    EXPECT_NE(out.find("caf\xc3\xa9 ?31m red ?"
                       "?2J ??"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x9b'), std::string::npos);
}

TEST_F(Match, ALineTooLongToSendSaysSo) {
    std::unique_ptr<CHAT> chat = std::make_unique<CHAT>();
    chat->say(0, std::string(3000, 'x').c_str());   // only "say" from the console can be this long
    EXPECT_TRUE(logged("[chat]: message too long"));
    // The message logged by the first call would still match the search below.
    log_lines().clear();
    chat->say(0, "short");
    EXPECT_FALSE(logged("message too long"));
}

TEST_F(Match, VoteOptionsAreCappedAndBarsStayInsideTheirRect) {
    std::unique_ptr<VOTING> voting = std::make_unique<VOTING>();
    voting->reset();
    std::string option(900, 'o');
    // Sends 50 more options than the list can hold, each longer than an option's text may be, so
    // the count and the length are capped in the same run.
    for (int i = 0; i < VOTE_MAX_OPTIONS + 50; i++) {
        GAMEMSG_SV_VOTE_OPTION msg = {option.c_str()};
        voting->handle_message(MSGTYPE_SV_VOTE_OPTION, &msg);
    }
    EXPECT_EQ(voting->num_options(), VOTE_MAX_OPTIONS);
    EXPECT_EQ(strlen(voting->option(0)), (size_t)VOTE_MAX_TEXT - 1);
    EXPECT_STREQ(voting->option(-1), "");
    EXPECT_STREQ(voting->option(VOTE_MAX_OPTIONS), "");
    voting->handle_message(MSGTYPE_SV_VOTE_CLEAROPTIONS, nullptr);
    EXPECT_EQ(voting->num_options(), 0);

    // The first field is the time in seconds, and the message further down with 0 there ends the
    // vote. seconds_left may already have rounded down, hence at least 29.
    GAMEMSG_SV_VOTE_SET set = {30, "kick\nsomeone", "kick 3"};
    voting->handle_message(MSGTYPE_SV_VOTE_SET, &set);
    EXPECT_TRUE(voting->is_active());
    EXPECT_STREQ(voting->description, "kick someone");
    EXPECT_GE(voting->seconds_left(), 29);
    GAMEMSG_SV_VOTE_SET stop = {0, "", ""};
    voting->handle_message(MSGTYPE_SV_VOTE_SET, &stop);
    EXPECT_FALSE(voting->is_active());

    // A server may send counts that do not fit the total. 16 of 4 is held at a full bar, -2 at an
    // empty one, and a total of 0 gives an empty bar without dividing.
    struct {
        int count, total;
        float fraction;
    } cases[] = {{0, 0, 0}, {3, 0, 0}, {1, 4, 0.25f}, {16, 4, 1}, {-2, 4, 0}, {4, 4, 1}};
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(voting_bar_fraction(c.count, c.total), c.fraction) << c.count << "/" << c.total;
}

TEST_F(Match, ScoreboardRowsSortStablyAndTheSpectatorListIsCutWithAnEllipsis) {
    OBJ_PLAYER_INFO infos[16];
    const OBJ_PLAYER_INFO *all[16];
    // Players 0 to 11 alternate between the two teams and 12 to 15 are spectators. The long names
    // make the spectator list too long for 100 bytes, while the full-sized buffer below holds it
    // whole.
    for (int i = 0; i < 16; i++) {
        infos[i] = OBJ_PLAYER_INFO{0, i, i < 12 ? i % 2 : TEAM_SPECTATORS, (i * 5) % 3, 0, 0};
        all[i] = &infos[i];
        sys_str_format(game_client.clients[i].name, sizeof(game_client.clients[i].name), "%s%d",
                       std::string(60, 'n').c_str(), i);
    }
    const OBJ_PLAYER_INFO *red[16];
    int n = scoreboard_team(all, 16, TEAM_RED, red);
    ASSERT_EQ(n, 6);
    std::vector<int> order;
    for (int i = 0; i < n; i++)
        order.push_back(red[i]->cid);
    // Scores 0, 1, 2, 0, 1, 2 for cids 0, 2, 4, 6, 8, 10: highest first, ties in their order.
    EXPECT_EQ(order, (std::vector<int>{4, 10, 2, 8, 0, 6}));

    char text[SCOREBOARD_SPECTATORS_TEXT];
    scoreboard_spectators_text(all, 16, text, 100);
    EXPECT_LT(strlen(text), 100u);
    EXPECT_EQ(std::string(text).substr(strlen(text) - 3), "...");
    scoreboard_spectators_text(all, 16, text, sizeof(text));
    EXPECT_EQ(std::string(text).find("..."), std::string::npos);
    EXPECT_EQ(std::string(text).substr(0, 12), "Spectators: ");
    for (CLIENT_SLOT &slot : game_client.clients)
        slot.name[0] = 0;
    scoreboard_draw(all, 16);   // every row inside the table in null mode: only must not fail
}

// ---- the consoles ----

void noop(const CONSOLE_RESULT *, void *) {}
// The three client commands contain "sec" at the start, at the end and in the middle, in different
// case, so a search for "sEc" must ignore case and look inside the name. The fourth matches as
// well but carries the server flag.
CONSOLE_COMMAND cmd_a = {"sec_alpha", "", CMD_CLIENT, noop, nullptr, "First test command", nullptr};
CONSOLE_COMMAND cmd_b = {"bsec", "i", CMD_CLIENT, noop, nullptr, "Second test command", nullptr};
CONSOLE_COMMAND cmd_c = {"xx_Sec", "s", CMD_CLIENT, noop, nullptr, "Third test command", nullptr};
CONSOLE_COMMAND cmd_server = {"sec_server", "", CMD_SERVER, noop, nullptr, "A server command", nullptr};

class Consoles : public Match {
protected:
    std::unique_ptr<CONSOLE> console = std::make_unique<CONSOLE>();
    void SetUp() override {
        Match::SetUp();
        // The commands are registered with the console as a whole and nothing here removes them,
        // so adding them for every test could make completion list them more than once.
        static bool registered = false;
        if (!registered) {
            console_add_command(&cmd_a);
            console_add_command(&cmd_b);
            console_add_command(&cmd_c);
            console_add_command(&cmd_server);
            registered = true;
        }
    }
    CONSOLE_INSTANCE &local() { return console->instances[CONSOLE_LOCAL]; }
    CONSOLE_INSTANCE &remote() { return console->instances[CONSOLE_REMOTE]; }
    static void press(CONSOLE_INSTANCE &in, int code) {
        in.on_input(INPUT_EVENT{INPFLAG_PRESS, 0, code});
        in.on_input(INPUT_EVENT{INPFLAG_RELEASE, 0, code});
    }
    // Sends what a keyboard sends for each letter: the key going down, the character, the key
    // coming up. Only the character event may add text, otherwise letters would appear twice.
    static void type_line(CONSOLE_INSTANCE &in, const std::string &text) {
        for (unsigned char c : text) {
            in.on_input(INPUT_EVENT{INPFLAG_PRESS, 0, c});
            in.on_input(INPUT_EVENT{0, c, 0});
            in.on_input(INPUT_EVENT{INPFLAG_RELEASE, 0, c});
        }
    }
    static int count(RINGBUFFER *rb) {
        int n = 0;
        for (void *e = ringbuf_first(rb); e; e = ringbuf_next(rb, e))
            n++;
        return n;
    }
};

TEST_F(Consoles, TabCyclesThroughMatchingCommandsNewestFirst) {
    CONSOLE_INSTANCE &in = local();
    type_line(in, "sEc");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; i++) {
        press(in, KEY_TAB);
        seen.push_back(line_input_text(&in.input));
    }
    // The fourth Tab wraps round to the first match. The search keeps using the typed "sEc" even
    // though the input line already shows a completed name, which on its own would match nothing
    // but itself.
    EXPECT_EQ(seen, (std::vector<std::string>{"xx_Sec", "bsec", "sec_alpha", "xx_Sec"}));
    EXPECT_EQ(in.completion_count, 3);   // the server command is not offered locally
    press(in, KEY_END);                  // any other key ends the cycle
    EXPECT_EQ(in.completion_chosen, -1);
    // The text that was accepted becomes the new search text, so the next Tab would start from
    // "xx_Sec" and not from "sEc".
    EXPECT_STREQ(in.completion_buffer, "xx_Sec");

    // The help row names the command of the first word, whatever its case.
    line_input_clear(&in.input);
    type_line(in, "BSEC 5");
    ASSERT_NE(in.help_command, nullptr);
    EXPECT_STREQ(in.help_command->name, "bsec");
}

TEST_F(Consoles, HistoryBrowsesBothWaysAndBacklogLinesAreCut) {
    CONSOLE_INSTANCE &in = local();
    press(in, KEY_UP);   // an empty history shows nothing
    EXPECT_STREQ(line_input_text(&in.input), "");
    type_line(in, "bsec 1");
    press(in, KEY_RETURN);
    type_line(in, "bsec 2");
    press(in, KEY_RETURN);
    EXPECT_STREQ(line_input_text(&in.input), "");
    press(in, KEY_UP);
    EXPECT_STREQ(line_input_text(&in.input), "bsec 2");
    press(in, KEY_UP);
    EXPECT_STREQ(line_input_text(&in.input), "bsec 1");
    press(in, KEY_UP);   // stays at the oldest
    EXPECT_STREQ(line_input_text(&in.input), "bsec 1");
    press(in, KEY_DOWN);
    EXPECT_STREQ(line_input_text(&in.input), "bsec 2");
    press(in, KEY_DOWN);   // past the newest: cleared
    EXPECT_STREQ(line_input_text(&in.input), "");

    press(in, KEY_PAGEUP);   // the backlog scrolls back by pages and returns on a new line
    EXPECT_EQ(in.backlog_scroll, 10);
    press(in, KEY_PAGEDOWN);
    // The first page down returns from 10 to 0 and the second has nowhere to go, so the scroll
    // must not turn negative.
    press(in, KEY_PAGEDOWN);
    EXPECT_EQ(in.backlog_scroll, 0);

    console->print_to(CONSOLE_LOCAL, std::string(400, 'b').c_str());
    console->print_to(CONSOLE_REMOTE, "server says\nforged line");
    // There is no console 7, so the line has to be dropped without touching either backlog.
    console->print_to(7, "nowhere");
    EXPECT_EQ(strlen((char *)ringbuf_last(local().backlog)), 255u);
    EXPECT_STREQ((char *)ringbuf_last(remote().backlog), "server says forged line");
    // Far more output than the ring holds recycles the oldest lines.
    for (int i = 0; i < 2000; i++)
        console->print_to(CONSOLE_LOCAL, std::string(200, 'c').c_str());
    EXPECT_EQ(ringbuf_validate(local().backlog), 0);
    EXPECT_LT(count(local().backlog), 2000);
}

TEST_F(Consoles, ThePasswordIsNeverKeptShownCompletedOrLogged) {
    ASSERT_NE(client_connection_state(), CLIENT_ONLINE);
    CONSOLE_INSTANCE &in = remote();
    ASSERT_TRUE(in.password_mode());
    EXPECT_STREQ(in.prompt(), "NOT CONNECTED> ");   // still masked: see password_mode

    // It begins with the name of a registered command on purpose: if completion or the help row
    // worked in password mode, they would have something to find here.
    const std::string secret = "bsec_hunter2";
    type_line(in, secret);
    EXPECT_STREQ(in.completion_buffer, "");
    EXPECT_EQ(in.help_command, nullptr);
    press(in, KEY_TAB);
    EXPECT_STREQ(line_input_text(&in.input), secret.c_str());   // tab does not complete it away
    press(in, KEY_RETURN);

    EXPECT_EQ(line_input_length(&in.input), 0);
    for (char c : in.input.buffer)
        ASSERT_EQ(c, 0);   // zeroed, not just cut
    EXPECT_EQ(ringbuf_last(in.history), nullptr);
    press(in, KEY_UP);
    EXPECT_STREQ(line_input_text(&in.input), "");
    EXPECT_EQ(ringbuf_last(in.backlog), nullptr);
    for (const std::string &line : log_lines())
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

    // Lines of the local console that carry a password run but stay out of its history.
    CONSOLE_INSTANCE &lc = local();
    // Each of these commands takes a password as its argument, and a history entry would bring it
    // back on screen with the up key.
    for (const char *line :
         {"rcon_auth bsec_hunter2", "password bsec_hunter2", "sv_rcon_password bsec_hunter2"}) {
        type_line(lc, line);
        press(lc, KEY_RETURN);
    }
    EXPECT_EQ(ringbuf_last(lc.history), nullptr);

    // The console draws without crashing in every state; what it shows is checked on screen.
    console->toggle(CONSOLE_REMOTE);
    type_line(in, "abc");
    console->render();
}

TEST_F(Consoles, TogglingSlidesReversesAndSwitches) {
    console->toggle(CONSOLE_LOCAL);
    EXPECT_EQ(console->console_state, CONSOLE_OPENING);
    console->toggle(CONSOLE_LOCAL);   // at once: the slide reverses from where it was
    EXPECT_EQ(console->console_state, CONSOLE_CLOSING);
    // The closing slide takes as long as the opening had already run. Here that is almost no time,
    // so it ends about now and not a full slide later.
    EXPECT_NEAR(console->state_change_end, console->time_now(), 0.01f);   // nothing to slide back
    // The state is set by hand so that the test need not wait for a slide to finish.
    console->console_state = CONSOLE_OPEN;
    console->toggle(CONSOLE_REMOTE);   // the other console while open: switch without sliding
    EXPECT_EQ(console->console_state, CONSOLE_OPEN);
    EXPECT_EQ(console->console_type, CONSOLE_REMOTE);
    console->toggle(CONSOLE_REMOTE);
    EXPECT_EQ(console->console_state, CONSOLE_CLOSING);

    // Closed, nothing is consumed; open, function keys still pass.
    console->console_state = CONSOLE_CLOSED;
    EXPECT_FALSE(console->handle_input(key('a')));
    console->console_state = CONSOLE_OPEN;
    EXPECT_FALSE(console->handle_input(key(KEY_F1)));
    EXPECT_TRUE(console->handle_input(key('a')));
    EXPECT_TRUE(console->handle_input(key(KEY_ESCAPE)));
    EXPECT_EQ(console->console_state, CONSOLE_CLOSING);
}

}   // namespace
